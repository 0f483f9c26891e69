/*
 * Opens a PulseAudio connection on its own loop thread and turns the library's callbacks into
 * blocking waits with a deadline. The loop thread records the connection's state in
 * onStateChanged, and connect sleeps until that state settles. Later requests pair an operation
 * with a Waiter: a callback finishes it, and await sleeps on it, then releases the operation.
 */
#include "platform/pulse_context.h"

#include <pulse/error.h>
#include <pulse/subscribe.h>

std::unique_ptr<PulseContext> PulseContext::connect(const char* clientName, std::chrono::milliseconds timeout,
                                                    QString* error) {
  auto fail = [error](const QString& message) {
    if (error) *error = message;
    return std::unique_ptr<PulseContext>();
  };
  // Owned from the start, so each early failure runs the destructor, which copes with a missing
  // loop or context.
  std::unique_ptr<PulseContext> self(new PulseContext());
  self->mainloop_ = pa_threaded_mainloop_new();
  if (!self->mainloop_) return fail(QStringLiteral("pa_threaded_mainloop_new failed"));
  self->context_ = pa_context_new(pa_threaded_mainloop_get_api(self->mainloop_), clientName);
  if (!self->context_) return fail(QStringLiteral("pa_context_new failed"));
  // Set before the loop starts, so no state change is missed.
  pa_context_set_state_callback(self->context_, &PulseContext::onStateChanged, self.get());
  // No autospawn: a missing server is an answer, not something to start.
  if (pa_context_connect(self->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(QString::fromUtf8(pa_strerror(pa_context_errno(self->context_))));
  }
  if (pa_threaded_mainloop_start(self->mainloop_) < 0) return fail(QStringLiteral("pa_threaded_mainloop_start failed"));

  std::unique_lock lock(self->stateMutex_);
  const bool settled = self->stateCv_.wait_for(lock, timeout, [&] { return self->ready_ || self->failed_; });
  lock.unlock();
  if (!settled) return fail(QStringLiteral("PulseAudio did not answer"));
  if (!self->ready_) {
    // The state mutex is released before this lock is taken: onStateChanged takes it with the loop
    // lock held, and the opposite order here could deadlock.
    Lock loopLock(*self);
    return fail(QString::fromUtf8(pa_strerror(pa_context_errno(self->context_))));
  }
  return self;
}

PulseContext::~PulseContext() {
  if (mainloop_ && context_) {
    Lock lock(*this);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
  }
  // Stopping joins the loop thread, so the lock must be released by now and the caller must not be
  // that thread.
  if (mainloop_) pa_threaded_mainloop_stop(mainloop_);
  if (context_) pa_context_unref(context_);
  if (mainloop_) pa_threaded_mainloop_free(mainloop_);
}

bool PulseContext::inLoopThread() const { return mainloop_ && pa_threaded_mainloop_in_thread(mainloop_); }

void PulseContext::onStateChanged(pa_context* c, void* userdata) {
  auto* self = static_cast<PulseContext*>(userdata);
  const pa_context_state_t state = pa_context_get_state(c);
  {
    std::lock_guard lock(self->stateMutex_);
    self->ready_ = state == PA_CONTEXT_READY;
    // Unlike ready_, this stays set once the connection is lost, which ends later waits early.
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) self->failed_ = true;
  }
  self->stateCv_.notify_all();
}

void PulseContext::Waiter::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  cv_.notify_all();
}

bool PulseContext::wait(Waiter& waiter, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(waiter.mutex_);
  // Short slices: a failed connection drops requests without a reply.
  while (!waiter.finished_ && !failed_ && std::chrono::steady_clock::now() < deadline) {
    // The deadline is checked between slices, so a wait can overrun by about one: a timeout of 50
    // ms may end near 60.
    waiter.cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return waiter.finished_;
}

bool PulseContext::await(pa_operation* op, Waiter& waiter, std::chrono::milliseconds timeout) {
  if (!op) return false;
  const bool finished = wait(waiter, timeout);
  Lock lock(*this);
  // After a timeout the caller may discard its waiter, so the callback must not run any more.
  if (!finished) pa_operation_cancel(op);
  pa_operation_unref(op);
  return finished;
}
