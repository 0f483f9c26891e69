#include "app/pending_subsystem_settings.h"


#include "platform/user_defaults.h"

namespace {
UserDefaults& pendingDefaults() { return UserDefaults::standard(); }
bool flag(const char* key) { return pendingDefaults().boolValue(QString::fromLatin1(key)); }
std::optional<QString> text(const char* key) { return pendingDefaults().string(QString::fromLatin1(key)); }
}  // namespace

using Pending = PendingSubsystemSettings;



std::optional<QString> Pending::visibleBannerCampaign() { return text("zoved.userBanner.visibleCampaign"); }
bool Pending::supportChatStarted() { return pendingDefaults().contains(QStringLiteral("zoved.support_chat.started")); }
bool Pending::ideExtensionOffered() { return flag("zoved.ideExtensionInstall.offered"); }
