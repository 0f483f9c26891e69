/*
 * Holds the rules around the move screen: when it shows and may be skipped, which remote settings
 * it follows, how an installed copy's version compares with ours, and the JSON record left for the
 * moved copy. A setting that is absent or unusable gives its built-in value, or no link in the
 * case of the help address. The policy, version and record rules work on values passed in; the
 * remote configuration is read only in DMGScreenSettings.
 */
#include "install/move_policy.h"

#include "core/remote_config.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Seconds between the Unix epoch and 1 January 2001 UTC, the record's epoch.
constexpr qint64 movePolicyReferenceEpochSeconds = 978307200;

// Digit runs compare by value, everything else by character code, so 10
// sorts after 9 and 1.10 after 1.9 whatever the locale.
int movePolicyNumericCompare(const QString& a, const QString& b) {
  // The two positions can drift apart: 1.010 and 1.10 have runs of different length and still
  // compare equal, as leading zeros are dropped.
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      qsizetype iEnd = i;
      qsizetype jEnd = j;
      while (iEnd < a.size() && a[iEnd].isDigit()) ++iEnd;
      while (jEnd < b.size() && b[jEnd].isDigit()) ++jEnd;
      QStringView left = QStringView(a).sliced(i, iEnd - i);
      QStringView right = QStringView(b).sliced(j, jEnd - j);
      while (left.size() > 1 && left.front() == u'0') left = left.sliced(1);
      while (right.size() > 1 && right.front() == u'0') right = right.sliced(1);
      // Without leading zeros the longer run is the larger number: 123 beats 99 by three digits to
      // two. Nothing is converted to an integer, so no run is too long.
      if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
      const int byDigits = left.compare(right);
      if (byDigits != 0) return byDigits < 0 ? -1 : 1;
      i = iEnd;
      j = jEnd;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  // All before this point was equal, and the text with something left sorts later: 1.2.0 comes
  // after 1.2.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

namespace DMGScreenModes {

QString rawValue(DMGScreenMode mode) {
  if (mode == DMGScreenMode::block) return QStringLiteral("block");
  if (mode == DMGScreenMode::off) return QStringLiteral("off");
  return QStringLiteral("warn");
}

// Letter case is ignored but spaces are not: "BLOCK" gives block, " block" gives warn.
DMGScreenMode from(const std::optional<QString>& remote) {
  if (!remote) return DMGScreenMode::warn;
  const QString lowered = remote->toLower();
  if (lowered == QStringLiteral("block")) return DMGScreenMode::block;
  if (lowered == QStringLiteral("off")) return DMGScreenMode::off;
  return DMGScreenMode::warn;
}

}  // namespace DMGScreenModes

bool DMGScreenPolicy::showsAtLaunch(InstallLocation location, const std::optional<QDateTime>& lastSkipAt,
                                    const QDateTime& now) const {
  if (!InstallLocations::blocksUpdates(location)) return false;
  if (mode == DMGScreenMode::off) return false;
  // A running snooze hides the screen in `block` mode as well as in `warn`.
  return !isSnoozed(lastSkipAt, now);
}

bool DMGScreenPolicy::isSnoozed(const std::optional<QDateTime>& lastSkipAt, const QDateTime& now) const {
  if (snoozeHours <= 0 || !lastSkipAt) return false;
  const qint64 elapsedMs = lastSkipAt->msecsTo(now);
  // Widened before multiplying, as an int would overflow from 597 hours on. With 24 hours the
  // snooze ends exactly 86400000 ms after the skip. A skip dated later than `now` gives a negative
  // elapsed time and still counts as snoozed.
  return static_cast<qint64>(snoozeHours) * 3600 * 1000 > elapsedMs;
}

bool DMGScreenPolicy::allowsSkip(InstallLocation location, int timesShownBefore) const {
  // The limits below apply to disk images alone; a translocated copy may skip even in `block`
  // mode.
  if (location != InstallLocation::diskImage) return true;
  if (mode == DMGScreenMode::block) return false;
  if (mode == DMGScreenMode::off) return true;
  // With skipEnabledAfter at 2, the first two showings (0 and 1 before) withhold the skip and the
  // third allows it.
  return timesShownBefore >= std::max(skipEnabledAfter, 0);
}

namespace DMGScreenSettings {

QString bakedTitle(const QString& folder) { return QStringLiteral("Move Zoved to ") + folder; }

QString bakedBody(const QString& folder) {
  return QStringLiteral("Zoved is running from the download. Move it to ") + folder +
         QStringLiteral(" so it keeps getting updates.");
}

QString shownFolder(const QString& folder) {
  const QString home = QDir::cleanPath(QDir::homePath());
  const QString path = QDir::cleanPath(folder);
  // The added slash keeps /home/user2 from being shown as ~2 when the home is /home/user. The home
  // itself is written out in full.
  if (home != QStringLiteral("/") && path.startsWith(home + u'/')) return QStringLiteral("~") + path.sliced(home.size());
  return path;
}

// Each setting falls back on its own, so an unusable snooze leaves a remote mode in force.
DMGScreenPolicy policy() {
  const RemoteConfig& config = RemoteConfig::shared();
  const DMGScreenPolicy baked = DMGScreenPolicy::baked();
  DMGScreenPolicy resolved;
  resolved.mode = DMGScreenModes::from(config.settingString(modeKey));
  // Values beyond an int would wrap; they count as absent.
  const auto boundedInt = [&config](const QString& key, int fallback) {
    const std::optional<qint64> value = config.settingInt(key);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
      return fallback;
    }
    return static_cast<int>(*value);
  };
  // Negative numbers pass through here; allowsSkip() and isSnoozed() treat them like 0.
  resolved.skipEnabledAfter = boundedInt(skipEnabledAfterKey, baked.skipEnabledAfter);
  resolved.snoozeHours = boundedInt(snoozeHoursKey, baked.snoozeHours);
  return resolved;
}

QString text(const QString& key, const QString& baked) {
  const std::optional<QString> value = RemoteConfig::shared().settingString(key);
  // Trimming serves the test only; a text that passes is returned with its outer spaces.
  if (!value || value->trimmed().isEmpty()) return baked;
  return *value;
}

std::optional<QUrl> helpURL() {
  const std::optional<QString> value = RemoteConfig::shared().settingString(helpURLKey);
  if (!value || value->isEmpty()) return std::nullopt;
  // StrictMode makes a malformed address invalid, where the default mode would try to repair it.
  // The host test is needed besides: "https:path" is valid but has no host.
  const QUrl url(*value, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != QStringLiteral("https") || url.host().isEmpty()) {
    return std::nullopt;
  }
  return url;
}

// Zero and negative settings are returned as they are, so callers must cope with them.
int quitWaitSeconds() {
  const std::optional<qint64> value = RemoteConfig::shared().settingInt(quitWaitSecondsKey);
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
    return bakedQuitWaitSeconds;
  }
  return static_cast<int>(*value);
}

}  // namespace DMGScreenSettings

