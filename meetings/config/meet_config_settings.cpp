/*
 * Keeps the served document and two debug switches in the user defaults, each under its own key.
 * The document passes through as raw bytes, without being decoded here, and each read goes to the
 * defaults again.
 */
#include "meetings/config/meet_config_settings.h"

#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

namespace {
const QString cachedPayloadKey = QStringLiteral("zoved.meet.config.payload.v1");
const QString meetDebugKey = QStringLiteral("zoved.meet.debugEnabled");
const QString transcriberDebugKey = QStringLiteral("zoved.transcriber.debugEnabled");

UserDefaults& defaults() { return UserDefaults::standard(); }
}  // namespace

MeetConfigSettings::MeetConfigSettings() { StoredSetting::adoptMainThread(this); }

MeetConfigSettings& MeetConfigSettings::shared() { return SharedInstances::get<MeetConfigSettings>(); }

std::optional<QByteArray> MeetConfigSettings::cachedPayload() const { return defaults().data(cachedPayloadKey); }

void MeetConfigSettings::setCachedPayload(const QByteArray& body) {
  // The signal goes out only when write returns true, and after it has returned, so a listener may
  // call cachedPayload() straight away.
  if (StoredSetting::write(cachedPayloadKey, body)) Q_EMIT cachedPayloadChanged();
}

bool MeetConfigSettings::meetDebugEnabled() { return defaults().boolValue(meetDebugKey); }

bool MeetConfigSettings::transcriberDebugEnabled() { return defaults().boolValue(transcriberDebugKey); }
