/*
 * Follows the playback and recording streams of other processes over two separate PulseAudio
 * connections. start() subscribes to sink input events and then lists the existing ones; the list
 * and the later events both end in onSinkInput, which keeps an entry per stream and asks for its
 * sink. The sink's answer opens a peak-detecting record stream, whose levels onPeakData stores in
 * the entry. otherPlayback() reads those entries under the loop lock that the callbacks run with.
 * The two state queries instead fill a local structure while the caller waits, and the recording
 * watch only passes on that something changed.
 */
#include "platform/pulse/audio_processes.h"

#include "platform/apps/application_identity.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/volume.h>
#include <pulse/timeval.h>
#include <pulse/thread-mainloop.h>

#include <unistd.h>

#include <QStringList>

#include <cmath>
#include <cstring>
#include <utility>

namespace {

const Log& audioProcessesLog() {
  static const Log logger(QStringLiteral("audio-activity"));
  return logger;
}

// Peak values per second of each monitor stream: the first comes 10 ms
// after the stream plays, and a listener that asks for 120 ms hears a dozen.
constexpr uint32_t peakRate = 100;
// A level older than this no longer counts: the stream or its sink went quiet.
constexpr pa_usec_t peakMaxAge = 500 * PA_USEC_PER_MSEC;

// Text that is not a number gives 0, like a missing property. 0 is never our own pid, so such a
// stream counts as another process's.
int64_t processIdOf(const pa_proplist* properties) {
  const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  return text ? QByteArray(text).toLongLong() : 0;
}

// Falls back to the stream's own name when its client gives no application name.
QString applicationNameOf(const pa_sink_input_info& info) {
  const char* name = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME);
  return QString::fromUtf8(name ? name : info.name);
}

struct SinkState {
  bool running = false;
  bool muted = false;
};

// Sinks and streams come from two separate lists, so they are collected here and joined by sink
// index once both are complete.
struct StateQuery {
  std::map<uint32_t, SinkState> sinks;
  std::vector<std::pair<AudioProcesses::StreamState, uint32_t>> streams;  // with its sink
};

void onSinkState(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  // A list callback runs once per item, then once more without one: eol is positive at the end and
  // negative on failure.
  if (eol != 0 || !info) return;
  auto* query = static_cast<StateQuery*>(userdata);
  // pa_cvolume_is_muted is true only when every channel is at zero, so a sink with one audible
  // channel is not muted.
  query->sinks[info->index] = {info->state == PA_SINK_RUNNING, info->mute != 0 || pa_cvolume_is_muted(&info->volume)};
}

void onSinkInputState(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
  if (eol != 0 || !info) return;
  const int64_t pid = processIdOf(info->proplist);
  if (pid == getpid()) return;
  AudioProcesses::StreamState stream;
  stream.index = info->index;
  stream.pid = pid;
  stream.applicationName = applicationNameOf(*info);
  stream.corked = info->corked != 0;
  // Without has_volume the volume field means nothing, so only the mute flag counts then.
  stream.muted = info->mute != 0 || (info->has_volume && pa_cvolume_is_muted(&info->volume));
  static_cast<StateQuery*>(userdata)->streams.emplace_back(stream, info->sink);
}

// The Flatpak portal's name for the sandboxed application; libpulse has no
// constant for it.
constexpr const char* portalAppIdProperty = "pipewire.access.portal.app_id";

QString recordingApplicationIDOf(const pa_proplist* properties) {
  QStringList names;
  for (const char* key : {PA_PROP_APPLICATION_ID, portalAppIdProperty, PA_PROP_APPLICATION_PROCESS_BINARY}) {
    const char* value = pa_proplist_gets(properties, key);
    const QString name = value ? QString::fromUtf8(value).trimmed() : QString();
    if (!name.isEmpty()) names.append(name);
  }
  // The names are gathered first and looked up afterwards, so a known executable wins over an
  // application id that the table does not know. Returning at the first name set would lose that
  // match.
  for (const QString& name : names) {
    if (auto canonical = ApplicationIdentity::alias(name)) return *canonical;
  }
  return names.isEmpty() ? QString() : names.first();
}

void onSourceOutputState(pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
  if (eol != 0 || !info) return;
  const int64_t pid = processIdOf(info->proplist);
  if (pid == getpid()) return;
  AudioProcesses::RecordingStream stream;
  stream.index = info->index;
  stream.pid = pid;
  stream.applicationID = recordingApplicationIDOf(info->proplist);
  stream.corked = info->corked != 0;
  static_cast<std::vector<AudioProcesses::RecordingStream>*>(userdata)->push_back(stream);
}

