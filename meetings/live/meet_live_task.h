#pragma once

#include "meetings/service/meet_work_wait.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// One started piece of a live session's work: it can be cancelled, and other
// work can wait until it has ended. Main thread only.
class MeetLiveTask {
 public:
  using Work = std::function<QCoro::Task<>(std::shared_ptr<MeetWorkCancellation>)>;

  // Runs `work` at once, up to its first await; it is given the task's
  // cancellation.
  static std::shared_ptr<MeetLiveTask> start(Work work);

  void cancel() { cancellation_->cancel(); }
  bool isCancelled() const { return cancellation_->isCancelled(); }
  bool isFinished() const { return finished_.isFinished(); }
  const std::shared_ptr<MeetWorkCancellation>& cancellation() const { return cancellation_; }
  // Returns when the work has ended; at once when it already has.
  QCoro::Task<> finished() const;

 private:
  MeetLiveTask();
  static QCoro::Task<> run(std::shared_ptr<MeetLiveTask> task, std::shared_ptr<QPromise<void>> promise, Work work);

  std::shared_ptr<MeetWorkCancellation> cancellation_;
  QFuture<void> finished_;
};
