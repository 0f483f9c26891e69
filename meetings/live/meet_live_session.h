#pragma once

#include "meetings/live/meet_live_error.h"
#include "meetings/live/meet_live_meeting_api.h"
#include "meetings/service/meet_api_error.h"
#include "meetings/service/meet_ticket.h"
#include "meetings/service/meet_work_wait.h"
#include "meetings/store/meet_live_record.h"

#include <QMap>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The live road of one meeting item: opens the meeting on the service while
// it records and keeps the ticket fresh; every change of the record is
// stored in the item row so an interrupted meeting can be resumed. Main
// thread only; its tasks interleave only at their awaits. Made and held as a
// shared pointer: its tasks keep it alive until they end.
class MeetLiveSession : public std::enable_shared_from_this<MeetLiveSession> {
 public:
  // sessionStart is the recording's start on Clock::monotonicNow(); none
  // for sessions made to resume or end a meeting. Does no work.
  MeetLiveSession(QUuid itemID, std::optional<std::chrono::milliseconds> sessionStart, bool diarize,
                  std::optional<QString> prompt, MeetLiveRecord record, bool isRecording,
                  std::shared_ptr<MeetLiveMeetingAPI> api, std::shared_ptr<MeetTicketKeeper> keeper);

  // Only for a new recording: stores the record at once and starts the open
  // loop. Returns at once.
  void start();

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

  // Stops for good; a second call does nothing. Persists nothing.
  void abandon(const QString& reason);
  // Stops cutting and ticket renewal while the meeting is parked; sending
  // goes on.
  void pauseForPark();

  // Recording seconds since sessionStart; 0 without one.
  double elapsed() const;
  bool willFinishLive() const;

  // A keeper error as the live error the session acts on.
  static MeetLiveError liveError(const MeetAPIError& error);

  const QUuid itemID;
  const std::optional<std::chrono::milliseconds> sessionStart;
  const bool diarize;
  const std::optional<QString> prompt;
  const std::shared_ptr<MeetLiveMeetingAPI> api;
  const std::shared_ptr<MeetTicketKeeper> keeper;

  MeetLiveRecord record;
  // Links handed out and not used yet, by piece number; never stored.
  QMap<qint64, MeetLiveUploadLink> links;
  bool isRecording;
  bool isAbandoned = false;
  std::optional<qint64> transcriptMsFromStop;

  // The session's tasks; cancelling one stops its waits and requests.
  std::shared_ptr<MeetWorkCancellation> cutTimer;
  std::shared_ptr<MeetWorkCancellation> renewer;
  std::shared_ptr<MeetWorkCancellation> sender;
  std::shared_ptr<MeetWorkCancellation> opener;

  std::function<void()> onAccepted;
  std::function<void()> onLimitReached;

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