// The event type is not looked at, so new, changed and removed streams are all news. userdata is
// the address of the handler member, not a copy: a handler replaced under the loop lock takes
// effect without a new subscription.
void onRecordingSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) return;
  auto* onChange = static_cast<std::function<void()>*>(userdata);
  if (*onChange) (*onChange)();
}

}  // namespace

// One followed sink input. The sink query and the read callback hold this object's address, so
// forgetLocked() and stopLocked() close the stream before they destroy it.
struct AudioProcesses::Monitored {
  uint32_t index = PA_INVALID_INDEX;
  int64_t pid = 0;
  QString applicationName;
  bool corked = false;
  uint32_t sink = PA_INVALID_INDEX;
  pa_stream* stream = nullptr;
  // Set from the request until the end of its answer, so that further events meanwhile do not send
  // a second query.
  pa_operation* pendingSinkQuery = nullptr;
  float peak = 0;
  // 0 until a level has arrived on the current monitor stream.
  pa_usec_t peakAt = 0;

  // Cancelling comes first: an answer arriving later would open a stream for an entry that may be
  // gone or on another sink. The level is reset so that one from the old sink does not count for
  // the new one.
  void closeStream() {
    if (pendingSinkQuery) {
      pa_operation_cancel(pendingSinkQuery);
      pa_operation_unref(pendingSinkQuery);
      pendingSinkQuery = nullptr;
    }
    PulseContext::releaseStreamLocked(stream);
    peak = 0;
    peakAt = 0;
  }
};

// libpulse callbacks; all run on the loop thread with the loop lock held.
struct AudioProcessesCallbacks {
  static void onPeakData(pa_stream* stream, size_t, void* userdata) {
    auto* monitored = static_cast<AudioProcesses::Monitored*>(userdata);
    const void* data = nullptr;
    size_t bytes = 0;
    // Takes everything that waits, so that after a backlog the newest peak remains. An empty
    // buffer (0 bytes) ends the loop and must not be dropped; a hole (null data with a size) is
    // skipped but does need its drop.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      if (data && bytes >= sizeof(float)) {
        float latest = 0;
        // Only the last value of the fragment counts: of 12 bytes, three peaks, the one at offset
        // 8 is read. It is copied out because the byte pointer promises no alignment for a float.
        std::memcpy(&latest, static_cast<const char*>(data) + bytes - sizeof(float), sizeof(float));
        // The sign does not matter for a level, and a value that is not finite counts as silence.
        monitored->peak = std::isfinite(latest) ? std::fabs(latest) : 0.0f;
        monitored->peakAt = pa_rtclock_now();
      }
      pa_stream_drop(stream);
    }
  }

  static void onSinkForStream(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
    auto* monitored = static_cast<AudioProcesses::Monitored*>(userdata);
    // Comes after the sink itself, or alone when the query failed. In the second case the entry
    // stays without a stream, and the next event for the sink input asks again.
    if (eol != 0 || !info) {
      if (monitored->pendingSinkQuery) {
        pa_operation_unref(monitored->pendingSinkQuery);
        monitored->pendingSinkQuery = nullptr;
      }
      return;
    }
    if (monitored->stream) return;
    // With peak detection the server reduces the audio to this rate by keeping maxima, so one mono
    // sample stands for the peak of 10 ms.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, peakRate, 1};
    pa_stream* stream = pa_stream_new(context, "Zoved peak detect", &spec, nullptr);
    if (!stream) return;
    // Must come before connecting. It narrows the sink's monitor to this one sink input; without
    // it the level would be that of everything the sink plays.
    if (pa_stream_set_monitor_stream(stream, monitored->index) < 0) {
      pa_stream_unref(stream);
      return;
    }
    pa_stream_set_read_callback(stream, onPeakData, monitored);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // A fragment of a single value, so each peak is sent as soon as it exists instead of being
    // gathered into larger blocks.
    attr.fragsize = sizeof(float);
    // The server accepts a source's index, written as decimal text, in place of its name.
    const QByteArray source = QByteArray::number(info->monitor_source);
    // The stream must stay on the monitor of this sink; when the playback moves, onSinkInput
    // closes it and opens another. Listening must not keep an idle sink from being suspended
    // either.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(stream, source.constData(), &attr, flags) < 0) {
      audioProcessesLog().error(QStringLiteral("Failed to monitor playback stream %1").arg(monitored->index));
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_unref(stream);
      return;
    }
    // Set only once connecting was accepted, so that after a failure a later event finds no stream
    // and tries again.
    monitored->stream = stream;
  }

  // Answers both the initial list and the query after each event, so it may see the same stream
  // many times and must only update what it already has.
  static void onSinkInput(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata) {
    if (eol != 0 || !info) return;
    auto* self = static_cast<AudioProcesses*>(userdata);
    const int64_t pid = processIdOf(info->proplist);
    // An entry made earlier goes too, for instance when only_ has been narrowed since.
    if (pid == getpid() || (self->only_ && !self->only_->contains(info->index))) {
      self->forgetLocked(info->index);
      return;
    }
    auto& slot = self->streams_[info->index];
    if (!slot) {
      slot = std::make_unique<AudioProcesses::Monitored>();
      slot->index = info->index;
    }
    AudioProcesses::Monitored& monitored = *slot;
    monitored.pid = pid;
    monitored.applicationName = applicationNameOf(*info);
    monitored.corked = info->corked != 0;
    // A new entry has an invalid sink and passes here as well, with nothing open yet.
    if (monitored.sink != info->sink) monitored.closeStream();  // moved to another sink
    monitored.sink = info->sink;
    // A change of volume or corking arrives here too and keeps the running monitor.
    if (!monitored.stream && !monitored.pendingSinkQuery) {
      monitored.pendingSinkQuery = pa_context_get_sink_info_by_index(context, info->sink, onSinkForStream, &monitored);
    }
  }

  static void onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                             void* userdata) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    auto* self = static_cast<AudioProcesses*>(userdata);
    // A removed stream can no longer be queried, so its entry is dropped by index alone.
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->forgetLocked(index);
      return;
    }
    // Nobody waits for it; disconnecting the context cancels it.
    if (pa_operation* op = pa_context_get_sink_input_info(context, index, onSinkInput, self)) pa_operation_unref(op);
  }
};

