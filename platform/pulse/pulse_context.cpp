#include "platform/pulse/pulse_context.h"

#include "platform/base/log.h"
#include "platform/pulse/pulse_loop.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include <sys/time.h>

#include <utility>

namespace {

const Log& pulseContextLog() {
  static const Log logger(QStringLiteral("pulse"));
  return logger;
}

struct Deadline {
  PulseLoop* loop;
  bool passed = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* deadline = static_cast<Deadline*>(userdata);
  deadline->passed = true;
  PulseContext::signal(deadline->loop);
}

void onContextState(pa_context*, void* userdata) { PulseContext::signal(static_cast<PulseLoop*>(userdata)); }

// Operations without a result callback (subscribe, cork) would otherwise end
// without waking the waiter, which then sleeps until its deadline.
void onOperationState(pa_operation*, void* userdata) { PulseContext::signal(static_cast<PulseLoop*>(userdata)); }

}  // namespace

PulseContext::PulseContext(QByteArray applicationName, std::chrono::milliseconds pace)
    : applicationName_(std::move(applicationName)), loop_(std::make_unique<PulseLoop>(pace)) {}

PulseContext::~PulseContext() {
  if (loop_->started()) {
    {
      Locker lock(*this);
      disconnectLocked();
    }
    loop_->stop();
  }
}

PulseContext::Locker::Locker(PulseContext& context) : loop_(context.loop_.get()) { loop_->lock(); }

PulseContext::Locker::~Locker() { loop_->unlock(); }

void PulseContext::signal(PulseLoop* loop) { loop->signal(); }

bool PulseContext::inLoopThread() const { return loop_->inThread(); }

void PulseContext::catchUpLocked() { loop_->catchUpLocked(); }

bool PulseContext::waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  if (!loop_->started()) return false;
  // The loop's wait has no time-out; a timer event on the loop wakes us at
  // the deadline instead.
  Deadline deadline{loop_.get()};
  pa_mainloop_api* api = loop_->api();
  struct timeval when;
  pa_gettimeofday(&when);
  pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
  pa_time_event* timer = api->time_new(api, &when, onDeadline, &deadline);
  while (!done() && !deadline.passed) loop_->wait();
  api->time_free(timer);
  return done();
}

bool PulseContext::waitLocked(pa_operation* op, std::chrono::milliseconds timeout) {
  if (!op) return false;
  pa_operation_set_state_callback(op, onOperationState, loop_.get());
  const bool finished =
      waitLocked([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
  pa_operation_set_state_callback(op, nullptr, nullptr);
  if (!finished) pa_operation_cancel(op);
  const bool ok = finished && pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return ok;
}

pa_context* PulseContext::readyContextLocked(std::chrono::milliseconds timeout, QString* error) {
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
  const auto fail = [&](const QString& message) -> pa_context* {
    // Callers that poll would repeat the same line every second.
    if (message != lastFailure_) pulseContextLog().error(message);
    lastFailure_ = message;
    if (error) *error = message;
    disconnectLocked();
    return nullptr;
  };
  disconnectLocked();
  if (!loop_->start()) return fail(QStringLiteral("Failed to start the PulseAudio main loop"));
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, applicationName_.constData());
  context_ = pa_context_new_with_proplist(loop_->api(), applicationName_.constData(), props);
  pa_proplist_free(props);
  if (!context_) return fail(QStringLiteral("pa_context_new failed"));
  pa_context_set_state_callback(context_, onContextState, loop_.get());
  // No autospawn: a missing server is an answer, not something to start.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(QStringLiteral("Failed to connect to PulseAudio: %1")
                    .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context_)))));
  }
  pa_context* context = context_;
  const bool settled = waitLocked(
      [context] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      timeout);
  if (!settled) return fail(QStringLiteral("PulseAudio did not answer"));
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
    return fail(QStringLiteral("PulseAudio did not accept the connection: %1")
                    .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context_)))));
  }
  lastFailure_.clear();
  return context_;
}

void PulseContext::disconnectLocked() {
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

std::chrono::steady_clock::time_point PulseContext::readPositionTimeLocked(pa_stream* stream) {
  // Beyond any buffer a record stream has: a reading this far off is not one.
  constexpr pa_usec_t longestLatency = 10 * PA_USEC_PER_SEC;
  const auto now = std::chrono::steady_clock::now();
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream, &latency, &negative) < 0 || latency > longestLatency) return now;
  const std::chrono::microseconds offset(static_cast<int64_t>(latency));
  return negative ? now + offset : now - offset;
}

std::optional<std::chrono::steady_clock::time_point> PulseContext::reportedReadPositionTimeLocked(pa_stream* stream) {
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
  if (!timing || !spec || timing->read_index_corrupt || timing->write_index_corrupt || timing->write_index <= 0) {
    return std::nullopt;
  }
  const auto reportedAt = std::chrono::system_clock::from_time_t(timing->timestamp.tv_sec) +
                          std::chrono::microseconds(timing->timestamp.tv_usec);
  const auto age = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now() - reportedAt);
  const int64_t ahead = timing->read_index - timing->write_index;
  const auto aheadUs = int64_t(pa_bytes_to_usec(uint64_t(ahead < 0 ? -ahead : ahead), spec));
  // A monitor's report also gives its sink's latency: what it delivers is
  // played that much later. Left out, a capture's times moved with every
  // change of the sink's latency (a player coming or going) while its
  // blocks did not.
  const std::chrono::microseconds since((ahead < 0 ? -aheadUs : aheadUs) - int64_t(timing->source_usec) +
                                        int64_t(timing->sink_usec));
  if (age < std::chrono::microseconds(0) || age > std::chrono::seconds(10) || since > std::chrono::seconds(10) ||
      since < -std::chrono::seconds(10)) {
    return std::nullopt;
  }
  return std::chrono::steady_clock::now() - age + since;
}

void PulseContext::releaseStreamLocked(pa_stream*& stream) {
  if (!stream) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}
