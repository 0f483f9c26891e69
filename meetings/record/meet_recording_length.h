#pragma once

#include "meetings/store/meet_item.h"

#include <QDateTime>
#include <QStringList>

#include <optional>

// How long a meeting's recording can have lasted: the bound every reading
// of its files takes, so a damaged timestamp is never believed as the
// meeting's length. The wall clock may have been stepped back meanwhile, so
// the writers' own length, where known, is never cut by it.
namespace MeetRecordingLength {

// Added to the span: the start is stored a moment before the recorders
// start, and the wall clock may be corrected by a few seconds meanwhile.
inline constexpr double slackSeconds = 60;

// From `startedAt` to the last write of any of `files` (the tracks end when
// the recording stops or is parked), with the slack; none when no file is
// there or the clock read before the start: the reader's own bound then
// holds.
std::optional<double> longest(const QDateTime& startedAt, const QStringList& files);
// The same for an item: its start, its tracks and its mix, and at least its
// recorded length (the writers' frame counts at stop) with the slack.
std::optional<double> longest(const MeetItem& item);

}  // namespace MeetRecordingLength
