#include "meetings/live/meet_live_session.h"

#include "meetings/record/meet_item_finisher.h"

// Placeholder until the ending lands.
QCoro::Task<> MeetLiveSession::end(double, QDateTime, MeetItemFinisher&) { co_return; }
QCoro::Task<> MeetLiveSession::cancel() { co_return; }
QCoro::Task<> MeetLiveSession::waitForKeptAudio() { co_return; }
