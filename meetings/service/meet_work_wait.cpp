#include "meetings/service/meet_work_wait.h"

#include "platform/base/clock.h"
#include "platform/base/main_queue.h"
#include "platform/net/http_client.h"

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <utility>

MeetWorkCancellation::MeetWorkCancellation() : http_(std::make_shared<HttpCancellation>()) {}

MeetWorkCancellation::~MeetWorkCancellation() = default;

void MeetWorkCancellation::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  http_->cancel();
  // A hook may add or remove hooks: run from a copy.
  auto hooks = std::exchange(hooks_, {});
  for (auto& [id, fn] : hooks) {
    if (fn) fn();
  }
}

std::uint64_t MeetWorkCancellation::onCancel(std::function<void()> fn) {
  if (cancelled_) {
    if (fn) fn();
    return 0;
  }
  const std::uint64_t id = nextID_++;
  hooks_.emplace(id, std::move(fn));
  return id;
}

void MeetWorkCancellation::removeOnCancel(std::uint64_t id) { hooks_.erase(id); }

namespace {

// Shared by the timer, the cancellation hook and the awaiting coroutine, so
// whichever comes first resumes it exactly once.
struct MeetSleepState {
  std::coroutine_handle<> handle;
  bool finished = false;
  std::unique_ptr<Timer> timer;
};

void meetSleepFinish(const std::shared_ptr<MeetSleepState>& state) {
  if (state->finished) return;
  state->finished = true;
  // Resumed from the event loop, not from inside the timer's or the
  // cancellation's call, which the resumed work may outlive or re-enter.
  MainQueue::async([state] {
    state->timer.reset();
    if (state->handle) state->handle.resume();
  });
}

class MeetSleepAwaiter {
 public:
  MeetSleepAwaiter(std::chrono::milliseconds delay, std::shared_ptr<MeetWorkCancellation> cancellation)
      : delay_(delay), cancellation_(std::move(cancellation)), state_(std::make_shared<MeetSleepState>()) {}

  bool await_ready() const noexcept {
    return delay_.count() <= 0 || (cancellation_ && cancellation_->isCancelled());
  }

  void await_suspend(std::coroutine_handle<> handle) {
    state_->handle = handle;
    std::weak_ptr<MeetSleepState> weak = state_;
    state_->timer = Clock::shared().after(delay_, [weak] {
      if (auto state = weak.lock()) meetSleepFinish(state);
    });
    if (cancellation_) {
      hook_ = cancellation_->onCancel([weak] {
        if (auto state = weak.lock()) meetSleepFinish(state);
      });
    }
  }

  void await_resume() {
    if (cancellation_ && hook_ != 0) cancellation_->removeOnCancel(hook_);
    state_->timer.reset();
  }

 private:
  std::chrono::milliseconds delay_;
  std::shared_ptr<MeetWorkCancellation> cancellation_;
  std::shared_ptr<MeetSleepState> state_;
  std::uint64_t hook_ = 0;
};

}  // namespace

namespace MeetWorkWait {

QCoro::Task<> sleep(std::chrono::milliseconds delay, std::shared_ptr<MeetWorkCancellation> cancellation) {
  MeetSleepAwaiter awaiter(delay, std::move(cancellation));
  co_await awaiter;
}

std::chrono::milliseconds fromSeconds(double clampedSeconds) {
  if (!std::isfinite(clampedSeconds) || clampedSeconds <= 0) return std::chrono::milliseconds(0);
  // A value that slipped past its caller's clamp still makes a wait, not an
  // overflowed (negative) one.
  return std::chrono::milliseconds(std::llround(std::min(clampedSeconds, longestWaitSeconds) * 1000.0));
}

}  // namespace MeetWorkWait
