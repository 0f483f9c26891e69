/*
 * Turns the recording streams of other processes into per-application microphone events. News of a
 * change is queued from PulseAudio's thread to the main thread, where a scan maps each stream
 * index to a watched bundle ID, folds an application's streams into one flag, compares that with
 * the last reported flag and calls onChange for the differences. Scans do nothing until start has
 * succeeded, and stop clears both maps, so the next start begins from nothing. The static
 * currentMeetingApp shares only the stream listing with this path.
 */
#include "meetings/record/meeting_app_detector.h"

#include "core/diagnostics_log.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/pulse/audio_devices.h"
#include "platform/pulse/audio_processes.h"

#include <set>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

const Log& meetDetectLog() {
  static const Log logger(QStringLiteral("meet.detect"));
  return logger;
}

std::vector<AudioProcesses::RecordingStream> detectorStreams(AudioProcesses& processes) {
  // An unreadable server counts as no streams: every remembered one drops.
  return processes.otherRecordingState().value_or(std::vector<AudioProcesses::RecordingStream>{});
}

}  // namespace

MeetingAppDetector::MeetingAppDetector(QList<DetectionApp> watching)
    : MeetingAppDetector(std::move(watching), AudioProcesses::shared()) {}

MeetingAppDetector::MeetingAppDetector(QList<DetectionApp> watching, AudioProcesses& processes)
    : watchedApps_(std::move(watching)), processes_(processes) {}

MeetingAppDetector::~MeetingAppDetector() { stop(); }

void MeetingAppDetector::start() {
  if (isRunning_ || watchedApps_.isEmpty()) return;
  isRunning_ = true;
  const std::weak_ptr<int> alive = alive_;
  const bool watching = processes_.watchRecording([alive, this] {
    // PulseAudio's thread: only hand the news to the main thread.
    MainQueue::async([alive, this] {
      // The weak pointer is tried here, on the main thread, so a block still queued when the
      // detector goes never touches it.
      if (alive.lock()) streamsChanged();
    });
  });
  if (!watching) {
    // The stream events stand in for the device list; libpulse gives no status here.
    meetDetectLog().error(QStringLiteral("meet detect: device-list listener failed (%1)").arg(-1));
    DiagnosticsLog::event(QStringLiteral("MEET_DETECT_UNAVAILABLE reason=device_list"), DiagnosticsLog::Level::warn);
    isRunning_ = false;
    return;
  }
  scan();
  const auto devices = AudioDevices::shared().inputDevices().size();
  meetDetectLog().info(QStringLiteral("meet detect started, watching %1 apps on %2 input devices")
                           .arg(watchedApps_.size())
                           .arg(devices));
  DiagnosticsLog::event(QStringLiteral("MEET_DETECT_START apps=%1 devices=%2 processes=%3")
                            .arg(watchedApps_.size())
                            .arg(devices)
                            .arg(appIDs_.size()));
}

void MeetingAppDetector::stop() {
  if (!isRunning_) return;
  isRunning_ = false;
  processes_.stopWatchingRecording();
  followUp_.reset();
  // No closing event is sent: an application using the microphone at the stop is simply reported
  // again after the next start.
  appIDs_.clear();
  lastState_.clear();
}

void MeetingAppDetector::poll() { scan(); }

void MeetingAppDetector::streamsChanged() {
  if (!isRunning_) return;
  scan();
  // A burst of changes gives one scan each but a single trailing scan.
  followUp_ = Clock::shared().after(1s, [this] { scan(); });
}

void MeetingAppDetector::scan() {
  if (!isRunning_) return;
  const auto streams = detectorStreams(processes_);
  // The map points into `streams`, which therefore has to stay alive and unchanged for the whole
  // scan.
  std::map<uint32_t, const AudioProcesses::RecordingStream*> present;
  for (const auto& stream : streams) present.emplace(stream.index, &stream);
  // Vanished streams must go before the flags are built: afterwards every key of appIDs_ is also
  // in `present`, so `present.at` below cannot throw.
  std::erase_if(appIDs_, [&](const auto& entry) { return !present.contains(entry.first); });

  const std::optional<QString> own = Bundle::main().bundleIdentifier();
  for (const auto& [index, stream] : present) {
    // A recognised stream keeps its application for as long as its index lives; an unrecognised
    // one is tried again on each scan.
    if (appIDs_.contains(index)) continue;
    const QString& id = stream->applicationID;
    if (id.isEmpty() || (own && id == *own)) continue;
    if (auto app = MeetDetectionPolicy::recognisedApp(id, watchedApps_)) appIDs_.emplace(index, app->bundleID);
  }

  std::map<QString, bool> current;
  for (const auto& [index, bundleID] : appIDs_) {
    // The lookup creates a false entry, so an application whose streams are all corked is still
    // present, unlike one with no stream. One running stream among several is enough for true.
    bool& using_ = current[bundleID];
    if (!using_) using_ = present.at(index)->isRunningInput();
  }

  std::vector<MeetAppMicEvent> events;
  // Every stream of an application gone (it quit or crashed): its use ends,
  // and it starts afresh the next time it appears.
  for (auto it = lastState_.begin(); it != lastState_.end();) {
    if (current.contains(it->first)) {
      ++it;
      continue;
    }
    if (it->second) events.push_back({it->first, false});
    it = lastState_.erase(it);
  }
  for (const auto& [bundleID, using_] : current) {
    const auto previous = lastState_.find(bundleID);
    if (previous != lastState_.end() && previous->second == using_) continue;
    const bool hadValue = previous != lastState_.end();
    lastState_[bundleID] = using_;
    // A first sighting without use is remembered but not reported. A stream that appears corked,
    // runs, then corks again gives nothing, true, false.
    if (using_ || hadValue) events.push_back({bundleID, using_});
  }

  const std::weak_ptr<int> alive = alive_;
  for (const auto& event : events) {
    // lastState_ is already up to date, so a handler that polls does not get the same change
    // twice. `alive` and `events` are locals, and the check comes before onChange is looked at, as
    // the previous call may have destroyed this object.
    if (!alive.lock() || !onChange) return;  // the handler may stop or drop us
    onChange(event);
  }
}

std::optional<DetectionApp> MeetingAppDetector::currentMeetingApp(const QList<DetectionApp>& among,
                                                                  const std::optional<QString>& ownBundleID) {
  if (among.isEmpty()) return std::nullopt;
  return currentMeetingApp(among, ownBundleID, AudioProcesses::shared());
}

std::optional<DetectionApp> MeetingAppDetector::currentMeetingApp(const QList<DetectionApp>& among,
                                                                  const std::optional<QString>& ownBundleID,
                                                                  AudioProcesses& processes) {
  if (among.isEmpty()) return std::nullopt;
  QList<MeetProcessMicUse> uses;
  for (const auto& stream : detectorStreams(processes)) {
    if (stream.applicationID.isEmpty()) continue;
    uses.append({stream.applicationID, stream.isRunningInput()});
  }
  return MeetDetectionPolicy::firstAppHoldingMicrophone(uses, among, ownBundleID);
}
