#include "platform/pulse/sink_monitor_capture.h"

#include "platform/base/log.h"
#include "platform/pulse/pulse_context.h"
#include "platform/pulse/pulse_loop.h"
#include "platform/pulse/pulse_source_info.h"

#include <pulse/channelmap.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr std::chrono::seconds kMonitorTimeout{5};
constexpr pa_usec_t kServerFragmentUsec = 20000;
// Consecutive blocks' times agree within a few milliseconds; a block this
// much later than the one before follows audio the stream does not have.
constexpr std::chrono::milliseconds kGapAfter{20};
// A run of losses is logged at its first and then once this long at most.
constexpr std::chrono::seconds kLossLogEvery{10};

const Log& monitorLog() {
  static const Log log(QStringLiteral("audio.monitor"));
  return log;
}

}  // namespace

struct SinkMonitorCapture::Stream {
  PulseLoop* loop = nullptr;
  pa_stream* stream = nullptr;
  std::size_t frameBytes = 0;
  int sampleRate = 0;
  std::size_t blockBytes = 0;    // a fragment's worth
  std::size_t untimedBytes = 0;  // held this long without a report, the library's timing will do
  int64_t serverBlockBytes = 0;  // what the server is asked to send at once
  Delivery delivery;             // loop lock
  bool connecting = false;       // loop lock
  bool taking = false;           // everything read is held, for takeHeld(); loop lock
  bool askedThisTick = false;    // loop lock
  bool asking = false;           // a report asked for is not in yet; loop lock
  PulseRecordTiming timing;      // loop lock
  std::vector<char> held;        // whole frames not delivered yet; loop lock
  std::chrono::steady_clock::time_point heldPlayedAt;  // of held's first frame; loop lock
  // Where the last block handed on ended, when a report placed it; loop lock.
  std::optional<std::chrono::steady_clock::time_point> handedUntil;
  bool backlogged = false;  // a report found the server's queue over half full; loop lock
  bool paused = false;      // the monitor was suspended since the last block; loop lock
  // Lost audio not logged yet, and when the last line went; loop lock.
  std::chrono::microseconds lossUnlogged{0};
  std::optional<std::chrono::steady_clock::time_point> lossLoggedAt;
  bool overranUnlogged = false;

