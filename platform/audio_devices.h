#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PulseContext;

// An input device as the microphone choice sees it: one PulseAudio source.
struct AudioInputDevice {
  QString uid;   // the source name; stable across replugging
  QString name;  // the source description
  bool builtIn = false;

  bool operator==(const AudioInputDevice&) const = default;
};

// The machine's input devices, from the PulseAudio server over one
// connection. Queries block for at most a few seconds and answer empty
// when the server is unreachable; they may be called from any thread but
// not from within a PulseAudio callback.
class AudioDevices {
 public:
  AudioDevices();
  ~AudioDevices();

  static AudioDevices& shared();

  // Every source except the monitors of sinks (those are virtual).
  std::vector<AudioInputDevice> inputDevices();
  // The server's default source; none when unset or unreachable.
  std::optional<QString> defaultInputUid();

  // Called on the main thread after sources come, go or change, or the
  // default source changes; a burst of changes may give one call.
  void setOnDevicesChanged(std::function<void()> callback);

 private:
  struct State;
  void ensureConnected();
  PulseContext* connectedContext();
  std::shared_ptr<State> state_;
};
