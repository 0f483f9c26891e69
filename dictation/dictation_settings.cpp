/*
 * Reads and writes a few persistent values under fixed keys and keeps no copy of its own, so a
 * getter asks the defaults store each time. Setters go through StoredSetting and emit their change
 * signal only when it returns true.
 */
#include "dictation/dictation_settings.h"

#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

#include <QMetaType>
#include <QVariant>

namespace {

// Stored values are found by these exact strings; after a change to one, the value saved under the
// old key is no longer read.
const QString enabledMirrorKey = QStringLiteral("zoved.dictationQueue.enabledMirror");
const QString queuedCountKey = QStringLiteral("zoved.dictationQueue.queuedCount");
const QString maxDepthKey = QStringLiteral("zoved.dictationQueue.maxDepth");
const QString lostOnQuitKey = QStringLiteral("zoved.dictationQueue.lostOnQuit");

UserDefaults& defaults() { return UserDefaults::standard(); }

}  // namespace

DictationSettings::DictationSettings() { StoredSetting::adoptMainThread(this); }

DictationSettings& DictationSettings::shared() { return SharedInstances::get<DictationSettings>(); }

bool DictationSettings::queueEnabledMirror() const { return defaults().boolValue(enabledMirrorKey); }

// Unlike the plain getter, this can tell a switch that has no stored value from one stored as
// false.
std::optional<bool> DictationSettings::storedQueueEnabledMirror() const { return defaults().storedBool(enabledMirrorKey); }

void DictationSettings::setQueueEnabledMirror(bool enabled) {
  if (StoredSetting::write(enabledMirrorKey, enabled)) Q_EMIT queueEnabledMirrorChanged();
}

qint64 DictationSettings::queuedCount() const { return defaults().integer(queuedCountKey); }

void DictationSettings::setQueuedCount(qint64 count) {
  // The explicit qint64 fixes the type held by the variant, whatever integer type the caller
  // started from.
  if (StoredSetting::write(queuedCountKey, QVariant::fromValue<qint64>(count))) Q_EMIT queuedCountChanged();
}

qint64 DictationSettings::queueMaxDepth() const { return defaults().integer(maxDepthKey); }

void DictationSettings::setQueueMaxDepth(qint64 depth) {
  if (StoredSetting::write(maxDepthKey, QVariant::fromValue<qint64>(depth))) Q_EMIT queueMaxDepthChanged();
}

std::optional<QString> DictationSettings::lostOnQuit() const {
  const QVariant stored = defaults().object(lostOnQuitKey);
  // The type is checked first because toString would also turn a stored number into text. A
  // missing value fails the check as well, while a stored empty string passes and is returned as
  // such.
  if (stored.typeId() != QMetaType::QString) return std::nullopt;
  return stored.toString();
}

void DictationSettings::setLostOnQuit(const QString& stages) {
  if (StoredSetting::write(lostOnQuitKey, stages)) Q_EMIT lostOnQuitChanged();
}

void DictationSettings::clearLostOnQuit() {
  if (StoredSetting::remove(lostOnQuitKey)) Q_EMIT lostOnQuitChanged();
}
