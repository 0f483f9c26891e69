/*
 * Judges from an item's status what may be done with it, and from status and age whether its audio
 * may go. The first three rules are plain status tests. The retention verdict picks a limit in
 * hours and leaves the time comparison to the helper.
 */
#include "meetings/policy/meet_status_policy.h"

#include "meetings/policy/meet_time_arithmetic.h"

#include <cmath>

namespace {

// Seconds from `reference` to `now` reached `hours`; negative or NaN hours
// are 0, infinite ones never pass.
bool retentionElapsed(const QDateTime& reference, const QDateTime& now, double hours) {
  const double limitSeconds = std::isnan(hours) || hours < 0 ? 0.0 : hours * 3600.0;
  // The limit itself counts as reached: 2 hours give 7200 s, and an age of exactly 7200 s passes.
  // A reference later than now gives a negative age, which fails even a limit of 0.
  return MeetTime::secondsBetween(reference, now) >= limitSeconds;
}

}  // namespace

bool MeetDeletePolicy::mayDelete(MeetItemStatus status) {
  return status != MeetItemStatus::recording && status != MeetItemStatus::mixing;
}

const QSet<MeetItemStatus>& MeetRenamePolicy::renamableStatuses() {
  static const QSet<MeetItemStatus> statuses{MeetItemStatus::ready};
  return statuses;
}

bool MeetRenamePolicy::mayRename(MeetItemStatus status) { return renamableStatuses().contains(status); }

bool MeetQueuePolicy::isQueueOwned(MeetItemStatus status) {
  return status == MeetItemStatus::queued || status == MeetItemStatus::uploading ||
         status == MeetItemStatus::processing || status == MeetItemStatus::waitingForNetwork;
}

MeetRetentionVerdict MeetRetentionPolicy::verdict(std::optional<MeetItemStatus> status,
                                                  const std::optional<QDateTime>& finishedAt,
                                                  const QDateTime& directoryModified, const QDateTime& now,
                                                  const MeetRetentionRules& rules, bool partialResult) {
  // Neither age nor rules matter here; the janitor adds its own grace period for such folders.
  if (!status) return MeetRetentionVerdict::reclaim;
  if (!isTerminal(*status)) return MeetRetentionVerdict::keep;
  const QDateTime reference = finishedAt.value_or(directoryModified);
  // Stays 0 for a cancelled item, which is thus reclaimed at once, even when failed audio is kept.
  double hours = 0;
  if (*status == MeetItemStatus::ready && !partialResult) {
    hours = rules.successHours;
  } else if (*status != MeetItemStatus::cancelled) {
    if (!rules.deleteFailedAudio) return MeetRetentionVerdict::keep;
    hours = rules.failureHours;
  }
  return retentionElapsed(reference, now, hours) ? MeetRetentionVerdict::reclaim : MeetRetentionVerdict::keep;
}
