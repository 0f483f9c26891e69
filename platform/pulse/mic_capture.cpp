#include "platform/pulse/mic_capture.h"

#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/pulse/pulse_context.h"
#include "platform/pulse/pulse_loop.h"
#include "platform/pulse/pulse_source_info.h"

#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr std::chrono::seconds kMicTimeout{5};

const Log& captureLog() {
  static const Log log(QStringLiteral("audio.capture"));
  return log;
}

std::unexpected<MicCaptureError> failure(int code, QString description) {
  return std::unexpected(MicCaptureError{code, std::move(description)});
}

}  // namespace

// Everything PulseAudio's callbacks touch. Fields marked "loop" change only
// under the loop lock.
struct MicCapture::Stream {
  std::weak_ptr<Stream> self;
  pa_stream* stream = nullptr;
  uint32_t sourceIndex = PA_INVALID_INDEX;
  int channels = 0;
  SwrContext* swr = nullptr;
  bool running = false;                                     // loop
  AudioData onAudioData;                                    // loop
  std::function<void()> onDeviceLost;                       // main thread
  PulseLoop* loop = nullptr;
  bool connecting = false;                                  // loop
  bool timingAsked = false;                                 // loop
  // Paused and resumed: the next read asks for a report. Loop.
  bool askAfterPause = false;
  // A paced capture asks for a report every tick, so that a stall is seen
  // before the audio after it is read. Loop.
  pa_operation* tickReport = nullptr;
  PulseRecordTiming timing;                                 // loop
  std::atomic<bool> lost{false};
  std::vector<float> firstChannel;  // loop thread only
  std::vector<float> output;        // loop thread only
  // Converted audio not handed on yet, while shorter than this (0: none
  // is held). Loop.
  size_t minimumBlock = 0;
  std::vector<float> held;
  // After a pause the audio is held until a report made since times it (a
  // tick or so), but never more than this. Loop.
  size_t longestWait = 0;
  // On a paced loop the source's frames are read as they come (a call
  // makes the server send a packet every few milliseconds) but converted
  // once a tick, or once this many samples wait. 0: converted as read.
  // Loop.
  size_t stagedLimit = 0;
  std::vector<float> staged;

  ~Stream() { swr_free(&swr); }

