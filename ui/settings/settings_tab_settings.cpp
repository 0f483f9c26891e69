#include "ui/settings/settings_tab_settings.h"

#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

namespace {
const QString hideFromDockKey = QStringLiteral("zoved.hideFromDock");

UserDefaults& defaults() { return UserDefaults::standard(); }
}  // namespace

SettingsTabSettings::SettingsTabSettings() { StoredSetting::adoptMainThread(this); }

SettingsTabSettings& SettingsTabSettings::shared() { return SharedInstances::get<SettingsTabSettings>(); }

bool SettingsTabSettings::hideFromDock() { return defaults().boolValue(hideFromDockKey); }

void SettingsTabSettings::setHideFromDock(bool hide) {
  if (StoredSetting::write(hideFromDockKey, hide)) Q_EMIT hideFromDockChanged();
}
