/*
 * Reads and sets the mute state of the default sink by waiting for PulseAudio's asynchronous
 * replies. PulseClient runs a threaded main loop with one context, which is reused while it is
 * ready. A mute call takes the Locker, gets the context, asks for the default sink's name and then
 * sends its request for that name. Reply callbacks run on the loop's thread, fill a result on the
 * waiting caller's stack and signal the loop. Methods ending in Locked need the loop's lock held;
 * the wait inside them releases it while sleeping.
 */
#include "platform/audio_output.h"

#include "platform/log.h"
#include "platform/shared_instances.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <sys/time.h>

#include <utility>

namespace {

const Log& log() {
  static const Log logger(QStringLiteral("audio-output"));
  return logger;
}

struct Deadline {
  pa_threaded_mainloop* loop;
  bool passed = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* deadline = static_cast<Deadline*>(userdata);
  deadline->passed = true;
  PulseClient::signal(deadline->loop);
}

void onContextState(pa_context*, void* userdata) {
  PulseClient::signal(static_cast<pa_threaded_mainloop*>(userdata));
}

}  // namespace

PulseClient::PulseClient(QByteArray applicationName)
    : applicationName_(std::move(applicationName)), loop_(pa_threaded_mainloop_new()) {}

PulseClient::~PulseClient() {
  if (started_) {
    {
      Locker lock(*this);
      disconnectLocked();
    }
    // Stopping waits for the loop's thread to end, and that thread needs the lock, so the Locker's
    // block has to close first. Stopping with the lock held would deadlock.
    pa_threaded_mainloop_stop(loop_);
  }
  pa_threaded_mainloop_free(loop_);
}

PulseClient::Locker::Locker(PulseClient& client) : loop_(client.loop_) { pa_threaded_mainloop_lock(loop_); }

PulseClient::Locker::~Locker() { pa_threaded_mainloop_unlock(loop_); }

// The 0 means that the signalling thread does not wait for the woken one to accept; the callbacks
// here could not continue otherwise.
void PulseClient::signal(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

bool PulseClient::waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  // With no loop thread running, nothing could signal or fire the timer, and the wait would not
  // end.
  if (!started_) return false;
  // pa_threaded_mainloop_wait has no time-out; a timer event on the loop
  // wakes us at the deadline instead.
  Deadline deadline{loop_};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  struct timeval when;
  pa_gettimeofday(&when);
  // The timeout is in milliseconds and PulseAudio counts microseconds, so 250 becomes 250000.
  pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
  pa_time_event* timer = api->time_new(api, &when, onDeadline, &deadline);
  while (!done() && !deadline.passed) pa_threaded_mainloop_wait(loop_);
  // The timer points at the local deadline, so it must be gone before this function returns.
  api->time_free(timer);
  // Asked again, so a reply that arrives together with the deadline still counts.
  return done();
}

// Takes over the caller's reference to the operation and releases it on success and failure alike.
// A null operation, meaning the request could not be made, gives false. True says only that the
// exchange completed, not that the server agreed.
bool PulseClient::waitLocked(pa_operation* op, std::chrono::milliseconds timeout) {
  if (!op) return false;
  const bool finished =
      waitLocked([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
  // After a cancel the callback no longer runs; without it, a late reply would write into a result
  // on a stack frame that is gone.
  if (!finished) pa_operation_cancel(op);
  // An operation also stops running when it is cancelled, as when the connection drops, so the end
  // of the wait alone does not mean success.
  const bool ok = finished && pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return ok;
}

pa_context* PulseClient::readyContextLocked() {
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
  // A context that has failed cannot be connected again, so it is dropped and a new one made. The
  // loop is started once and serves each later context.
  disconnectLocked();
  if (!started_) {
    if (pa_threaded_mainloop_start(loop_) < 0) {
      log().error(QStringLiteral("Failed to start the PulseAudio main loop"));
      return nullptr;
    }
    started_ = true;
  }
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, applicationName_.constData());
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), applicationName_.constData(), props);
  pa_proplist_free(props);
  if (!context_) return nullptr;
  pa_context_set_state_callback(context_, onContextState, loop_);
  // With this flag a missing server makes the connection fail instead of being started by our
  // query.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    log().error(QStringLiteral("Failed to connect to PulseAudio: %1")
                    .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context_)))));
    disconnectLocked();
    return nullptr;
  }
  pa_context* context = context_;
  // Also ends on a failed or terminated state, so a refused connection is reported without waiting
  // for the deadline.
  waitLocked([context] {
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
    log().error(QStringLiteral("PulseAudio did not accept the connection"));
    disconnectLocked();
    return nullptr;
  }
  return context_;
}

