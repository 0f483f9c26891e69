#pragma once

#include "platform/pulse/pulse_context.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

struct pa_stream;

// Playback of other processes: the state of each stream at a glance, and
// between start() and stop() its current peak level, from a peak-detecting
// monitor stream that follows every playback stream (sink input) that does
// not belong to this process. The recording side: other processes' recording
// streams (source outputs) at a glance, and news when they change.
class AudioProcesses {
 public:
  // One recording stream of another process.
  struct RecordingStream {
    uint32_t index = 0;  // the source output
    int64_t pid = 0;     // 0 when the stream does not say
    // The application's canonical identifier: the first of its client's
    // application id, Flatpak app id and executable that the alias table
    // knows, else the first of them that is set; empty when none is.
    QString applicationID;
    bool corked = false;

    // An uncorked stream takes input from its source.
    bool isRunningInput() const { return !corked; }
  };

  // What the server says of a stream, without listening to it.
  struct StreamState {
    uint32_t index = 0;  // the sink input
    int64_t pid = 0;     // 0 when the stream does not say
    QString applicationName;
    bool corked = false;
    bool muted = false;        // the stream or its sink is muted or at zero volume
    bool sinkRunning = false;  // its sink is playing, not idle or suspended

    // Only such a stream can be heard; whether it is silent its level tells.
    bool isPlaying() const { return !corked && !muted && sinkRunning; }
  };

  struct PlaybackStream {
    uint32_t index = 0;  // the sink input
    int64_t pid = 0;     // 0 when the stream does not say
    QString applicationName;
    float peak = 0;  // latest peak, 0...1; 0 while paused or when no level came lately
    bool measured = false;  // a level has arrived since monitoring began
  };

  AudioProcesses();
  ~AudioProcesses();

  // False when the server cannot be reached. Monitors streams that exist
  // now and those that start later, or only the sink inputs `only` names;
  // peaks arrive a moment later. Starting again after the server went away
  // reconnects.
  bool start(std::optional<std::set<uint32_t>> only = std::nullopt);
  void stop();
  bool isMonitoring();

  // One look at the server, opening no monitor stream; none when the
  // server cannot be reached.
  std::optional<std::vector<StreamState>> otherPlaybackState();

  std::vector<PlaybackStream> otherPlayback();
  // True when some other stream's peak is strictly above `threshold`.
  bool isAnyOtherProcessAudible(float threshold);

  // One look at the server's recording streams, ours left out; none when
  // the server cannot be reached. Callable from any thread.
  std::optional<std::vector<RecordingStream>> otherRecordingState();

  // Until stopWatchingRecording(), `onChange` runs whenever a recording
  // stream appears, changes (corks, uncorks, moves) or goes. It runs on
  // PulseAudio's thread with its loop locked, so it must only hand the news
  // on. False when the server cannot be reached; watching again replaces the
  // handler.
  bool watchRecording(std::function<void()> onChange);
  // No call of the handler starts after this returns.
  void stopWatchingRecording();
  bool isWatchingRecording();

  static AudioProcesses& shared();

  struct Monitored;

 private:
  friend struct AudioProcessesCallbacks;

  void stopLocked();
  void forgetLocked(uint32_t sinkInput);

  PulseContext client_;
  // A connection of its own, so the playback monitor's subscription and
  // reconnects never touch it.
  PulseContext recordingClient_;
  pa_context* recordingContext_ = nullptr;  // while watching
  std::function<void()> onRecordingChange_;  // recording loop lock
  std::optional<std::set<uint32_t>> only_;
  pa_context* context_ = nullptr;  // while monitoring
  std::map<uint32_t, std::unique_ptr<Monitored>> streams_;
};
