#pragma once

#include "platform/pulse_context.h"

#include <QByteArray>

#include <optional>

struct pa_context;

// Mute of the default output device (the default PulseAudio sink). Calls
// block the caller for at most a few seconds, on any thread.
class AudioOutput {
 public:
  AudioOutput();
  ~AudioOutput();

  // None when the server or the default sink cannot be reached.
  std::optional<bool> isDefaultOutputMuted();
  // False when the server or the default sink cannot be reached.
  bool setDefaultOutputMuted(bool muted);

  static AudioOutput& shared();

 private:
  std::optional<QByteArray> defaultSinkNameLocked(pa_context* context);

  PulseContext client_;
};