AudioProcesses::AudioProcesses() : client_("Zoved"), recordingClient_("Zoved") {}

AudioProcesses::~AudioProcesses() {
  stop();
  stopWatchingRecording();
}

AudioProcesses& AudioProcesses::shared() { return SharedInstances::get<AudioProcesses>(); }

bool AudioProcesses::start(std::optional<std::set<uint32_t>> only) {
  PulseContext::Locker lock(client_);
  // Set before the listing, because onSinkInput filters by it.
  only_ = std::move(only);
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
  stopLocked();  // the server went away since: start over
  pa_context* context = client_.readyContextLocked();
  if (!context) return false;
  pa_context_set_subscribe_callback(context, AudioProcessesCallbacks::onSubscription, this);
  // Subscribing comes before listing: a stream that starts in between is then reported by an
  // event, while the other order could miss it. One that shows up in both reaches the same entry.
  if (!client_.waitLocked(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)) ||
      !client_.waitLocked(
          pa_context_get_sink_input_info_list(context, AudioProcessesCallbacks::onSinkInput, this))) {
    audioProcessesLog().error(QStringLiteral("Failed to list playback streams"));
    streams_.clear();
    client_.disconnectLocked();
    return false;
  }
  // Set last, so a failed start leaves the object not monitoring.
  context_ = context;
  return true;
}

void AudioProcesses::stop() {
  PulseContext::Locker lock(client_);
  stopLocked();
}

// The caller holds the loop lock. The monitor streams belong to the context, so they are closed
// before it is disconnected.
void AudioProcesses::stopLocked() {
  if (!context_) return;
  for (auto& [index, monitored] : streams_) monitored->closeStream();
  streams_.clear();
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  client_.disconnectLocked();
  context_ = nullptr;
}

bool AudioProcesses::isMonitoring() {
  PulseContext::Locker lock(client_);
  // Stays true after the server went away, until start() or stop() is called.
  return context_ != nullptr;
}

void AudioProcesses::forgetLocked(uint32_t sinkInput) {
  auto found = streams_.find(sinkInput);
  // Usual for our own streams and those outside only_, which never got an entry.
  if (found == streams_.end()) return;
  found->second->closeStream();
  streams_.erase(found);
}

