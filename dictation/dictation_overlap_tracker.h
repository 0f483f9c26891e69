#pragma once

#include <QString>

#include <optional>

// Remembers the one dictation that stopped recording and is not yet pasted
// or settled, so a new start can tell whether (and how closely) it
// overlaps it. A value held by the controller; main thread.
struct DictationOverlapTracker {
  struct Pending {
    QString sessionId;
    double stoppedAt = 0;  // absolute seconds
    bool operator==(const Pending&) const = default;
  };

  struct Overlap {
    QString previousSessionId;
    qint64 gapMs = 0;
  };

  std::optional<Pending> pending;

  void noteStopped(const QString& sessionId, double at);
  void noteSettled(const QString& sessionId);
  std::optional<Overlap> overlapOnStart(const QString& sessionId, double at) const;
};
