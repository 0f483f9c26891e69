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
#include <time.h>

#include <algorithm>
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

// Beyond any buffer a record stream has: a value this far off is no timing.
constexpr pa_usec_t longestLatencyUsec = 10 * PA_USEC_PER_SEC;

// Wall minus monotonic time in microseconds, read from the system's clocks
// themselves (a wall clock set centuries ahead does not fit a
// std::chrono::system_clock reading); none when it does not fit.
std::optional<int64_t> wallAheadOfMonotonicUs() {
  timespec wall{};
  timespec monotonic{};
  if (clock_gettime(CLOCK_REALTIME, &wall) != 0 || clock_gettime(CLOCK_MONOTONIC, &monotonic) != 0) {
    return std::nullopt;
  }
  int64_t seconds = 0;
  int64_t us = 0;
  if (__builtin_sub_overflow(int64_t(wall.tv_sec), int64_t(monotonic.tv_sec), &seconds) ||
      __builtin_mul_overflow(seconds, int64_t(1'000'000), &us) ||
      __builtin_add_overflow(us, (int64_t(wall.tv_nsec) - int64_t(monotonic.tv_nsec)) / 1000, &us)) {
    return std::nullopt;
  }
  return us;
}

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

void PulseContext::releaseStreamLocked(pa_stream*& stream) {
  if (!stream) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
  pa_stream_set_suspended_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

void PulseRecordTiming::attachLocked(pa_stream* stream) {
  forgetLocked();
  pa_stream_set_latency_update_callback(stream, &PulseRecordTiming::onTimingUpdate, this);
}

void PulseRecordTiming::forgetLocked() {
  anchor_.reset();
  takesAfter_.reset();
}

void PulseRecordTiming::pausedLocked(pa_stream* stream) {
  anchor_.reset();
  // What was delivered is read by now: the read position lies after it,
  // and the last report's write index too.
  int64_t after = 0;
  if (const pa_timing_info* timing = pa_stream_get_timing_info(stream)) {
    if (!timing->write_index_corrupt) after = std::max(after, timing->write_index);
    if (!timing->read_index_corrupt) after = std::max(after, timing->read_index);
  }
  takesAfter_ = std::max(after, takesAfter_.value_or(0));
}

void PulseRecordTiming::onTimingUpdate(pa_stream* stream, void* userdata) {
  static_cast<PulseRecordTiming*>(userdata)->noteReportLocked(stream);
}

bool PulseRecordTiming::wallClockSteppedLocked(std::chrono::steady_clock::time_point now) {
  const std::optional<int64_t> ahead = wallAheadOfMonotonicUs();
  const std::optional<int64_t> before = std::exchange(wallAheadUs_, ahead);
  const auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - std::exchange(lookedAt_, now));
  if (!std::exchange(looked_, true) || (!before && !ahead)) return false;
  // A time service slews the clock by at most half a millisecond a second;
  // anything faster is a step.
  const int64_t allowed = 10'000 + since.count() / 1000;
  int64_t moved = 0;
  if (!before || !ahead || __builtin_sub_overflow(*ahead, *before, &moved) || moved > allowed || moved < -allowed) {
    steppedAt_ = now;
    return true;
  }
  return false;
}

std::optional<PulseRecordTiming::Anchor> PulseRecordTiming::anchorOf(const pa_timing_info& report,
                                                                     std::chrono::steady_clock::time_point arrived) {
  constexpr auto longestTransportUsec = pa_usec_t(longestTransport.count()) * PA_USEC_PER_SEC;
  if (report.write_index_corrupt || report.write_index <= 0 || report.transport_usec > longestTransportUsec ||
      report.source_usec > longestLatencyUsec || report.sink_usec > longestLatencyUsec) {
    return std::nullopt;
  }
  // A monitor's report also gives its sink's latency: what it delivers is
  // played that much later. Left out, a capture's times moved with every
  // change of the sink's latency (a player coming or going) while its
  // blocks did not.
  const auto reportedAt = arrived - std::chrono::microseconds(int64_t(report.transport_usec));
  return Anchor{reportedAt - std::chrono::microseconds(int64_t(report.source_usec)) +
                    std::chrono::microseconds(int64_t(report.sink_usec)),
                report.write_index};
}

std::optional<std::chrono::steady_clock::time_point> PulseRecordTiming::soundedAt(const Anchor& anchor,
                                                                                  int64_t readIndex,
                                                                                  const pa_sample_spec& spec) {
  if (!pa_sample_spec_valid(&spec)) return std::nullopt;
  int64_t ahead = 0;
  if (__builtin_sub_overflow(readIndex, anchor.writeIndex, &ahead)) return std::nullopt;
  const auto longest = int64_t(pa_usec_to_bytes(longestLatencyUsec, &spec));
  if (ahead > longest || ahead < -longest) return std::nullopt;
  const auto aheadUs = std::chrono::microseconds(int64_t(pa_bytes_to_usec(uint64_t(ahead < 0 ? -ahead : ahead), &spec)));
  return ahead < 0 ? anchor.soundedAt - aheadUs : anchor.soundedAt + aheadUs;
}

void PulseRecordTiming::noteReportLocked(pa_stream* stream) {
  const auto arrived = std::chrono::steady_clock::now();
  const bool stepped = wallClockSteppedLocked(arrived);
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  if (!timing || timing->write_index_corrupt) return;
  // Nothing delivered yet: a report from before the source ran says
  // nothing of when its audio began.
  if (timing->write_index <= 0) {
    anchor_.reset();
    return;
  }
  // The library takes the report's age from wall-clock readings at the
  // request, at the server and at the reply: a step between them is in it.
  // A request still out when the step was seen may come back a while later.
  if (stepped || (steppedAt_ && arrived - *steppedAt_ < 2 * longestTransport)) return;
  // A suspended source writes nothing: its report gives the last byte it
  // wrote the time of the report, however long ago that byte came.
  if (pa_stream_is_suspended(stream) > 0) return;
  // After a pause, only a report of audio written since times what follows.
  if (takesAfter_ && timing->write_index <= *takesAfter_) return;
  const std::optional<Anchor> anchor = anchorOf(*timing, arrived);
  if (!anchor) return;
  if (pausesOnStall_ && anchor_) {
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
    const auto expected = spec ? soundedAt(*anchor_, anchor->writeIndex, *spec) : std::nullopt;
    if (expected && anchor->soundedAt - *expected > stallAfter) {
      pausedLocked(stream);
      return;
    }
  }
  anchor_ = anchor;
  takesAfter_.reset();
}

std::optional<std::chrono::steady_clock::time_point> PulseRecordTiming::readPositionTimeLocked(pa_stream* stream) {
  // Looked at every delivery, so that a step is seen within a tick.
  wallClockSteppedLocked(std::chrono::steady_clock::now());
  if (!anchor_) return std::nullopt;
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
  if (!timing || !spec || timing->read_index_corrupt) return std::nullopt;
  return soundedAt(*anchor_, timing->read_index, *spec);
}
