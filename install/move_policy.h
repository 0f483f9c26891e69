#pragma once

#include "install/install_location.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// When the move screen shows and whether it may be skipped.
enum class DMGScreenMode { warn, block, off };

namespace DMGScreenModes {
QString rawValue(DMGScreenMode mode);
// Unknown or absent text gives the built-in `warn`.
DMGScreenMode from(const std::optional<QString>& remote);
}  // namespace DMGScreenModes

struct DMGScreenPolicy {
  DMGScreenMode mode = DMGScreenMode::warn;
  int skipEnabledAfter = 0;
  int snoozeHours = 0;

  static DMGScreenPolicy baked() { return {}; }
  bool showsAtLaunch(InstallLocation location, const std::optional<QDateTime>& lastSkipAt, const QDateTime& now) const;
  bool isSnoozed(const std::optional<QDateTime>& lastSkipAt, const QDateTime& now) const;
  bool allowsSkip(InstallLocation location, int timesShownBefore) const;
  bool operator==(const DMGScreenPolicy&) const = default;
};

// The move screen's remote settings and their built-in values, resolved
// anew on every use. Main thread (the remote configuration's).
namespace DMGScreenSettings {

inline const QString modeKey = QStringLiteral("install.dmg_screen_mode");
inline const QString skipEnabledAfterKey = QStringLiteral("install.dmg_skip_enabled_after");
inline const QString snoozeHoursKey = QStringLiteral("install.dmg_skip_snooze_hours");
inline const QString titleKey = QStringLiteral("install.dmg_screen_title");
inline const QString bodyKey = QStringLiteral("install.dmg_screen_body");
inline const QString skipWarningKey = QStringLiteral("install.dmg_skip_warning");
inline const QString helpURLKey = QStringLiteral("install.move_help_url");
inline const QString quitWaitSecondsKey = QStringLiteral("install.other_instance_quit_wait_seconds");

// The built-in texts name the folder the tree goes to (`folder` as
// shownFolder() gives it).
QString bakedTitle(const QString& folder);
QString bakedBody(const QString& folder);
inline const QString bakedSkipWarning = QStringLiteral("Zoved won't get updates from here.");
constexpr int bakedQuitWaitSeconds = 10;

// A folder as the screen names it: one under the home as ~/...
QString shownFolder(const QString& folder);

DMGScreenPolicy policy();
// The text setting under `key` when present and not blank, else `baked`.
QString text(const QString& key, const QString& baked);
// An https address only.
std::optional<QUrl> helpURL();
int quitWaitSeconds();

}  // namespace DMGScreenSettings

// An installed copy already at the destination, judged by its version.
enum class ExistingCopy { none, older, sameOrNewer };

namespace ExistingCopies {
QString rawValue(ExistingCopy copy);
ExistingCopy decide(const std::optional<QString>& existingVersion, const QString& ourVersion);
}  // namespace ExistingCopies

// The record a finished move leaves for the moved copy's first launch.
struct MoveHandoff {
  QString nonce;
  QString fromVersion;
  std::optional<QString> mountPoint;
  QString target;  // "applications" or "user_applications"
  QString result;  // "moved" or "opened_existing"
  QDateTime at;

  static constexpr int maxAgeSeconds = 600;
  QByteArray toJSON() const;
  static std::optional<MoveHandoff> fromJSON(const QByteArray& data);
  bool isFresh(const QDateTime& now) const;
  bool operator==(const MoveHandoff&) const = default;
};