std::optional<std::vector<AudioProcesses::StreamState>> AudioProcesses::otherPlaybackState() {
  PulseContext::Locker lock(client_);
  // The monitoring connection when there is one, so that it is not dropped.
  pa_context* context = context_ ? context_ : client_.readyContextLocked();
  // A monitoring connection that was lost gives none here; only start() replaces it.
  if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) return std::nullopt;
  StateQuery query;
  // Both requests go out at once; the server answers them in order.
  pa_operation* sinks = pa_context_get_sink_info_list(context, onSinkState, &query);
  pa_operation* inputs = pa_context_get_sink_input_info_list(context, onSinkInputState, &query);
  // The result is kept instead of returning at once: the second request also writes to the local
  // query and has to be waited for first.
  const bool sinksDone = client_.waitLocked(sinks);
  if (!client_.waitLocked(inputs) || !sinksDone) {
    audioProcessesLog().error(QStringLiteral("Failed to list playback streams"));
    return std::nullopt;
  }
  std::vector<StreamState> result;
  result.reserve(query.streams.size());
  for (auto& [stream, sink] : query.streams) {
    const auto found = query.sinks.find(sink);
    // A stream whose sink is not in the list keeps sinkRunning false, so it does not count as
    // playing.
    if (found != query.sinks.end()) {
      stream.sinkRunning = found->second.running;
      stream.muted = stream.muted || found->second.muted;
    }
    result.push_back(stream);
  }
  return result;
}

// Asks the server nothing: it reports what the callbacks stored, and is empty while not
// monitoring.
std::vector<AudioProcesses::PlaybackStream> AudioProcesses::otherPlayback() {
  PulseContext::Locker lock(client_);
  std::vector<PlaybackStream> result;
  // Read after the lock is taken, so no peakAt can be later than it; the unsigned difference below
  // would otherwise wrap to a huge age.
  const pa_usec_t now = pa_rtclock_now();
  for (const auto& [index, monitored] : streams_) {
    // A level from 400 ms ago still counts, one from 600 ms ago does not.
    const bool fresh = monitored->peakAt != 0 && now - monitored->peakAt <= peakMaxAge;
    // Corking silences the stream at once, without waiting for its last level to age.
    const float peak = monitored->corked || !fresh ? 0.0f : monitored->peak;
    result.push_back({index, monitored->pid, monitored->applicationName, peak, monitored->peakAt != 0});
  }
  return result;
}

bool AudioProcesses::isAnyOtherProcessAudible(float threshold) {
  for (const PlaybackStream& stream : otherPlayback()) {
    // With a threshold of 0, a stream at peak 0 is not audible.
    if (stream.peak > threshold) return true;
  }
  return false;
}

std::optional<std::vector<AudioProcesses::RecordingStream>> AudioProcesses::otherRecordingState() {
  PulseContext::Locker lock(recordingClient_);
  // The watching connection when there is one, so that it is not dropped.
  pa_context* context = recordingContext_ ? recordingContext_ : recordingClient_.readyContextLocked();
  if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) return std::nullopt;
  std::vector<RecordingStream> streams;
  if (!recordingClient_.waitLocked(pa_context_get_source_output_info_list(context, onSourceOutputState, &streams))) {
    audioProcessesLog().error(QStringLiteral("Failed to list recording streams"));
    return std::nullopt;
  }
  return streams;
}

bool AudioProcesses::watchRecording(std::function<void()> onChange) {
  PulseContext::Locker lock(recordingClient_);
  // Replaced before the connection is checked: a live subscription reads this member at each
  // event, so nothing else is needed then.
  onRecordingChange_ = std::move(onChange);
  if (recordingContext_ && pa_context_get_state(recordingContext_) == PA_CONTEXT_READY) return true;
  if (recordingContext_) {  // the server went away since: start over
    pa_context_set_subscribe_callback(recordingContext_, nullptr, nullptr);
    recordingClient_.disconnectLocked();
    recordingContext_ = nullptr;
  }
  pa_context* context = recordingClient_.readyContextLocked();
  if (!context) {
    // Cleared on failure, which also releases whatever the handler captured.
    onRecordingChange_ = nullptr;
    return false;
  }
  // Installed before subscribing, so that the first event already finds it.
  pa_context_set_subscribe_callback(context, onRecordingSubscription, &onRecordingChange_);
  if (!recordingClient_.waitLocked(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, nullptr, nullptr))) {
    audioProcessesLog().error(QStringLiteral("Failed to follow recording streams"));
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    recordingClient_.disconnectLocked();
    onRecordingChange_ = nullptr;
    return false;
  }
  recordingContext_ = context;
  return true;
}

void AudioProcesses::stopWatchingRecording() {
  // The handler runs with this lock held, so taking it waits for a call in progress.
  PulseContext::Locker lock(recordingClient_);
  onRecordingChange_ = nullptr;
  if (!recordingContext_) return;
  pa_context_set_subscribe_callback(recordingContext_, nullptr, nullptr);
  recordingClient_.disconnectLocked();
  recordingContext_ = nullptr;
}

bool AudioProcesses::isWatchingRecording() {
  PulseContext::Locker lock(recordingClient_);
  // As with isMonitoring(), a lost server does not make this false by itself.
  return recordingContext_ != nullptr;
}
