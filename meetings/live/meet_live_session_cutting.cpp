#include "meetings/live/meet_live_session.h"

// Placeholder until the cutting lands.
void MeetLiveSession::scheduleCuts() {}
QCoro::Task<> MeetLiveSession::cutDuePieces() { co_return; }
QCoro::Task<> MeetLiveSession::cut(qint64, MeetLiveChunkPlan::Window, bool, bool) { co_return; }
