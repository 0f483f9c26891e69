#include "meetings/live/meet_live_session.h"

// Placeholder until the sending lands.
void MeetLiveSession::kickSender() {}
QCoro::Task<bool> MeetLiveSession::drain(std::optional<QDateTime>, std::shared_ptr<MeetWorkCancellation>) {
  co_return true;
}
QCoro::Task<MeetLiveResult<void>> MeetLiveSession::send(qint64, std::shared_ptr<MeetWorkCancellation>) {
  co_return MeetLiveResult<void>{};
}
QCoro::Task<MeetLiveResult<MeetLiveLinkResult>> MeetLiveSession::askLink(QString, qint64,
                                                                         std::shared_ptr<MeetWorkCancellation>) {
  co_return std::unexpected(MeetLiveError::transient());
}
