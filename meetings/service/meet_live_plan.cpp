#include "meetings/service/meet_live_plan.h"

namespace {

// Where piece n's own window starts: 0 for the first, else O seconds before
// its share, never before the recording.
double meetLivePieceStart(qint64 number, double boundary, double overlapSeconds) {
  if (number == 0) return 0;
  const double start = boundary - overlapSeconds;
  return start >= 0 ? start : 0;  // NaN fails the test too
}

// One sample at 16 kHz: a recording that ends this close after the last full
// piece has nothing left to send.
constexpr double meetLiveLeftoverEpsilon = 6.25e-5;

}  // namespace

namespace MeetLiveChunkPlan {

Window window(qint64 number, double chunkSeconds, double overlapSeconds) {
  const double boundary = static_cast<double>(number) * chunkSeconds;
  return {meetLivePieceStart(number, boundary, overlapSeconds), boundary + chunkSeconds};
}

double cutDue(qint64 number, double chunkSeconds, double graceSeconds) {
  return static_cast<double>(number + 1) * chunkSeconds + graceSeconds;
}

std::optional<Window> leftover(qint64 piecesCut, double endSeconds, double chunkSeconds, double overlapSeconds) {
  const double boundary = static_cast<double>(piecesCut) * chunkSeconds;
  if (!(endSeconds - boundary > meetLiveLeftoverEpsilon)) return std::nullopt;
  return Window{meetLivePieceStart(piecesCut, boundary, overlapSeconds), endSeconds};
}

}  // namespace MeetLiveChunkPlan

namespace MeetLiveEndPlan {

MeetLiveEndStep atStop(const std::optional<MeetLiveRecord>& record) {
  if (!record) return MeetLiveEndStep::classic;
  using Phase = MeetLiveRecord::Phase;
  switch (record->phase) {
    case Phase::opening:
    case Phase::fellBack: return MeetLiveEndStep::classic;
    case Phase::open:
    case Phase::ending: return record->meetingID ? MeetLiveEndStep::finishLive : MeetLiveEndStep::classic;
    case Phase::closing:
    case Phase::done: return MeetLiveEndStep::finishLive;
  }
  return MeetLiveEndStep::classic;
}

}  // namespace MeetLiveEndPlan

namespace MeetLiveOwnership {

bool isLiveOwned(const std::optional<MeetLiveRecord>& record) {
  if (!record || !record->meetingID) return false;
  using Phase = MeetLiveRecord::Phase;
  return record->phase == Phase::open || record->phase == Phase::ending || record->phase == Phase::closing;
}

}  // namespace MeetLiveOwnership