  // Before the loop sleeps: what was read goes on, and the next report is asked for.
  void endTick() {
    convertStaged();
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY) return;
    if (tickReport && pa_operation_get_state(tickReport) == PA_OPERATION_RUNNING) return;
    dropTickReport();
    tickReport = pa_stream_update_timing_info(stream, nullptr, nullptr);
  }
  void dropTickReport() {
    if (tickReport) pa_operation_unref(std::exchange(tickReport, nullptr));
  }

  void reportLost() {
    running = false;
    if (lost.exchange(true)) return;
    captureLog().notice(QStringLiteral("Recorded source is gone"));
    std::weak_ptr<Stream> weak = self;
    MainQueue::async([weak] {
      // Expired when the capture was disposed meanwhile: nobody to tell.
      if (auto stream = weak.lock(); stream && stream->onDeviceLost) stream->onDeviceLost();
    });
  }

  // With the read position after the frames converted so far: the last
  // `count` samples out of the converter (and those it still holds back)
  // were captured just before it.
  std::chrono::steady_clock::time_point capturedAt(size_t count) {
    const int64_t samples = int64_t(count) + swr_get_delay(swr, targetSampleRate);
    return readPositionTime() - std::chrono::microseconds(samples * 1000000 / targetSampleRate);
  }

  // The library's smoothed latency takes a second or more to settle after
  // the start, and put the first blocks over half a second early meanwhile.
  std::chrono::steady_clock::time_point readPositionTime() {
    if (const auto reported = timing.readPositionTimeLocked(stream)) return *reported;
    // A report from before the source delivered anything does not say when
    // it began (a suspended source takes a while to resume): as read, until
    // the next report.
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (info && !info->read_index_corrupt && !info->write_index_corrupt && info->write_index <= 0) {
      return std::chrono::steady_clock::now();
    }
    return PulseContext::readPositionTimeLocked(stream);
  }

  // Converts a fragment; how many samples it added to `output`.
  size_t convert(const float* frames, size_t frameCount) {
    const float* input = frames;
    if (channels >= 3) {
      firstChannel.resize(frameCount);
      for (size_t i = 0; i < frameCount; ++i) firstChannel[i] = frames[i * size_t(channels)];
      input = firstChannel.data();
    }
    const int room = swr_get_out_samples(swr, int(frameCount));
    if (room <= 0) return 0;
    output.resize(size_t(room));
    auto* out = reinterpret_cast<uint8_t*>(output.data());
    const auto* in = reinterpret_cast<const uint8_t*>(input);
    const int converted = swr_convert(swr, &out, room, &in, int(frameCount));
    return converted > 0 ? size_t(converted) : 0;
  }

  // After the drop of the fragment that `converted` came from, so that the
  // read position follows it.
  void deliver(size_t converted) {
    if (minimumBlock == 0) {
      onAudioData(output.data(), converted, capturedAt(converted));
      return;
    }
    held.insert(held.end(), output.begin(), output.begin() + ptrdiff_t(converted));
    if (held.size() < minimumBlock) return;
    if (timing.awaitingReportLocked() && held.size() < longestWait) return;
    onAudioData(held.data(), held.size(), capturedAt(held.size()));
    held.clear();
  }

  // The source was suspended or resumed (or the stream corked): what was
  // read goes on as the reports before timed it, and what comes next waits
  // for one made after it, so the pause's silence lies before it.
  void paused() {
    convertStaged();
    if (!held.empty() && running && onAudioData) onAudioData(held.data(), held.size(), capturedAt(held.size()));
    held.clear();
    timing.pausedLocked(stream);
    askAfterPause = true;
  }

  static void onSuspended(pa_stream*, void* userdata) { static_cast<Stream*>(userdata)->paused(); }

  // What was read and not converted yet, after the drop of the last of it.
  void convertStaged() {
    if (staged.empty()) return;
    const size_t converted = running && onAudioData ? convert(staged.data(), staged.size() / size_t(channels)) : 0;
    staged.clear();
    if (converted > 0) deliver(converted);
  }

  static void onRead(pa_stream* s, size_t, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    const size_t frameBytes = sizeof(float) * size_t(self->channels);
    // The first audio read, or the first after a pause: a report from now
    // on times it.
    bool ask = std::exchange(self->askAfterPause, false);
    if (!self->timingAsked) {
      if (const pa_timing_info* timing = pa_stream_get_timing_info(s); !timing || timing->write_index <= 0) {
        self->timingAsked = true;
        ask = true;
      }
    }
    if (ask) {
      if (pa_operation* asked = pa_stream_update_timing_info(s, nullptr, nullptr)) pa_operation_unref(asked);
    }
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_peek(s, &data, &bytes) >= 0 && bytes > 0) {
      // A null pointer with a size is a hole in the stream: nothing to convert.
      size_t converted = 0;
      if (data && self->running && self->onAudioData) {
        const auto* frames = static_cast<const float*>(data);
        if (self->stagedLimit > 0) {
          self->staged.insert(self->staged.end(), frames, frames + bytes / frameBytes * size_t(self->channels));
        } else {
          converted = self->convert(frames, bytes / frameBytes);
        }
      }
      pa_stream_drop(s);
      if (converted > 0) self->deliver(converted);
    }
    if (self->stagedLimit > 0 && self->staged.size() >= self->stagedLimit) self->convertStaged();
  }

  static void onState(pa_stream* s, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      if (self->connecting) {
        PulseContext::signal(self->loop);
      } else if (state != PA_STREAM_READY) {
        // Killed by the server: the source went and the stream may not move.
        self->reportLost();
      }
    }
  }

  static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE &&
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE && index == self->sourceIndex) {
      self->reportLost();
    }
  }
};

MicCapture::MicCapture(std::chrono::milliseconds fragment) : fragment_(std::max(fragment, defaultFragment)) {}

MicCapture::~MicCapture() { dispose(); }

void MicCapture::setOnAudioData(AudioData callback) {
  onAudioData_ = callback;
  if (context_ && stream_) {
    PulseContext::Locker lock(*context_);
    stream_->onAudioData = std::move(callback);
  }
}

