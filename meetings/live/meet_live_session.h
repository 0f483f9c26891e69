#pragma once

#include "meetings/live/meet_live_error.h"
#include "meetings/live/meet_live_meeting_api.h"
#include "meetings/live/meet_live_session_owner.h"
#include "meetings/live/meet_live_task.h"
#include "meetings/service/meet_live_plan.h"
#include "meetings/service/meet_api_error.h"
#include "meetings/service/meet_ticket.h"
#include "meetings/service/meet_work_wait.h"
#include "meetings/store/meet_live_record.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class MeetItemFinisher;

// The live road of one meeting item: opens the meeting on the service while
// it records, keeps the ticket fresh, cuts the growing tracks into
// overlapping pieces and sends them; at stop sends the rest, finishes the
// meeting and collects the result into the item. Every change of the record
// is stored in the item row so an interrupted meeting can be resumed. Main
// thread only; its tasks interleave only at their awaits. Made and held as a
// shared pointer: its tasks keep it alive until they end.
class MeetLiveSession : public std::enable_shared_from_this<MeetLiveSession> {
 public:
  // sessionStart is the recording's start on Clock::monotonicNow(); none
  // for sessions made to resume or end a meeting. Does no work.
  MeetLiveSession(QUuid itemID, std::optional<std::chrono::milliseconds> sessionStart, bool diarize,
                  std::optional<QString> prompt, MeetLiveRecord record, bool isRecording,
                  std::shared_ptr<MeetLiveMeetingAPI> api, std::shared_ptr<MeetTicketKeeper> keeper,
                  std::weak_ptr<MeetLiveSessionOwner> coordinator = {});

  // Only for a new recording: stores the record at once and starts the open
  // loop. Returns at once.
  void start();

  // Waits while the volume is too full for the item (waitWhileFull); true
  // when there is room to try again and the session still runs.
  QCoro::Task<bool> roomAfterFailure(QString source);

  // Stores a copy of the record in the item row. Writes nothing once
  // abandoned; a vanished row abandons the session ("row_gone"); a store
  // failure is logged and the next call tries again.
  QCoro::Task<> persist();
  // The one wait before retrying a failed service call; cut short by the
  // task's cancellation. Never fails.
  QCoro::Task<> waitBeforeRetry(bool offline, std::shared_ptr<MeetWorkCancellation> task = {});
  // Asks the service to cancel the meeting; failures are only logged.
  QCoro::Task<> cancelOnServer(QString meetingID);

  // The held ticket (renewed within the configured margin), keeper errors
  // as live errors.
  QCoro::Task<MeetLiveResult<MeetTicket>> heldTicket();
  // Runs one ticketed call; an expired ticket is dropped and the call made
  // once more with a new one.
  template <class T>
  QCoro::Task<MeetLiveResult<T>> withTicket(std::function<QCoro::Task<MeetLiveResult<T>>(MeetTicket)> body);

  // --- Cutting (meet_live_session_cutting.cpp)
  // Arms the timer for the next piece while recording an open meeting;
  // returns at once.
  void scheduleCuts();
  // One pass: cuts every piece that has fallen due, then kicks the sender.
  QCoro::Task<> cutDuePieces();
  // Mixes both tracks over the window into the piece file and records the
  // piece (refused "cut_failed" when the mix fails). A live cut retries a
  // failed or short mix up to three times, a second apart; a mix that
  // failed on a full volume is tried again once there is room.
  QCoro::Task<> cut(qint64 number, MeetLiveChunkPlan::Window window, bool isLast, bool live);

  // --- Sending (meet_live_session_sending.cpp)
  // Starts the send loop unless it runs.
  void kickSender();
  // Sends pending pieces in order until none is left (true, also without a
  // meeting id); false when abandoned, cancelled, past the deadline or
  // fallen back.
  QCoro::Task<bool> drain(std::optional<QDateTime> deadline, std::shared_ptr<MeetWorkCancellation> task = {});
  // One attempt at one piece: notice and upload side by side; the piece
  // keeps whichever half succeeded.
  QCoro::Task<MeetLiveResult<void>> send(qint64 number, std::shared_ptr<MeetWorkCancellation> task = {});
  // A piece's upload link, asking again while the service is busy.
  QCoro::Task<MeetLiveResult<MeetLiveLinkResult>> askLink(QString meetingID, qint64 number,
                                                          std::shared_ptr<MeetWorkCancellation> task = {});

  // --- Ending (meet_live_session_ending.cpp)
  // At stop (or resumed): cuts what the recording still owes, sends it,
  // finishes the meeting on the service and collects the result; or hands
  // the item back to the coordinator's whole-file road.
  QCoro::Task<> end(double endSeconds, QDateTime callEndedAt, MeetItemFinisher& finisher);
  // Stops for good; a second call does nothing. Persists nothing.
  void abandon(const QString& reason);
  // Abandons ("cancelled") and cancels the meeting on the service.
  QCoro::Task<> cancel();
  // Returns once the kept-audio mix started at closing has ended; at once
  // without one.
  QCoro::Task<> waitForKeptAudio();
  // Stops cutting and ticket renewal while the meeting is parked; sending
  // goes on.
  void pauseForPark();

