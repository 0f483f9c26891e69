/*
 * Finds the default PulseAudio sink and reads or sets the mute of a named one, as blocking calls
 * over one connection. Each call holds the loop lock, gets a ready context and waits while a
 * callback fills a result on its stack and signals. No sink is remembered between calls; the
 * caller keeps the name.
 */
#include "platform/pulse/audio_output.h"

#include "platform/base/log.h"
#include "platform/base/shared_instances.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

namespace {

const Log& audioOutputLog() {
  static const Log logger(QStringLiteral("audio-output"));
  return logger;
}

struct ServerInfoResult {
  PulseLoop* loop;
  std::optional<QByteArray> defaultSink;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* result = static_cast<ServerInfoResult*>(userdata);
  // Copied, since info is valid only during the callback.
  if (info && info->default_sink_name) result->defaultSink = QByteArray(info->default_sink_name);
  PulseContext::signal(result->loop);
}

struct SinkMuteResult {
  PulseLoop* loop;
  std::optional<bool> muted;
};

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* result = static_cast<SinkMuteResult*>(userdata);
  // A sink that exists gives two calls, the second with eol set and no info; the check keeps that
  // one from touching the result. For an unknown name no info comes and muted stays none.
  if (eol == 0 && info) result->muted = info->mute != 0;
  PulseContext::signal(result->loop);
}

struct SuccessResult {
  PulseLoop* loop;
  bool success = false;
};

void onSuccess(pa_context*, int success, void* userdata) {
  auto* result = static_cast<SuccessResult*>(userdata);
  result->success = success != 0;
  PulseContext::signal(result->loop);
}

}  // namespace

AudioOutput::AudioOutput() : client_("Zoved") {}

AudioOutput::~AudioOutput() = default;

AudioOutput& AudioOutput::shared() { return SharedInstances::get<AudioOutput>(); }

std::optional<QByteArray> AudioOutput::defaultOutputName() {
  PulseContext::Locker lock(client_);
  pa_context* context = client_.readyContextLocked();
  if (!context) return std::nullopt;
  ServerInfoResult result{client_.loop(), std::nullopt};
  if (!client_.waitLocked(pa_context_get_server_info(context, onServerInfo, &result))) return std::nullopt;
  // An unset default can come as null, which leaves the optional empty, or as an empty string.
  if (!result.defaultSink || result.defaultSink->isEmpty()) {
    audioOutputLog().error(QStringLiteral("No default output device"));
    return std::nullopt;
  }
  return result.defaultSink;
}

std::optional<bool> AudioOutput::isOutputMuted(const QByteArray& sink) {
  PulseContext::Locker lock(client_);
  pa_context* context = client_.readyContextLocked();
  if (!context) return std::nullopt;
  SinkMuteResult result{client_.loop(), std::nullopt};
  if (!client_.waitLocked(pa_context_get_sink_info_by_name(context, sink.constData(), onSinkInfo, &result))) {
    return std::nullopt;
  }
  // Can be none even after a completed wait, when the server answered without a sink.
  return result.muted;
}

AudioOutput::MuteResult AudioOutput::setOutputMuted(const QByteArray& sink, bool muted) {
  PulseContext::Locker lock(client_);
  pa_context* context = client_.readyContextLocked();
  if (!context) return MuteResult::failed;
  SuccessResult result{client_.loop()};
  const bool done = client_.waitLocked(
      pa_context_set_sink_mute_by_name(context, sink.constData(), muted ? 1 : 0, onSuccess, &result));
  if (done && result.success) return MuteResult::done;
  // Read with the loop lock still held, because the context keeps only its latest error and
  // another request could replace it.
  const int error = pa_context_errno(context);
  // The error is matched only when the request completed; otherwise it may stem from an earlier
  // one. Completed with PA_ERR_NOENTITY gives noSuchOutput and no log entry, while the same code
  // after an incomplete wait is logged and gives failed.
  if (done && error == PA_ERR_NOENTITY) return MuteResult::noSuchOutput;
  audioOutputLog().error(QStringLiteral("Failed to set the output mute: %1").arg(QString::fromUtf8(pa_strerror(error))));
  return MuteResult::failed;
}
