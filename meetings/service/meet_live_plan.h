#pragma once

#include "meetings/store/meet_live_record.h"

#include <QtGlobal>

#include <optional>

// The pure rules of the live road: which stretch each audio piece covers,
// what happens at stop, and when the live road owns an item. Times are
// recording seconds from the start of the recording.

namespace MeetLiveChunkPlan {

struct Window {
  double start = 0;
  double end = 0;
  double duration() const { return end - start; }
  bool operator==(const Window&) const = default;
};

// Piece 0 covers [0, C]; piece n covers [n*C - O, (n+1)*C], never starting
// before 0.
Window window(qint64 number, double chunkSeconds, double overlapSeconds);
// The recording time from which a piece may be cut: (n+1)*C + G.
double cutDue(qint64 number, double chunkSeconds, double graceSeconds);
// The final partial piece after piecesCut full ones when the recording ends
// at endSeconds; none when it ends within one sample (1/16000 s) after the
// last full piece, or before it.
std::optional<Window> leftover(qint64 piecesCut, double endSeconds, double chunkSeconds, double overlapSeconds);

}  // namespace MeetLiveChunkPlan

// The decision at stop: finish on the live road, or hand the item to the
// whole-file upload.
enum class MeetLiveEndStep { classic, finishLive };

namespace MeetLiveEndPlan {

MeetLiveEndStep atStop(const std::optional<MeetLiveRecord>& record);

}  // namespace MeetLiveEndPlan

namespace MeetLiveOwnership {

// True exactly while the record has a meeting id and its phase is open,
// ending or closing: then nobody else may start work on the item.
bool isLiveOwned(const std::optional<MeetLiveRecord>& record);

}  // namespace MeetLiveOwnership