  static void onRead(pa_stream* s, size_t, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // A null pointer with a size is a hole in the stream: nothing to hand on.
      if (data && self->delivery && bytes >= self->frameBytes) {
        // Read before the drop, for when no report comes: the latency is
        // that of the frame at the read position.
        if (self->held.empty()) self->heldPlayedAt = PulseContext::readPositionTimeLocked(s);
        const auto* begin = static_cast<const char*>(data);
        self->held.insert(self->held.end(), begin, begin + bytes / self->frameBytes * self->frameBytes);
      }
      pa_stream_drop(s);
    }
    // Once a tick, after its first read: the server's answer says how much
    // it still holds, which the loop waits for before it sleeps (and, the
    // first time, a report from now on times the audio).
    if (!self->askedThisTick && !self->asking) {
      self->askedThisTick = true;
      if (pa_operation* asked = pa_stream_update_timing_info(s, &Stream::onAnswered, self)) {
        self->asking = true;
        pa_operation_unref(asked);
      }
    }
    // A tick's blocks go on together once it has read them all; a backlog
    // after a stall goes on in pieces of two fragments.
    if (self->held.size() >= 2 * self->blockBytes) self->deliverHeld(false);
  }

  static void onAnswered(pa_stream* s, int, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    self->asking = false;
    // The server drops what its queue has no room for; a gap that follows
    // a queue this full is such a loss.
    const int64_t backlog = self->serverBacklog();
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s);
    if (attr && attr->maxlength != uint32_t(-1)) self->backlogged = backlog > int64_t(attr->maxlength / 2);
  }

  // What the server held and had not sent at its last report, less what
  // has been read since.
  int64_t serverBacklog() const {
    const pa_timing_info* report = pa_stream_get_timing_info(stream);
    if (!report || report->write_index_corrupt || report->read_index_corrupt) return 0;
    return report->write_index - report->read_index;
  }

  // The loop reads on while the answer to this tick's question is out, or
  // more than a server block waits for the socket.
  bool serverHoldsMore() const { return asking || serverBacklog() > serverBlockBytes; }

  std::chrono::microseconds heldLength() const {
    return std::chrono::microseconds(int64_t(held.size() / frameBytes) * 1000000 / sampleRate);
  }

  // By the server's report, whenever one times the held frames; else by
  // the library's latency, which is exact only once all there was is read
  // (it leaves out what waits in the socket); until then, as first read.
  using Reported = std::optional<std::chrono::steady_clock::time_point>;
  void placeHeld(bool caughtUp, Reported reported) {
    if (reported) {
      heldPlayedAt = *reported - heldLength();
    } else if (caughtUp) {
      heldPlayedAt = PulseContext::readPositionTimeLocked(stream) - heldLength();
    }
    // A stream runs without a break, so a block placed later than the one
    // before ends follows audio the server dropped (or a pause of the
    // sink). The times keep the gap for the recording; it is logged.
    if (!reported) {
      handedUntil.reset();
      return;
    }
    if (handedUntil && heldPlayedAt - *handedUntil > kGapAfter && !paused) {
      noteLoss(std::chrono::duration_cast<std::chrono::microseconds>(heldPlayedAt - *handedUntil), backlogged);
      backlogged = false;
    }
    handedUntil = heldPlayedAt + heldLength();
    paused = pa_stream_is_suspended(stream) > 0;
  }

  void noteLoss(std::chrono::microseconds lost, bool overran) {
    lossUnlogged += lost;
    overranUnlogged = overranUnlogged || overran;
    const auto now = std::chrono::steady_clock::now();
    if (lossLoggedAt && now - *lossLoggedAt < kLossLogEvery) return;
    lossLoggedAt = now;
    logLoss();
  }

  // What was lost since the last line; at the latest when the capture closes.
  void logLoss() {
    if (lossUnlogged.count() == 0) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(lossUnlogged).count();
    if (overranUnlogged) {
      monitorLog().error(QStringLiteral("Monitor capture overran: %1 ms of audio lost, the server's queue was full").arg(ms));
    } else {
      monitorLog().notice(QStringLiteral("Monitor stream has a gap of %1 ms").arg(ms));
    }
    lossUnlogged = {};
    overranUnlogged = false;
  }

  // The library's smoothed latency takes a second or more to settle after
  // a start: the first blocks wait for the report asked for at the first
  // read (a tick or so), which times them exactly.
  void deliverHeld(bool caughtUp) {
    if (held.empty() || !delivery || taking) return;
    const Reported reported = timing.readPositionTimeLocked(stream);
    if (!reported && held.size() < untimedBytes) return;
    placeHeld(caughtUp, reported);
    delivery(reinterpret_cast<const float*>(held.data()), held.size() / frameBytes, heldPlayedAt);
    held.clear();
  }

  // A sink that pauses leaves a gap in the times that lost nothing.
  static void onSuspended(pa_stream* s, void* userdata) {
    if (pa_stream_is_suspended(s) > 0) static_cast<Stream*>(userdata)->paused = true;
  }

  static void onState(pa_stream*, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    if (self->connecting) PulseContext::signal(self->loop);
  }
};

QString SinkMonitorCapture::Format::description() const {
  return QStringLiteral("%1 Hz, %2 ch float32").arg(sampleRate).arg(channels);
}

SinkMonitorCapture::SinkMonitorCapture(std::chrono::milliseconds fragment)
    : fragment_(std::max(fragment, std::chrono::milliseconds(1))) {}

SinkMonitorCapture::~SinkMonitorCapture() { close(); }

