#include "app/pending_subsystem_settings.h"


#include "platform/user_defaults.h"

namespace {
UserDefaults& pendingDefaults() { return UserDefaults::standard(); }
bool flag(const char* key) { return pendingDefaults().boolValue(QString::fromLatin1(key)); }
std::optional<QString> text(const char* key) { return pendingDefaults().string(QString::fromLatin1(key)); }
}  // namespace

using Pending = PendingSubsystemSettings;


double Pending::updateLastCheckAt() { return pendingDefaults().doubleValue(QStringLiteral("zoved.update.lastCheckAt")); }
std::optional<QString> Pending::updateLastCheckResult() { return text("zoved.update.lastCheckResult"); }
std::optional<QString> Pending::updateLastCheckKind() { return text("zoved.update.lastCheckKind"); }

bool Pending::ideExtensionOffered() { return flag("zoved.ideExtensionInstall.offered"); }
