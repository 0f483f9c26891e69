#pragma once

#include "meetings/store/meet_item.h"

#include <QDateTime>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

// What the session controller needs of the live upload: at most one live
// session per item, run beside the recording. The shell sets the real one;
// without one no live session begins and every call does nothing. Main
// thread only.
class MeetLiveCoordinating {
 public:
  virtual ~MeetLiveCoordinating() = default;

  // Starts a live session for a meeting item when the configuration enables
  // live upload; both callbacks come on the main thread.
  virtual void begin(const MeetItem& item, std::chrono::milliseconds sessionStart, std::function<void()> onAccepted,
                     std::function<void()> onLimitReached) = 0;
  // Whether the item's live session will finish the meeting at stop.
  virtual bool willFinishLive(const QUuid& itemID) const = 0;
  // Cuts and sends the last piece, ends the meeting on the service and
  // collects the result; returns at once without a session.
  virtual QCoro::Task<> end(QUuid itemID, double endSeconds, QDateTime callEndedAt) = 0;
  // Abandons the item's session ("classic_at_stop"): the whole-file road takes it.
  virtual void dropForClassic(const QUuid& itemID) = 0;
  // Pauses the session's network work (sleep, quit).
  virtual void park(const QUuid& itemID) = 0;
  // Resumes the items whose live record says the live road owns them.
  virtual void resumeAtLaunch() = 0;
  // Abandons the session ("deleted") and ends its live summary.
  virtual void forget(const QUuid& itemID) = 0;
  virtual void retrySummary(const QUuid& itemID) = 0;
  virtual void resendPartial(const QUuid& itemID) = 0;

  // Called with an item the live road finished.
  std::function<void(const MeetItem&)> onItemFinished;
};
