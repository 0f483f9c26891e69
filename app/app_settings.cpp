/*
 * Reads two user-defaults keys straight from the standard store and sends the one write through
 * StoredSetting, to which the constructor hands the object.
 */
#include "app/app_settings.h"

#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

namespace {
const QString debugNotificationsMenuKey = QStringLiteral("zoved.debug_notifications_menu");
const QString lastUploadedAppStateKey = QStringLiteral("zoved.appState.lastUploadedPayload");

UserDefaults& defaults() { return UserDefaults::standard(); }
}  // namespace

AppSettings::AppSettings() { StoredSetting::adoptMainThread(this); }

AppSettings& AppSettings::shared() { return SharedInstances::get<AppSettings>(); }

bool AppSettings::debugNotificationsMenuEnabled() const { return defaults().boolValue(debugNotificationsMenuKey); }

// An empty optional equals no byte array, not even an empty one, so the reporter then sees a
// difference and uploads.
std::optional<QByteArray> AppSettings::lastUploadedAppState() const { return defaults().data(lastUploadedAppStateKey); }

void AppSettings::setLastUploadedAppState(const QByteArray& body) {
  StoredSetting::write(lastUploadedAppStateKey, body);
}
