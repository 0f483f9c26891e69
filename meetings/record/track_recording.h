#pragma once

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

// A failed opening or start of a track: the domain names the class that
// failed ("TrackFileWriter", "MicTrackRecorder", "SystemAudioTrackRecorder").
struct TrackError {
  QString domain;
  int code = 0;
  QString description;
};

// What a track recorder reports when it stops.
struct TrackResult {
  QString fileURL;  // empty when the recorder never had a writer
  double durationSeconds = 0;
  int64_t bytes = 0;
  // Device rebinds and mode rebuilds (microphone), tap rebuilds (system audio).
  int dropoutCount = 0;
  bool finishedCleanly = false;
};

// One of the two recorders of a meeting, as the session drives it. Both
// tracks share one session start, a reading of Clock::monotonicNow(), so
// sample n of either lies n/16000 s after it. Recorders are owned through
// shared_ptr: stop() keeps its recorder alive across its suspension.
class TrackRecording {
 public:
  virtual ~TrackRecording() = default;

  // The track's file can no longer be written (`diskFull` when for want of
  // space): the recording goes on capturing nothing. Set before start();
  // called once, from the writer's thread.
  std::function<void(bool diskFull)> onWriteStopped;

  // Called once, on the main thread.
  virtual std::expected<void, TrackError> start(QString path, std::chrono::milliseconds sessionStart) = 0;
  virtual QCoro::Task<TrackResult> stop() = 0;
  // When the last block with sound arrived, a Clock::monotonicNow()
  // reading; none without a writer.
  virtual std::optional<std::chrono::milliseconds> lastSoundAt() const = 0;
  // For the quit path: finishes the file within the termination wait.
  virtual void terminateNow() = 0;
  // terminateNow in two steps, so that both tracks finish side by side
  // within one deadline (parking at sleep): the first ends the capture and
  // starts finishing the file, the second waits for it until `deadline` at
  // most. By default the whole of terminateNow happens in the second.
  virtual void beginTerminating() {}
  virtual void awaitTerminated(std::chrono::steady_clock::time_point deadline) {
    (void)deadline;
    terminateNow();
  }
};
