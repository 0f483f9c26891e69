/*
 * Checks what each meeting status permits and when the retention sweep may reclaim a meeting's
 * folder. The sweep's time is a fixed value passed to the verdict, and ages are expressed as hours
 * before it, so rows can sit exactly on a limit. The status table and the retention table are
 * independent of each other.
 */
#include "meetings/policy/meet_status_policy.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace {

const QDateTime kSweepTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);

// Works in milliseconds so that fractions of an hour count: 23.99 hours is 36 s short of a day.
QDateTime hoursBefore(double hours) { return kSweepTime.addMSecs(static_cast<qint64>(-hours * 3'600'000)); }

const char* verdictName(MeetRetentionVerdict verdict) {
  return verdict == MeetRetentionVerdict::keep ? "keep" : "reclaim";
}

}  // namespace

TEST(MeetStatusRulesTest, EachStatusAllowsWhatItsRowSays) {
  using S = MeetItemStatus;
  struct Row {
    MeetItemStatus status;
    bool mayDelete, mayRename, queueOwned;
  };
  // Deleting is refused only while recording or mixing, so items the queue owns can still be
  // deleted, though not renamed. The rows are written by hand: a new status goes unchecked until
  // it gets one.
  const Row rows[] = {
      {S::recording, false, false, false},        {S::mixing, false, false, false},
      {S::queued, true, false, true},             {S::uploading, true, false, true},
      {S::processing, true, false, true},         {S::waitingForNetwork, true, false, true},
      {S::ready, true, true, false},              {S::failed, true, false, false},
      {S::cancelled, true, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.status));
    EXPECT_EQ(MeetDeletePolicy::mayDelete(r.status), r.mayDelete);
    EXPECT_EQ(MeetRenamePolicy::mayRename(r.status), r.mayRename);
    EXPECT_EQ(MeetQueuePolicy::isQueueOwned(r.status), r.queueOwned);
  }
  // The set and mayRename() state the same rule in two forms and have to change together.
  EXPECT_EQ(MeetRenamePolicy::renamableStatuses(), QSet<MeetItemStatus>{S::ready});
}

TEST(MeetRetentionPolicyTest, FoldersAreKeptOrReclaimedByStatusAndAge) {
  using S = MeetItemStatus;
  const MeetRetentionRules rules{.successHours = 24, .deleteFailedAudio = true, .failureHours = 72};
  const MeetRetentionRules keepFailed{.successHours = 24, .deleteFailedAudio = false, .failureHours = 72};
  // Both limits end up as 0 hours here, so an item finished at the very moment of the sweep has
  // reached its limit.
  const MeetRetentionRules negative{.successHours = -5, .deleteFailedAudio = true,
                                    .failureHours = std::numeric_limits<double>::quiet_NaN()};
  const MeetRetentionRules endless{.successHours = std::numeric_limits<double>::infinity(),
                                   .deleteFailedAudio = true, .failureHours = 72};
  struct Case {
    const char* name;
    // Empty means the folder has no row in the database; it is reclaimed even if it was modified
    // just now.
    std::optional<MeetItemStatus> status;
    std::optional<QDateTime> finishedAt;
    // The folder's date, used for the age only when finishedAt is empty.
    QDateTime modified;
    MeetRetentionRules rules;
    // A ready item with a partial result is judged as a failed one: by failureHours, and kept for
    // good when deleteFailedAudio is false.
    bool partial;
    MeetRetentionVerdict verdict;
  };
  const auto keep = MeetRetentionVerdict::keep;
  const auto reclaim = MeetRetentionVerdict::reclaim;
  // An age equal to the limit is enough: 24 hours reclaims a ready item, 72 a failed one. Statuses
  // still in progress are kept at any age. A cancelled item has a limit of zero whatever
  // deleteFailedAudio says, but a finish time 60 s ahead makes its age negative, which is below
  // even that.
  const Case cases[] = {
      {"no database row", std::nullopt, std::nullopt, kSweepTime, rules, false, reclaim},
      {"still uploading, however old", S::uploading, hoursBefore(10'000), hoursBefore(10'000), rules, false, keep},
      {"still recording", S::recording, std::nullopt, hoursBefore(10'000), rules, false, keep},
      {"ready, just under a day", S::ready, hoursBefore(23.99), kSweepTime, rules, false, keep},
      {"ready, exactly a day", S::ready, hoursBefore(24), kSweepTime, rules, false, reclaim},
      {"ready without a finish time: the folder's date", S::ready, std::nullopt, hoursBefore(25), rules, false,
       reclaim},
      {"the finish time wins over the folder's date", S::ready, hoursBefore(1), hoursBefore(100), rules, false,
       keep},
      {"ready with a partial result follows the failure hours", S::ready, hoursBefore(48), kSweepTime, rules, true, keep},
      {"partial result past the failure hours", S::ready, hoursBefore(72), kSweepTime, rules, true, reclaim},
      {"failed, within its hours", S::failed, hoursBefore(71), kSweepTime, rules, false, keep},
      {"failed, past its hours", S::failed, hoursBefore(72), kSweepTime, rules, false, reclaim},
      {"failed audio kept for ever", S::failed, hoursBefore(100'000), kSweepTime, keepFailed, false, keep},
      {"partial result kept for ever too", S::ready, hoursBefore(100'000), kSweepTime, keepFailed, true, keep},
      {"cancelled goes at the first sweep", S::cancelled, kSweepTime, kSweepTime, keepFailed, false, reclaim},
      {"cancelled in the future is kept", S::cancelled, kSweepTime.addSecs(60), kSweepTime, rules, false, keep},
      {"negative hours count as 0", S::ready, kSweepTime, kSweepTime, negative, false, reclaim},
      {"NaN hours count as 0", S::failed, kSweepTime, kSweepTime, negative, false, reclaim},
      {"endless hours never pass", S::ready, hoursBefore(1e6), kSweepTime, endless, false, keep},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(verdictName(MeetRetentionPolicy::verdict(c.status, c.finishedAt, c.modified, kSweepTime, c.rules, c.partial)),
                 verdictName(c.verdict))
        << c.name;
  }
}
