#include "app/pending_subsystem_settings.h"


#include "platform/user_defaults.h"

namespace {
UserDefaults& defaults() { return UserDefaults::standard(); }
bool flag(const char* key) { return defaults().boolValue(QString::fromLatin1(key)); }
qint64 count(const char* key) { return defaults().integer(QString::fromLatin1(key)); }
std::optional<QString> text(const char* key) { return defaults().string(QString::fromLatin1(key)); }
}  // namespace

using Pending = PendingSubsystemSettings;


std::optional<bool> Pending::meetDetectionSwitch() {
  return defaults().storedBool(QStringLiteral("zoved.meet.detectionEnabled"));
}
qint64 Pending::failedRecordingCount() { return count("zoved.meet.cache.failedRecordings"); }
qint64 Pending::failedAudioBytes() { return count("zoved.meet.cache.failedAudioBytes"); }

double Pending::updateLastCheckAt() { return defaults().doubleValue(QStringLiteral("zoved.update.lastCheckAt")); }
std::optional<QString> Pending::updateLastCheckResult() { return text("zoved.update.lastCheckResult"); }
std::optional<QString> Pending::updateLastCheckKind() { return text("zoved.update.lastCheckKind"); }

std::optional<QString> Pending::visibleBannerCampaign() { return text("zoved.userBanner.visibleCampaign"); }
bool Pending::supportChatStarted() { return defaults().contains(QStringLiteral("zoved.support_chat.started")); }
bool Pending::ideExtensionOffered() { return flag("zoved.ideExtensionInstall.offered"); }