void PulseClient::disconnectLocked() {
  if (!context_) return;
  // Disconnecting changes the state, so the callback is removed first.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

namespace {

struct ServerInfoResult {
  pa_threaded_mainloop* loop;
  std::optional<QByteArray> defaultSink;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* result = static_cast<ServerInfoResult*>(userdata);
  // The name is copied because the server info is valid only during the callback. On an error info
  // is null and the result stays empty.
  if (info && info->default_sink_name) result->defaultSink = QByteArray(info->default_sink_name);
  PulseClient::signal(result->loop);
}

struct SinkMuteResult {
  pa_threaded_mainloop* loop;
  std::optional<bool> muted;
};

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* result = static_cast<SinkMuteResult*>(userdata);
  // A found sink arrives with eol 0, followed by a closing call without data. On an error eol is
  // negative and muted stays empty, so the caller gets none rather than "not muted".
  if (eol == 0 && info) result->muted = info->mute != 0;
  PulseClient::signal(result->loop);
}

struct SuccessResult {
  pa_threaded_mainloop* loop;
  bool success = false;
};

void onSuccess(pa_context*, int success, void* userdata) {
  auto* result = static_cast<SuccessResult*>(userdata);
  result->success = success != 0;
  PulseClient::signal(result->loop);
}

}  // namespace

AudioOutput::AudioOutput() : client_("Zoved") {}

AudioOutput::~AudioOutput() = default;

AudioOutput& AudioOutput::shared() { return SharedInstances::get<AudioOutput>(); }

std::optional<QByteArray> AudioOutput::defaultSinkNameLocked(pa_context* context) {
  ServerInfoResult result{client_.loop(), std::nullopt};
  if (!client_.waitLocked(pa_context_get_server_info(context, onServerInfo, &result))) return std::nullopt;
  if (!result.defaultSink || result.defaultSink->isEmpty()) {
    log().error(QStringLiteral("No default output device"));
    return std::nullopt;
  }
  return result.defaultSink;
}

std::optional<bool> AudioOutput::isDefaultOutputMuted() {
  PulseClient::Locker lock(client_);
  pa_context* context = client_.readyContextLocked();
  if (!context) return std::nullopt;
  const std::optional<QByteArray> sink = defaultSinkNameLocked(context);
  if (!sink) return std::nullopt;
  SinkMuteResult result{client_.loop(), std::nullopt};
  if (!client_.waitLocked(pa_context_get_sink_info_by_name(context, sink->constData(), onSinkInfo, &result))) {
    return std::nullopt;
  }
  return result.muted;
}

bool AudioOutput::setDefaultOutputMuted(bool muted) {
  PulseClient::Locker lock(client_);
  pa_context* context = client_.readyContextLocked();
  if (!context) return false;
  // The name is asked for at each call, so a change of default device is followed.
  const std::optional<QByteArray> sink = defaultSinkNameLocked(context);
  if (!sink) return false;
  SuccessResult result{client_.loop()};
  const bool done = client_.waitLocked(
      pa_context_set_sink_mute_by_name(context, sink->constData(), muted ? 1 : 0, onSuccess, &result));
  // Two separate failures: no completed reply, or a reply in which the server refused the change.
  if (!done || !result.success) {
    log().error(QStringLiteral("Failed to set the output mute: %1")
                    .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context)))));
    return false;
  }
  return true;
}