std::expected<QByteArray, QString> SinkMonitorCapture::findDefaultMonitor() {
  // Woken once a fragment, whatever pace the sink renders at.
  if (!context_) context_ = std::make_unique<PulseContext>("Zoved system audio", fragment_);
  PulseContext::Locker lock(*context_);
  QString error;
  pa_context* context = context_->readyContextLocked(kMonitorTimeout, &error);
  if (!context) return std::unexpected(QStringLiteral("PulseAudio connection failed: %1").arg(error));

  struct SinkQuery {
    PulseLoop* loop;
    QByteArray sink;
    QByteArray monitor;
  } query{context_->loop(), {}, {}};
  const bool answered = context_->waitLocked(
      pa_context_get_server_info(
          context,
          [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* query = static_cast<SinkQuery*>(userdata);
            if (info && info->default_sink_name) query->sink = info->default_sink_name;
            PulseContext::signal(query->loop);
          },
          &query),
      kMonitorTimeout);
  if (!answered || query.sink.isEmpty()) return std::unexpected(QStringLiteral("No default output device"));
  // The monitor's name is the sink's to give; "<sink>.monitor" by convention only.
  const bool described = context_->waitLocked(
      pa_context_get_sink_info_by_name(
          context, query.sink.constData(),
          [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
            auto* query = static_cast<SinkQuery*>(userdata);
            if (eol) {
              PulseContext::signal(query->loop);
              return;
            }
            if (info && info->monitor_source_name) query->monitor = info->monitor_source_name;
          },
          &query),
      kMonitorTimeout);
  if (!described || query.monitor.isEmpty()) {
    return std::unexpected(QStringLiteral("The default output device has no monitor"));
  }
  return query.monitor;
}

std::expected<SinkMonitorCapture::Format, QString> SinkMonitorCapture::readFormat(const QByteArray& source) {
  if (!context_) return std::unexpected(QStringLiteral("Not connected"));
  PulseContext::Locker lock(*context_);
  pa_context* context = context_->readyContextLocked(kMonitorTimeout);
  if (!context) return std::unexpected(QStringLiteral("Not connected"));
  const std::optional<PulseSourceInfo> found = sourceInfoLocked(*context_, context, source, kMonitorTimeout);
  if (!found) return std::unexpected(QStringLiteral("No source named %1").arg(QString::fromUtf8(source)));
  const pa_sample_spec& spec = found->spec;
  if (spec.rate == 0 || spec.channels == 0) return std::unexpected(QStringLiteral("Unsupported source format"));
  return Format{int(spec.rate), int(spec.channels)};
}

std::expected<void, QString> SinkMonitorCapture::open(const QByteArray& source, Format format) {
  if (!context_) return std::unexpected(QStringLiteral("Not connected"));
  if (format.sampleRate <= 0 || format.channels <= 0 || format.channels > int(PA_CHANNELS_MAX)) {
    return std::unexpected(QStringLiteral("Unsupported source format"));
  }
  PulseContext::Locker lock(*context_);
  pa_context* context = context_->readyContextLocked(kMonitorTimeout);
  if (!context) return std::unexpected(QStringLiteral("Not connected"));
  auto stream = std::make_shared<Stream>();
  stream->loop = context_->loop();
  stream->frameBytes = sizeof(float) * std::size_t(format.channels);
  stream->sampleRate = format.sampleRate;
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(format.sampleRate), uint8_t(format.channels)};
  const size_t fragmentBytes = pa_usec_to_bytes(pa_usec_t(fragment_.count()) * PA_USEC_PER_MSEC, &spec);
  stream->blockBytes = fragmentBytes;
  stream->untimedBytes = pa_usec_to_bytes(PA_USEC_PER_SEC, &spec);
  stream->serverBlockBytes = int64_t(pa_usec_to_bytes(kServerFragmentUsec, &spec));
  stream->held.reserve(fragmentBytes * 3);
  // The monitor's own channel map, so the server does not remix: libpulse
  // has no default one for seven or eight channels, and refused a 7.1
  // output's monitor without it.
  pa_channel_map map;
  const std::optional<PulseSourceInfo> found = sourceInfoLocked(*context_, context, source, kMonitorTimeout);
  if (found && found->map.channels == spec.channels) {
    map = found->map;
  } else {
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  }
  stream->stream = pa_stream_new(context, "Zoved meeting system audio", &spec, &map);
  if (!stream->stream) return std::unexpected(QStringLiteral("Record stream failed"));
  stream_ = stream;
  context_->loop()->setBeforeSleep([raw = stream.get()] {
    raw->deliverHeld(true);
    raw->askedThisTick = false;
  });
  context_->loop()->setReadOn([raw = stream.get()] { return raw->serverHoldsMore(); });
  pa_stream_set_state_callback(stream->stream, &Stream::onState, stream.get());
  pa_stream_set_read_callback(stream->stream, &Stream::onRead, stream.get());
  pa_stream_set_suspended_callback(stream->stream, &Stream::onSuspended, stream.get());
  stream->timing.attachLocked(stream->stream);
  pa_buffer_attr attr;
  // The server's longest queue (seconds): what it sends between two of the
  // loop's ticks waits in it and in the socket.
  attr.maxlength = uint32_t(-1);
  // The server is asked for short blocks all the same: a monitor holds back
  // what its sink has not played yet, as long as the latency asked for, and
  // a rebuild would lose that much. Short blocks wait in the socket for the
  // next tick instead.
  attr.fragsize = uint32_t(pa_usec_to_bytes(kServerFragmentUsec, &spec));
  attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
  // Timing updates give every block the time it is played at.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED |
                                                    PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_INTERPOLATE_TIMING);
  if (pa_stream_connect_record(stream->stream, source.constData(), &attr, flags) < 0) {
    return std::unexpected(QStringLiteral("Record stream failed"));
  }
  stream->connecting = true;
  pa_stream* s = stream->stream;
  context_->waitLocked(
      [s] {
        const pa_stream_state_t state = pa_stream_get_state(s);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      kMonitorTimeout);
  stream->connecting = false;
  if (pa_stream_get_state(s) != PA_STREAM_READY) return std::unexpected(QStringLiteral("Record stream failed"));
  return {};
}

