/*
 * Ties a promise to the end of a coroutine, so that whoever holds the shared task can cancel the
 * work or wait for it.
 */
#include "meetings/live/meet_live_task.h"

#include <qcoro/qcorofuture.h>

MeetLiveTask::MeetLiveTask() : cancellation_(std::make_shared<MeetWorkCancellation>()) {}

std::shared_ptr<MeetLiveTask> MeetLiveTask::start(Work work) {
  std::shared_ptr<MeetLiveTask> task(new MeetLiveTask());
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  // Taken before run() starts, because work that never suspends finishes the promise inside that
  // call.
  task->finished_ = promise->future();
  run(task, promise, std::move(work));
  return task;
}

QCoro::Task<> MeetLiveTask::run(std::shared_ptr<MeetLiveTask> task, std::shared_ptr<QPromise<void>> promise,
                                Work work) {
  // The work object lives in this frame, so a capturing lambda outlives its
  // own coroutine.
  auto running = work(task->cancellation_);
  co_await running;
  promise->finish();
}

QCoro::Task<> MeetLiveTask::finished() const {
  QFuture<void> done = finished_;
  if (done.isFinished()) co_return;
  co_await done;
}