 private:
  // How the finish loop ended: the service is closing the meeting, the
  // session was abandoned, or the live road is given up with a reason.
  struct FinishOutcome {
    enum class Kind { closing, gone, fallback };
    Kind kind = Kind::gone;
    QString reason;  // fallback only
    // The end log's status word.
    QString statusWord() const;
  };
  // Finishes, resends what the service misses and waits, until closing,
  // gone or fallback; never past the deadline.
  QCoro::Task<FinishOutcome> finishLoop(QDateTime deadline);
  // Tells the owner, when there still is one, to take the item to the
  // whole-file road.
  QCoro::Task<> fallBackToClassic(QString reason, QString where);

 public:

  // --- Collecting (meet_live_session_collecting.cpp)
  // Polls the closing meeting until done, failed, gone, timed out or
  // abandoned, growing the live summary meanwhile.
  QCoro::Task<> collect();
  // Asks the service to write a missing summary again and polls for it.
  QCoro::Task<> retrySummary();

 private:
  // Writes the finished result into the item, closes the record and tells
  // the owner.
  QCoro::Task<> writeDone(MeetLiveDone done, QDateTime callEnded);

 public:

  // Recording seconds since sessionStart; 0 without one.
  double elapsed() const;
  bool willFinishLive() const;

  // A keeper error as the live error the session acts on.
  static MeetLiveError liveError(const MeetAPIError& error);
  // Milliseconds on the monotonic clock since `start`; never negative.
  static qint64 msSince(std::chrono::milliseconds start);
  // Now plus `minutes`, clamped to a span a wait can hold.
  static QDateTime deadlineIn(double minutes);
  // "1" or "0", as the log lines write flags.
  static QString flag(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

  const QUuid itemID;
  const std::optional<std::chrono::milliseconds> sessionStart;
  const bool diarize;
  const std::optional<QString> prompt;
  const std::shared_ptr<MeetLiveMeetingAPI> api;
  const std::shared_ptr<MeetTicketKeeper> keeper;
  // Held weakly: the coordinator keeps its sessions, not the reverse.
  const std::weak_ptr<MeetLiveSessionOwner> coordinator;

  MeetLiveRecord record;
  // Links handed out and not used yet, by piece number; never stored.
  QMap<qint64, MeetLiveUploadLink> links;
  bool isRecording;
  bool isAbandoned = false;
  std::optional<qint64> transcriptMsFromStop;

  // The session's tasks; cancelling one stops its waits and requests.
  std::shared_ptr<MeetWorkCancellation> cutTimer;
  std::shared_ptr<MeetWorkCancellation> renewer;
  std::shared_ptr<MeetWorkCancellation> opener;
  // The cut pass under way; ending waits for it.
  std::shared_ptr<MeetLiveTask> cutting;
  // The send loop while it runs.
  std::shared_ptr<MeetLiveTask> sender;
  // The kept-audio mix started at closing; the write-back waits for it.
  std::shared_ptr<MeetLiveTask> keepAudio;
  // Cancelled when the session is abandoned, so the waits and requests of
  // ending, collecting and opening end with it instead of running on.
  const std::shared_ptr<MeetWorkCancellation> stopping = std::make_shared<MeetWorkCancellation>();

  std::function<void()> onAccepted;
  std::function<void()> onLimitReached;
  // After a cut, mix or row write failed: waits while the meeting volume is
  // too full (the finisher's wait for space) and says whether to try again.
  // Unset: no wait.
  std::function<QCoro::Task<bool>(QUuid itemID, QString source)> waitWhileFull;
  // A wait for space ended with room since the end last marked the item.
  bool waitedForSpace = false;

 private:
  static QCoro::Task<> runPersistOnce(std::shared_ptr<MeetLiveSession> self);
  static QCoro::Task<> openLoop(std::shared_ptr<MeetLiveSession> self, std::shared_ptr<MeetWorkCancellation> task);
  static QCoro::Task<> renewLoop(std::shared_ptr<MeetLiveSession> self, std::shared_ptr<MeetWorkCancellation> task);
  QCoro::Task<MeetLiveResult<MeetTicket>> ticketForOpen();
  void cancelTask(const std::shared_ptr<MeetWorkCancellation>& task);
};

template <class T>
QCoro::Task<MeetLiveResult<T>> MeetLiveSession::withTicket(
    std::function<QCoro::Task<MeetLiveResult<T>>(MeetTicket)> body) {
  auto self = shared_from_this();
  auto firstTicket = heldTicket();
  MeetLiveResult<MeetTicket> ticket = co_await firstTicket;
  if (ticket) {
    auto firstCall = body(*ticket);
    MeetLiveResult<T> result = co_await firstCall;
    if (result || result.error().kind() != MeetLiveError::Kind::ticketExpired) co_return result;
  } else if (ticket.error().kind() != MeetLiveError::Kind::ticketExpired) {
    co_return std::unexpected(ticket.error());
  }
  keeper->invalidate();
  auto secondTicket = heldTicket();
  ticket = co_await secondTicket;
  if (!ticket) co_return std::unexpected(ticket.error());
  auto secondCall = body(*ticket);
  co_return co_await secondCall;
}