void MicCapture::setOnDeviceLost(std::function<void()> callback) {
  onDeviceLost_ = callback;
  if (stream_) stream_->onDeviceLost = std::move(callback);
}

std::expected<void, MicCaptureError> MicCapture::configure(QString sourceUid) {
  captureLog().info(QStringLiteral("configure(source=%1)").arg(Log::field(sourceUid)));
  dispose();

  // A meeting's long fragments are read once a fragment, whatever the
  // source's pace: a source that another client records at a short latency
  // is sent to every client at it, and would wake the loop as often. The
  // blocks wait in the socket (and the server's queue) meanwhile.
  context_ = std::make_unique<PulseContext>(
      "Zoved microphone", fragment_ > defaultFragment ? fragment_ : std::chrono::milliseconds(0));
  std::expected<void, MicCaptureError> result;
  {
    PulseContext::Locker lock(*context_);
    result = openLocked(sourceUid);
  }
  if (!result) dispose();
  return result;
}

std::expected<void, MicCaptureError> MicCapture::openLocked(const QString& sourceUid) {
  QString error;
  pa_context* context = context_->readyContextLocked(kMicTimeout, &error);
  if (!context) {
    return failure(connectionFailed, QStringLiteral("PulseAudio connection failed: %1").arg(error));
  }

  const QByteArray name = sourceUid.toUtf8();
  const std::optional<PulseSourceInfo> found = sourceInfoLocked(*context_, context, name, kMicTimeout);
  if (!found) return failure(sourceNotFound, QStringLiteral("No source named %1").arg(sourceUid));
  const PulseSourceInfo& source = *found;
  if (source.spec.rate == 0 || source.spec.channels == 0) {
    return failure(unsupportedFormat, QStringLiteral("Unsupported source format (channels=%1, sampleRate=%2)")
                                          .arg(source.spec.channels)
                                          .arg(source.spec.rate));
  }
  captureLog().info(QStringLiteral("input format: %1 Hz, %2 ch").arg(source.spec.rate).arg(source.spec.channels));

  auto stream = std::make_shared<Stream>();
  stream->self = stream;
  stream->loop = context_->loop();
  stream->sourceIndex = source.index;
  stream->channels = source.spec.channels;
  stream->onAudioData = onAudioData_;
  stream->onDeviceLost = onDeviceLost_;
  if (fragment_ > defaultFragment) {
    const size_t fragmentFrames = size_t(fragment_.count()) * targetSampleRate / 1000;
    // A little under a fragment, so that a server posting whole fragments
    // (less the converter's delay) is passed straight on.
    stream->minimumBlock = fragmentFrames / 10 * 9;
    stream->held.reserve(fragmentFrames * 2);
    stream->longestWait = fragmentFrames * 10;
    // Two fragments: a backlog after a stall goes on in pieces.
    stream->stagedLimit = 2 * size_t(fragment_.count()) * source.spec.rate / 1000 * source.spec.channels;
  }

  // Three or more channels: the first one is taken out before conversion.
  AVChannelLayout inLayout;
  av_channel_layout_default(&inLayout, source.spec.channels == 2 ? 2 : 1);
  AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&stream->swr, &outLayout, AV_SAMPLE_FMT_FLT, targetSampleRate, &inLayout, AV_SAMPLE_FMT_FLT,
                          int(source.spec.rate), 0, nullptr) < 0 ||
      swr_init(stream->swr) < 0) {
    return failure(converterFailed, QStringLiteral("Converter setup failed"));
  }

  // Float in the source's own rate and channel map, so the server does not convert.
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, source.spec.rate, source.spec.channels};
  stream_ = stream;
  // Once held by the capture: dispose() clears it before the stream goes.
  if (stream->stagedLimit > 0) context_->loop()->setBeforeSleep([raw = stream.get()] { raw->endTick(); });
  stream->stream = pa_stream_new(context, "Zoved microphone", &spec, &source.map);
  if (stream->stream) {
    pa_stream_set_state_callback(stream->stream, &Stream::onState, stream.get());
    pa_stream_set_read_callback(stream->stream, &Stream::onRead, stream.get());
    pa_stream_set_suspended_callback(stream->stream, &Stream::onSuspended, stream.get());
    stream->timing.attachLocked(stream->stream);
    if (stream->stagedLimit > 0) stream->timing.pausesOnStallLocked();
    pa_context_set_subscribe_callback(context, &Stream::onEvent, stream.get());
    if (pa_operation* sub = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr)) {
      pa_operation_unref(sub);
    }
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(fragment_.count()) * PA_USEC_PER_MSEC, &spec));
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    // Timing updates give every block the time it was captured at.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED |
                                                      PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(stream->stream, name.constData(), &attr, flags) >= 0) {
      // Waits for the stream to settle.
      stream->connecting = true;
      pa_stream* s = stream->stream;
      context_->waitLocked(
          [s] {
            const pa_stream_state_t state = pa_stream_get_state(s);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
          },
          kMicTimeout);
      stream->connecting = false;
    }
  }
  if (!stream->stream || pa_stream_get_state(stream->stream) != PA_STREAM_READY) {
    return failure(streamFailed, QStringLiteral("Record stream failed"));
  }
  captureLog().debug(QStringLiteral("record stream ready on %1").arg(sourceUid));
  return {};
}

