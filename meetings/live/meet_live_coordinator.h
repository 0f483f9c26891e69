#pragma once

#include "meetings/live/meet_live_meeting_api.h"
#include "meetings/live/meet_live_session.h"
#include "meetings/live/meet_live_session_owner.h"
#include "meetings/record/meet_live_coordinating.h"
#include "meetings/service/meet_ticket.h"

#include <QDateTime>
#include <QHash>
#include <QUuid>

#include <memory>

class MeetItemFinisher;

// Where a resumed meeting ends: the recording's length in seconds and when
// the call ended.
struct MeetLiveResumeEnd {
  double endSeconds = 0;
  QDateTime callEndedAt;

  bool operator==(const MeetLiveResumeEnd&) const = default;
};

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

  // The end of a meeting resumed before its recording's end was stored:
  // the record's values, else the longer measurable track (0 without one),
  // each read for at most `longestSeconds` (the recording's wall-clock
  // length), and the microphone file's modification time (now without the
  // file). The tracks are measured off the main thread.
  static QCoro::Task<MeetLiveResumeEnd> resumeEnd(QUuid itemID, MeetLiveRecord record,
                                                  std::optional<double> longestSeconds = std::nullopt);

 private:
  std::shared_ptr<MeetLiveSession> restore(const MeetItem& item, const MeetLiveRecord& record);
  std::shared_ptr<MeetLiveSession> take(const QUuid& itemID);
  std::shared_ptr<MeetLiveSession> makeResumed(const MeetItem& item, const MeetLiveRecord& record) const;
  // Writes the fellBack record, trying a failed write once more.
  static QCoro::Task<bool> storeFellBack(QUuid itemID, MeetLiveRecord record);

  // The started tasks; each holds what it needs alive.
  static QCoro::Task<> runCancel(std::shared_ptr<MeetLiveSession> session);
  // Ends a resumed session at resumeEnd()'s values.
  static QCoro::Task<> runEnd(std::shared_ptr<MeetLiveCoordinator> self, std::shared_ptr<MeetLiveSession> session,
                              std::optional<double> longestSeconds);
  static QCoro::Task<> runCollect(std::shared_ptr<MeetLiveSession> session);
  static QCoro::Task<> runRetrySummary(std::shared_ptr<MeetLiveCoordinator> self, QUuid itemID);
  static QCoro::Task<> runResendPartial(std::shared_ptr<MeetLiveCoordinator> self, QUuid itemID);
  static QCoro::Task<> runResume(std::shared_ptr<MeetLiveCoordinator> self);

  std::shared_ptr<MeetLiveMeetingAPI> api_;
  std::shared_ptr<MeetTicketKeeper> keeper_;
  MeetItemFinisher& finisher_;
  QHash<QUuid, std::shared_ptr<MeetLiveSession>> sessions_;
};
