#pragma once

#include "meetings/live/meet_live_meeting_api.h"
#include "meetings/live/meet_live_session.h"
#include "meetings/live/meet_live_session_owner.h"
#include "meetings/record/meet_live_coordinating.h"
#include "meetings/service/meet_ticket.h"

#include <QHash>
#include <QUuid>

#include <memory>

class MeetItemFinisher;

// The session controller's way into the live road: whether a recording gets
// a live session, at most one session per item, the stop, park, cancel and
// drop requests passed to it, the item-row changes of the live road as a
// whole, the hand-over to the whole-file road and resumption at launch.
// Main thread only. Made as a shared pointer; its sessions hold it weakly.
class MeetLiveCoordinator : public MeetLiveCoordinating,
                            public MeetLiveSessionOwner,
                            public std::enable_shared_from_this<MeetLiveCoordinator> {
 public:
  // `finisher` is the session controller's and outlives the coordinator.
  MeetLiveCoordinator(std::shared_ptr<MeetLiveMeetingAPI> api, std::shared_ptr<MeetTicketProviding> tickets,
                      MeetItemFinisher& finisher);

  // MeetLiveCoordinating
  void begin(const MeetItem& item, std::chrono::milliseconds sessionStart, std::function<void()> onAccepted,
             std::function<void()> onLimitReached) override;
  bool willFinishLive(const QUuid& itemID) const override;
  QCoro::Task<> end(QUuid itemID, double endSeconds, QDateTime callEndedAt) override;
  void dropForClassic(const QUuid& itemID) override;
  void park(const QUuid& itemID) override;
  void resumeAtLaunch() override;
  void forget(const QUuid& itemID) override;
  void retrySummary(const QUuid& itemID) override;
  void resendPartial(const QUuid& itemID) override;

  // Stops the item's session and cancels its meeting on the service.
  void cancel(const QUuid& itemID);

  // MeetLiveSessionOwner
  QCoro::Task<> markProcessing(QUuid itemID) override;
  QCoro::Task<> fallBackToClassic(QUuid itemID, QString reason, QString where) override;
  QCoro::Task<> failItem(QUuid itemID, QString reason) override;
  void sessionEnded(const QUuid& itemID) override;
  void itemFinished(const MeetItem& item) override;

  std::shared_ptr<MeetLiveSession> session(const QUuid& itemID) const { return sessions_.value(itemID); }
  const std::shared_ptr<MeetLiveMeetingAPI>& api() const { return api_; }
  const std::shared_ptr<MeetTicketKeeper>& keeper() const { return keeper_; }

 private:
  std::shared_ptr<MeetLiveSession> restore(const MeetItem& item, const MeetLiveRecord& record);
  std::shared_ptr<MeetLiveSession> take(const QUuid& itemID);

  std::shared_ptr<MeetLiveMeetingAPI> api_;
  std::shared_ptr<MeetTicketKeeper> keeper_;
  MeetItemFinisher& finisher_;
  QHash<QUuid, std::shared_ptr<MeetLiveSession>> sessions_;
};