std::expected<void, QString> SinkMonitorCapture::setDelivery(Delivery delivery) {
  if (!context_ || !stream_ || !stream_->stream) return std::unexpected(QStringLiteral("No record stream"));
  PulseContext::Locker lock(*context_);
  stream_->delivery = std::move(delivery);
  return {};
}

std::expected<void, int> SinkMonitorCapture::start() {
  if (!context_ || !stream_ || !stream_->stream) return std::unexpected(int(PA_ERR_BADSTATE));
  struct CorkQuery {
    PulseLoop* loop;
    bool success = false;
  } query{context_->loop()};
  PulseContext::Locker lock(*context_);
  const bool answered = context_->waitLocked(
      pa_stream_cork(
          stream_->stream, 0,
          [](pa_stream*, int success, void* userdata) {
            auto* query = static_cast<CorkQuery*>(userdata);
            query->success = success != 0;
            PulseContext::signal(query->loop);
          },
          &query),
      kMonitorTimeout);
  if (answered && query.success) return {};
  const int error = pa_context_errno(pa_stream_get_context(stream_->stream));
  return std::unexpected(error != 0 ? error : int(PA_ERR_UNKNOWN));
}

SinkMonitorCapture::Held SinkMonitorCapture::takeHeld() {
  if (!context_ || !stream_) return {};
  PulseContext::Locker lock(*context_);
  // What waits in the socket for the next tick belongs to it too.
  stream_->taking = true;
  context_->catchUpLocked();
  stream_->taking = false;
  stream_->placeHeld(true, stream_->timing.readPositionTimeLocked(stream_->stream));
  Held held{std::vector<float>(stream_->held.size() / sizeof(float)), stream_->heldPlayedAt};
  if (!held.frames.empty()) std::memcpy(held.frames.data(), stream_->held.data(), held.frames.size() * sizeof(float));
  stream_->held.clear();
  return held;
}

void SinkMonitorCapture::close() {
  if (context_) {
    PulseContext::Locker lock(*context_);
    context_->loop()->setBeforeSleep(nullptr);
    context_->loop()->setReadOn(nullptr);
    if (stream_) stream_->logLoss();
    if (stream_ && stream_->stream) {
      stream_->delivery = nullptr;
      PulseContext::releaseStreamLocked(stream_->stream);
    }
    context_->disconnectLocked();
  }
  // Joins PulseAudio's thread: no delivery runs after this.
  context_.reset();
  stream_.reset();
}
