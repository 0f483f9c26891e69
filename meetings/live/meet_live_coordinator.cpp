#include "meetings/live/meet_live_coordinator.h"

#include "meetings/record/meet_item_finisher.h"

// Placeholder until the coordinator lands.
MeetLiveCoordinator::MeetLiveCoordinator(std::shared_ptr<MeetLiveMeetingAPI> api,
                                         std::shared_ptr<MeetTicketProviding> tickets, MeetItemFinisher& finisher)
    : api_(std::move(api)), keeper_(std::make_shared<MeetTicketKeeper>(std::move(tickets))), finisher_(finisher) {}

void MeetLiveCoordinator::begin(const MeetItem&, std::chrono::milliseconds, std::function<void()>,
                                std::function<void()>) {}
bool MeetLiveCoordinator::willFinishLive(const QUuid&) const { return false; }
QCoro::Task<> MeetLiveCoordinator::end(QUuid, double, QDateTime) { co_return; }
void MeetLiveCoordinator::dropForClassic(const QUuid&) {}
void MeetLiveCoordinator::park(const QUuid&) {}
void MeetLiveCoordinator::resumeAtLaunch() {}
void MeetLiveCoordinator::forget(const QUuid&) {}
void MeetLiveCoordinator::retrySummary(const QUuid&) {}
void MeetLiveCoordinator::resendPartial(const QUuid&) {}
void MeetLiveCoordinator::cancel(const QUuid&) {}
QCoro::Task<> MeetLiveCoordinator::markProcessing(QUuid) { co_return; }
QCoro::Task<> MeetLiveCoordinator::fallBackToClassic(QUuid, QString, QString) { co_return; }
QCoro::Task<> MeetLiveCoordinator::failItem(QUuid, QString) { co_return; }
void MeetLiveCoordinator::sessionEnded(const QUuid&) {}
void MeetLiveCoordinator::itemFinished(const MeetItem&) {}
std::shared_ptr<MeetLiveSession> MeetLiveCoordinator::restore(const MeetItem&, const MeetLiveRecord&) { return {}; }
std::shared_ptr<MeetLiveSession> MeetLiveCoordinator::take(const QUuid&) { return {}; }
