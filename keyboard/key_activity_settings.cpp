#include "keyboard/key_activity_settings.h"

#include "core/stored_setting.h"
#include "platform/base/user_defaults.h"

#include <QStringList>

namespace {
const QString runningCacheKey = QStringLiteral("zoved.typingStats.running");
}

QSet<QString> KeyActivitySettings::bakedExcludedApps() {
  return {QStringLiteral("com.1password.1password"), QStringLiteral("com.agilebits.onepassword7"),
          QStringLiteral("com.bitwarden.desktop"), QStringLiteral("com.apple.keychainaccess"),
          QStringLiteral("org.keepassxc.keepassxc")};
}

KeyActivitySettings KeyActivitySettings::baked() {
  return {bakedSessionGapSeconds, bakedShortSessionKeys, bakedCorrectionWindowSeconds, bakedMaxAppsPerDay,
          bakedExcludedApps()};
}

KeyActivitySettings KeyActivitySettings::resolve(std::optional<qint64> sessionGap,
                                                 std::optional<qint64> shortSessionKeys,
                                                 std::optional<qint64> correctionWindow,
                                                 std::optional<qint64> maxAppsPerDay, std::optional<QString> excluded,
                                                 std::optional<QString> ownBundleID) {
  KeyActivitySettings s;
  s.sessionGapSeconds = sessionGap && *sessionGap >= 1 ? double(*sessionGap) : bakedSessionGapSeconds;
  s.shortSessionKeys = shortSessionKeys && *shortSessionKeys >= 1 ? *shortSessionKeys : bakedShortSessionKeys;
  s.correctionWindowSeconds =
      correctionWindow && *correctionWindow >= 1 ? double(*correctionWindow) : bakedCorrectionWindowSeconds;
  s.maxAppsPerDay = maxAppsPerDay && *maxAppsPerDay >= 1 ? *maxAppsPerDay : bakedMaxAppsPerDay;
  s.excludedApps = parseExcluded(excluded);
  if (ownBundleID && !ownBundleID->isEmpty()) s.excludedApps.insert(*ownBundleID);
  return s;
}

QSet<QString> KeyActivitySettings::parseExcluded(const std::optional<QString>& list) {
  QSet<QString> out;
  for (const QString& piece : list.value_or(QString()).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString id = piece.trimmed();
    if (!id.isEmpty()) out.insert(id);
  }
  return out.isEmpty() ? bakedExcludedApps() : out;
}

bool KeyActivitySettings::isRunningCached() { return UserDefaults::standard().boolValue(runningCacheKey); }

bool KeyActivitySettings::setRunningCached(bool running) { return StoredSetting::write(runningCacheKey, running); }
