#include "dictation/dictation_settings.h"

#include "platform/shared_instances.h"
#include "platform/user_defaults.h"

#include <QMetaType>
#include <QVariant>

namespace {

const QString enabledMirrorKey = QStringLiteral("zoved.dictationQueue.enabledMirror");
const QString queuedCountKey = QStringLiteral("zoved.dictationQueue.queuedCount");
const QString maxDepthKey = QStringLiteral("zoved.dictationQueue.maxDepth");
const QString lostOnQuitKey = QStringLiteral("zoved.dictationQueue.lostOnQuit");

UserDefaults& defaults() { return UserDefaults::standard(); }

}  // namespace

DictationSettings& DictationSettings::shared() { return SharedInstances::get<DictationSettings>(); }

bool DictationSettings::queueEnabledMirror() const { return defaults().boolValue(enabledMirrorKey); }

std::optional<bool> DictationSettings::storedQueueEnabledMirror() const { return defaults().storedBool(enabledMirrorKey); }

void DictationSettings::setQueueEnabledMirror(bool enabled) {
  if (storedQueueEnabledMirror() == enabled) return;
  defaults().setBool(enabledMirrorKey, enabled);
  Q_EMIT queueEnabledMirrorChanged();
}

qint64 DictationSettings::queuedCount() const { return defaults().integer(queuedCountKey); }

void DictationSettings::setQueuedCount(qint64 count) {
  if (defaults().object(queuedCountKey) == QVariant(count)) return;
  defaults().setInteger(queuedCountKey, count);
  Q_EMIT queuedCountChanged();
}

qint64 DictationSettings::queueMaxDepth() const { return defaults().integer(maxDepthKey); }

void DictationSettings::setQueueMaxDepth(qint64 depth) {
  if (defaults().object(maxDepthKey) == QVariant(depth)) return;
  defaults().setInteger(maxDepthKey, depth);
  Q_EMIT queueMaxDepthChanged();
}

std::optional<QString> DictationSettings::lostOnQuit() const {
  const QVariant stored = defaults().object(lostOnQuitKey);
  if (stored.typeId() != QMetaType::QString) return std::nullopt;
  return stored.toString();
}

void DictationSettings::setLostOnQuit(const QString& stages) {
  if (defaults().object(lostOnQuitKey) == QVariant(stages)) return;
  defaults().setString(lostOnQuitKey, stages);
  Q_EMIT lostOnQuitChanged();
}

void DictationSettings::clearLostOnQuit() {
  if (!defaults().contains(lostOnQuitKey)) return;
  defaults().remove(lostOnQuitKey);
  Q_EMIT lostOnQuitChanged();
}
