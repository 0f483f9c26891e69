/*
 * Sorts cloud errors into fallback, token refresh and retry by error kind and HTTP status. Two
 * process-wide status sets, each behind its own mutex, start from built-in values.
 * refreshFromConfig swaps in the configured ones, and the decision functions read whichever are
 * current.
 */
#include "recognition/transcription_failure_policy.h"

#include "core/remote_config.h"

#include <QRegularExpression>

#include <mutex>

namespace TranscriptionFailurePolicy {

namespace {

struct GuardedSet {
  std::mutex mutex;
  QSet<int> statuses;
  bool contains(int s) {
    std::lock_guard g(mutex);
    return statuses.contains(s);
  }
  // Swaps the whole set under the lock, so a reader finds the old set or the new one, not a mix.
  void replace(QSet<int> s) {
    std::lock_guard g(mutex);
    statuses = std::move(s);
  }
};

GuardedSet& fallbackSet() {
  static GuardedSet s{{}, bakedFallbackStatuses()};
  return s;
}

GuardedSet& retrySet() {
  static GuardedSet s{{}, bakedRetryNoRefreshStatuses()};
  return s;
}

}  // namespace

const QSet<int>& bakedFallbackStatuses() {
  static const QSet<int> s{500, 502, 503, 504, 429};
  return s;
}

const QSet<int>& bakedRetryNoRefreshStatuses() {
  static const QSet<int> s{403};
  return s;
}

bool shouldFallBackToLocal(const CloudWhisperError& e) {
  switch (e.kind) {
    case CloudWhisperError::Kind::network:
    case CloudWhisperError::Kind::disabled: return true;
    case CloudWhisperError::Kind::http: return fallbackSet().contains(e.status);
    default: return false;
  }
}

// Needs 401 in the fallback set; the built-in set lacks it, so refreshing starts only once
// configuration lists 401.
bool shouldRefreshTokenFor(const CloudWhisperError& e) {
  return e.kind == CloudWhisperError::Kind::http && e.status == 401 && fallbackSet().contains(401);
}

bool shouldRetryWithoutRefresh(const CloudWhisperError& e) {
  return e.kind == CloudWhisperError::Kind::http && retrySet().contains(e.status);
}

void refreshFromConfig() {
  RemoteConfig& config = RemoteConfig::shared();
  fallbackSet().replace(parse(config.settingString(settingKey), bakedFallbackStatuses()));
  retrySet().replace(parse(config.settingString(retryNoRefreshSettingKey), bakedRetryNoRefreshStatuses()));
}

// A valid list replaces the fallback rather than adding to it: "429, x, 503" gives 429 and 503 and
// drops 500. Bad pieces are skipped one by one.
QSet<int> parse(const std::optional<QString>& text, const QSet<int>& fallback) {
  if (!text || text->isEmpty()) return fallback;
  static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
  QSet<int> out;
  for (const QString& raw : text->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    QString piece = raw;
    while (!piece.isEmpty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove(0, 1);
    while (!piece.isEmpty() && (piece.back() == ' ' || piece.back() == '\t')) piece.chop(1);
    if (piece.isEmpty() || !integer.match(piece).hasMatch()) continue;
    bool ok = false;
    const qlonglong value = piece.toLongLong(&ok);
    // Statuses are small; a value outside int cannot be one.
    if (!ok || value < INT_MIN || value > INT_MAX) continue;
    out.insert(static_cast<int>(value));
  }
  // A list of nothing but bad pieces cannot empty the set.
  return out.isEmpty() ? fallback : out;
}

}  // namespace TranscriptionFailurePolicy
