#pragma once

#include "meetings/policy/meet_item_status.h"

#include <QDateTime>
#include <QSet>

#include <optional>

// What each item status allows, and how long a session folder's audio stays.

namespace MeetDeletePolicy {

// Everything but an item still recording or mixing.
bool mayDelete(MeetItemStatus status);

}  // namespace MeetDeletePolicy

namespace MeetRenamePolicy {

// Only finished items carry a title worth changing.
const QSet<MeetItemStatus>& renamableStatuses();
bool mayRename(MeetItemStatus status);

}  // namespace MeetRenamePolicy

namespace MeetQueuePolicy {

// The upload queue owns queued, uploading, processing and network-waiting
// items.
bool isQueueOwned(MeetItemStatus status);

}  // namespace MeetQueuePolicy

// Hours are filled from the configuration's retention section.
struct MeetRetentionRules {
  double successHours = 0;
  bool deleteFailedAudio = false;
  double failureHours = 0;
  bool operator==(const MeetRetentionRules&) const = default;
};

enum class MeetRetentionVerdict { keep, reclaim };

namespace MeetRetentionPolicy {

// `status` is none when the folder has no database row. Time counts from the
// finish, else from the folder's modification. Negative or NaN hours count
// as 0; a partial ready result is kept as long as a failure.
MeetRetentionVerdict verdict(std::optional<MeetItemStatus> status, const std::optional<QDateTime>& finishedAt,
                             const QDateTime& directoryModified, const QDateTime& now,
                             const MeetRetentionRules& rules, bool partialResult);

}  // namespace MeetRetentionPolicy
