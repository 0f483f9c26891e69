#include "audio/system_audio_activity_detector.h"

#include "audio/system_audio_recording_permission.h"
#include "platform/audio_processes.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <thread>

struct SystemAudioActivityDetector::Settings {
  Log logger;
  std::chrono::milliseconds sampleDuration;
  float peakThreshold;
};

namespace {

// How often the peaks are read while listening; a new one comes every 40 ms.
constexpr std::chrono::milliseconds pollInterval{10};

// Any failure counts as playing (1.0): pausing what plays is the safe side.
float measurePeakExcludingSelf(const SystemAudioActivityDetector::Settings& settings) {
  AudioProcesses processes;  // leaves out our own process
  if (!processes.start()) {
    settings.logger.error(QStringLiteral("Failed to create process tap"));
    return 1.0f;
  }
  // A monitor stream needs a moment before its first level; listen from
  // when every playing stream has been heard, or at most two seconds on
  // (a loaded sound server can take that long to deliver a first level).
  const QDeadlineTimer settling(std::chrono::seconds(2));
  while (!settling.hasExpired()) {
    const auto streams = processes.otherPlayback();
    if (std::all_of(streams.begin(), streams.end(), [](const auto& s) { return s.measured; })) break;
    std::this_thread::sleep_for(pollInterval);
  }
  float peak = 0;
  const QDeadlineTimer listening(settings.sampleDuration);
  do {
    for (const auto& stream : processes.otherPlayback()) peak = std::max(peak, stream.peak);
    std::this_thread::sleep_for(pollInterval);
  } while (!listening.hasExpired());
  for (const auto& stream : processes.otherPlayback()) peak = std::max(peak, stream.peak);
  processes.stop();
  settings.logger.debug(QStringLiteral("Sampled system audio peak=%1").arg(static_cast<double>(peak), 0, 'f', 6));
  return peak;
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
    completion(measurePeakExcludingSelf(*settings) > settings->peakThreshold);
  });
}
