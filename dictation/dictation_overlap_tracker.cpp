/*
 * Holds the latest stopped dictation until that same one settles, and measures how long after its
 * stop another starts.
 */
#include "dictation/dictation_overlap_tracker.h"

#include <cmath>

void DictationOverlapTracker::noteStopped(const QString& sessionId, double at) {
  // A second stop replaces the first, whose later settling then changes nothing.
  pending = Pending{sessionId, at};
}

void DictationOverlapTracker::noteSettled(const QString& sessionId) {
  if (pending && pending->sessionId == sessionId) pending.reset();
}

std::optional<DictationOverlapTracker::Overlap> DictationOverlapTracker::overlapOnStart(const QString& sessionId,
                                                                                      double at) const {
  if (!pending || pending->sessionId == sessionId) return std::nullopt;
  // A clock set back must not give a negative gap.
  const auto gap = static_cast<qint64>(std::round((at - pending->stoppedAt) * 1000.0));
  // A stop at 10.0 and a start at 10.25 give 250 ms.
  return Overlap{pending->sessionId, std::max<qint64>(gap, 0)};
}