std::expected<void, MicCaptureError> MicCapture::start() {
  if (!context_ || !stream_) return failure(notConfigured, QStringLiteral("No record stream"));
  if (stream_->lost) return failure(sourceLost, QStringLiteral("Source is gone"));
  struct CorkQuery {
    PulseLoop* loop;
    bool success = false;
  } query{context_->loop()};
  PulseContext::Locker lock(*context_);
  stream_->running = true;
  // What was held when it last stopped belongs to another stretch of time.
  stream_->held.clear();
  stream_->staged.clear();
  const bool corked = context_->waitLocked(
      pa_stream_cork(
          stream_->stream, 0,
          [](pa_stream*, int success, void* userdata) {
            auto* query = static_cast<CorkQuery*>(userdata);
            query->success = success != 0;
            PulseContext::signal(query->loop);
          },
          &query),
      kMicTimeout);
  if (!corked || !query.success) {
    stream_->running = false;
    return failure(startFailed, QStringLiteral("Starting the record stream failed"));
  }
  // The timing the stream has is from before the start, while it was
  // paused: the first blocks, which place the track, are timed from a
  // reading taken now that it runs. A stream that ran before holds audio
  // of another stretch of time: only a report of audio written since the
  // start times what follows.
  const pa_timing_info* before = pa_stream_get_timing_info(stream_->stream);
  if (before && !before->write_index_corrupt && before->write_index > 0) {
    stream_->timing.pausedLocked(stream_->stream);
    stream_->askAfterPause = true;
  } else {
    stream_->timing.forgetLocked();
  }
  context_->waitLocked(pa_stream_update_timing_info(stream_->stream, nullptr, nullptr), kMicTimeout);
  captureLog().debug(QStringLiteral("capture started"));
  return {};
}

void MicCapture::stop() {
  if (!context_ || !stream_) return;
  PulseContext::Locker lock(*context_);
  if (!stream_->running) return;
  // A paced loop reads what waits in the socket first.
  context_->catchUpLocked();
  stream_->convertStaged();
  // The end of a recording: what was joined goes out, on this thread.
  if (!stream_->held.empty() && stream_->onAudioData) {
    stream_->onAudioData(stream_->held.data(), stream_->held.size(), stream_->capturedAt(stream_->held.size()));
  }
  stream_->held.clear();
  stream_->running = false;
  if (pa_stream_get_state(stream_->stream) == PA_STREAM_READY) {
    if (pa_operation* op = pa_stream_cork(stream_->stream, 1, nullptr, nullptr)) pa_operation_unref(op);
  }
  captureLog().debug(QStringLiteral("capture stopped"));
}

void MicCapture::dispose() {
  if (context_) {
    PulseContext::Locker lock(*context_);
    context_->loop()->setBeforeSleep(nullptr);
    if (stream_ && stream_->stream) {
      stream_->running = false;
      stream_->dropTickReport();
      PulseContext::releaseStreamLocked(stream_->stream);
    }
    context_->disconnectLocked();
  }
  // Joins PulseAudio's thread: no callback runs after this.
  context_.reset();
  stream_.reset();
}
