#pragma once

#include "platform/pulse/pulse_context.h"

#include <QByteArray>

#include <optional>

struct pa_context;

// Mute of output devices (PulseAudio sinks), named by their sink name so
// that the one muted is the one unmuted, whatever the default is by then.
// Calls block the caller for at most a few seconds, on any thread.
class AudioOutput {
 public:
  enum class MuteResult { done, noSuchOutput, failed };

  AudioOutput();
  ~AudioOutput();

  // The default sink's name; none when the server or a default sink cannot
  // be reached.
  std::optional<QByteArray> defaultOutputName();
  // None when the server or that sink cannot be reached.
  std::optional<bool> isOutputMuted(const QByteArray& sink);
  MuteResult setOutputMuted(const QByteArray& sink, bool muted);

  static AudioOutput& shared();

 private:
  PulseContext client_;
};
