#include "text/deterministic_smart_formatting_settings.h"

#include "platform/user_defaults.h"

bool DeterministicSmartFormattingSettings::isEnabled() {
  const UserDefaults& defaults = UserDefaults::standard();
  if (auto chosen = defaults.storedBool(enabledKey)) return *chosen;
  if (auto remote = defaults.storedBool(remoteDefaultKey)) return *remote;
  return true;
}

void DeterministicSmartFormattingSettings::applyRemoteDefault(std::optional<bool> value) {
  UserDefaults& defaults = UserDefaults::standard();
  if (value) {
    defaults.setBool(remoteDefaultKey, *value);
  } else {
    defaults.remove(remoteDefaultKey);
  }
}

void DeterministicSmartFormattingSettings::setEnabled(bool enabled) {
  UserDefaults::standard().setBool(enabledKey, enabled);
}

bool DeterministicSmartFormattingSettings::isEnglishSelected() {
  const QString language = UserDefaults::standard().string(selectedLanguageKey).value_or(QStringLiteral("en"));
  return language.toLower() == QLatin1StringView("en");
}
