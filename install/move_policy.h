#pragma once

#include "install/install_location.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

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
