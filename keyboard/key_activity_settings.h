#pragma once

#include <QSet>
#include <QString>

#include <optional>

// The remote-tunable limits of the typing statistics.
struct KeyActivitySettings {
  double sessionGapSeconds = 30;
  qint64 shortSessionKeys = 20;
  double correctionWindowSeconds = 10;
  qint64 maxAppsPerDay = 30;
  QSet<QString> excludedApps;

  bool operator==(const KeyActivitySettings&) const = default;

  static inline const QString flagKey = QStringLiteral("typing_stats.enabled");
  static inline const QString sessionGapKey = QStringLiteral("typing_stats.session_gap_seconds");
  static inline const QString shortSessionKeysKey = QStringLiteral("typing_stats.short_session_keys");
  static inline const QString correctionWindowKey = QStringLiteral("typing_stats.correction_window_seconds");
  static inline const QString maxAppsKey = QStringLiteral("typing_stats.max_apps_per_day");
  static inline const QString excludedAppsKey = QStringLiteral("typing_stats.excluded_apps");

  static constexpr bool bakedEnabled = false;
  static constexpr double bakedSessionGapSeconds = 30;
  static constexpr qint64 bakedShortSessionKeys = 20;
  static constexpr double bakedCorrectionWindowSeconds = 10;
  static constexpr qint64 bakedMaxAppsPerDay = 30;
  static QSet<QString> bakedExcludedApps();
  static KeyActivitySettings baked();

  // Whether the statistics run, kept in the user defaults for the app-state
  // report. The setter answers whether the stored value changed.
  static bool isRunningCached();
  static bool setRunningCached(bool running);

  static KeyActivitySettings resolve(std::optional<qint64> sessionGap, std::optional<qint64> shortSessionKeys,
                                     std::optional<qint64> correctionWindow, std::optional<qint64> maxAppsPerDay,
                                     std::optional<QString> excluded, std::optional<QString> ownBundleID);
  static QSet<QString> parseExcluded(const std::optional<QString>& list);
};
