#include "meetings/live/meet_live_session.h"

// Placeholder until the collecting lands.
QCoro::Task<> MeetLiveSession::collect() { co_return; }
QCoro::Task<> MeetLiveSession::retrySummary() { co_return; }