namespace ExistingCopies {

QString rawValue(ExistingCopy copy) {
  if (copy == ExistingCopy::older) return QStringLiteral("older");
  if (copy == ExistingCopy::sameOrNewer) return QStringLiteral("same_or_newer");
  return QStringLiteral("none");
}

ExistingCopy decide(const std::optional<QString>& existingVersion, const QString& ourVersion) {
  if (!existingVersion) return ExistingCopy::none;
  // An existing 1.9 against our 1.10 is older; equal versions give sameOrNewer.
  return movePolicyNumericCompare(*existingVersion, ourVersion) < 0 ? ExistingCopy::older : ExistingCopy::sameOrNewer;
}

}  // namespace ExistingCopies

// `at` becomes seconds since 2001 with a fraction: one and a half seconds into 1 January 2001 UTC
// is written as 1.5. A missing mount point leaves its key out, which fromJSON() reads back as
// none.
QByteArray MoveHandoff::toJSON() const {
  QJsonObject object{
      {QStringLiteral("nonce"), nonce},
      {QStringLiteral("fromVersion"), fromVersion},
      {QStringLiteral("target"), target},
      {QStringLiteral("result"), result},
      {QStringLiteral("at"), static_cast<double>(at.toMSecsSinceEpoch()) / 1000.0 -
                                 static_cast<double>(movePolicyReferenceEpochSeconds)},
  };
  if (mountPoint) object.insert(QStringLiteral("mountPoint"), *mountPoint);
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<MoveHandoff> MoveHandoff::fromJSON(const QByteArray& data) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  // A value of another type counts as missing, and one missing field rejects the whole record.
  const auto text = [&object](const char* key) -> std::optional<QString> {
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
  };
  MoveHandoff handoff;
  const auto nonce = text("nonce");
  const auto fromVersion = text("fromVersion");
  const auto target = text("target");
  const auto result = text("result");
  const QJsonValue at = object.value(QStringLiteral("at"));
  if (!nonce || !fromVersion || !target || !result || !at.isDouble() || !std::isfinite(at.toDouble())) {
    return std::nullopt;
  }
  const QJsonValue mountPoint = object.value(QStringLiteral("mountPoint"));
  // Absent and null both mean no mount point; anything else that is not a string rejects the
  // record.
  if (!mountPoint.isUndefined() && !mountPoint.isNull() && !mountPoint.isString()) return std::nullopt;
  const double unixSeconds = at.toDouble() + static_cast<double>(movePolicyReferenceEpochSeconds);
  // Far outside what a date can hold: not a record this program wrote.
  if (std::fabs(unixSeconds) > 1e13) return std::nullopt;
  handoff.nonce = *nonce;
  handoff.fromVersion = *fromVersion;
  handoff.target = *target;
  handoff.result = *result;
  if (mountPoint.isString()) handoff.mountPoint = mountPoint.toString();
  // Moving between epochs in doubles can land just beside a whole millisecond; rounding restores
  // the one written, where truncating could lose it. The bound above also keeps the product in
  // range: 1e13 seconds make 1e16 ms, well inside a qint64.
  handoff.at = QDateTime::fromMSecsSinceEpoch(std::llround(unixSeconds * 1000.0), Qt::UTC);
  return handoff;
}

bool MoveHandoff::isFresh(const QDateTime& now) const {
  const qint64 ageMs = at.msecsTo(now);
  // A record is fresh at 599.999 seconds and stale at 600; one dated after `now` is not fresh
  // either.
  return ageMs >= 0 && ageMs < static_cast<qint64>(maxAgeSeconds) * 1000;
}
