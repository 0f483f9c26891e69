/*
 * Looks a yes-or-no setting up in the standard user defaults at each call and keeps no copy here.
 */
#include "app/pending_subsystem_settings.h"

#include "platform/base/user_defaults.h"

namespace {
UserDefaults& pendingDefaults() { return UserDefaults::standard(); }
bool flag(const char* key) { return pendingDefaults().boolValue(QString::fromLatin1(key)); }
}  // namespace

using Pending = PendingSubsystemSettings;

bool Pending::ideExtensionOffered() { return flag("zoved.ideExtensionInstall.offered"); }
