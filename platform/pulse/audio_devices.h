#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PulseContext;

// A source as the server describes it at the moment of asking.
struct AudioSourceFacts {
  int channels = 0;     // of its sample spec
  bool usable = false;  // linked and in a valid state (running, idle or suspended)
};

// The server's default source and sink at one moment; each none when unset.
struct AudioServerDefaults {
  std::optional<QString> source;
  std::optional<QString> sink;
};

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

  // None when the server cannot be reached or has no source of that name.
  std::optional<AudioSourceFacts> sourceFacts(const QString& name);

  // Asked over a connection made for this call and closed after it, for
  // callers that set up connections of their own right after (a capture):
  // both then meet the server as it is now. None when unreachable.
  static std::optional<AudioServerDefaults> queryServerDefaults();

  // Called on the main thread after sources come, go or change, or the
  // default source changes; a burst of changes may give one call.
  void setOnDevicesChanged(std::function<void()> callback);

 private:
  struct State;
  void ensureConnected();
  PulseContext* connectedContext();
  std::shared_ptr<State> state_;
};
