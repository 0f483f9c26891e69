#include "audio/system_audio_activity_detector.h"

#include "audio/system_audio_recording_permission.h"
#include "platform/pulse/audio_processes.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <set>
#include <thread>

struct SystemAudioActivityDetector::Settings {
  Log logger;
  std::chrono::milliseconds sampleDuration;
  float peakThreshold;
};

namespace {

// How often the levels are read while listening; a new one comes every 10 ms.
constexpr std::chrono::milliseconds pollInterval{5};

// Any failure counts as playing: pausing what plays is the safe side.
bool isOtherProcessAudible(const SystemAudioActivityDetector::Settings& settings) {
  // The listening time bounds the whole answer, setting up included.
  const QDeadlineTimer listening(settings.sampleDuration);
  AudioProcesses processes;  // leaves out our own process
  // The server knows at once which streams play: corked ones, muted ones
  // and those on an idle or suspended sink cannot be heard.
  const auto streams = processes.otherPlaybackState();
  if (!streams) {
    settings.logger.error(QStringLiteral("Failed to read the playback streams"));
    return true;
  }
  std::set<uint32_t> playing;
  for (const auto& stream : *streams) {
    if (stream.isPlaying()) playing.insert(stream.index);
  }
  if (playing.empty()) {
    settings.logger.debug(QStringLiteral("No other stream plays (%1 paused, muted or idle)").arg(streams->size()));
    return false;
  }
  // A playing stream may still carry silence; its levels tell, for as long
  // as the listening time allows. The first level above the threshold ends it.
  if (!processes.start(playing)) {
    settings.logger.error(QStringLiteral("Failed to create process tap"));
    return true;
  }
  float peak = 0;
  std::set<uint32_t> heard;
  while (true) {
    for (const auto& stream : processes.otherPlayback()) {
      if (!playing.contains(stream.index) || !stream.measured) continue;
      heard.insert(stream.index);
      peak = std::max(peak, stream.peak);
    }
    if (peak > settings.peakThreshold || listening.hasExpired()) break;
    std::this_thread::sleep_for(pollInterval);
  }
  processes.stop();
  settings.logger.debug(QStringLiteral("Sampled system audio peak=%1 from %2 of %3 playing streams")
                            .arg(static_cast<double>(peak), 0, 'f', 6)
                            .arg(heard.size())
                            .arg(playing.size()));
  if (peak > settings.peakThreshold) return true;
  // A stream the server says plays but that gave no level in time may be
  // loud: count it as playing.
  return heard.size() < playing.size();
}

}  // namespace

SystemAudioActivityDetector::SystemAudioActivityDetector(std::chrono::milliseconds sampleDuration, float peakThreshold)
    : queue_(std::make_unique<SerialQueue>(QStringLiteral("zoved.audio-activity"))),
      settings_(std::make_shared<const Settings>(
          Settings{Log(QStringLiteral("audio-activity")), sampleDuration, peakThreshold})) {}

SystemAudioActivityDetector::~SystemAudioActivityDetector() {
  // Questions still queued then answer true without listening.
  settings_.reset();
  queue_.reset();
}

void SystemAudioActivityDetector::isOtherAudioPlaying(std::function<void(bool)> completion) {
  if (!SystemAudioRecordingPermission::shared().isAuthorized()) {
    settings_->logger.info(QStringLiteral("No system-audio permission — assuming audio is playing"));
    completion(true);
    return;
  }
  queue_->async([weak = std::weak_ptr<const Settings>(settings_), completion = std::move(completion)] {
    const auto settings = weak.lock();
    if (!settings) {
      completion(true);
      return;
    }
    completion(isOtherProcessAudible(*settings));
  });
}
