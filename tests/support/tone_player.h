#pragma once

#include "platform/pulse/pulse_context.h"

#include <QByteArray>

struct pa_stream;

// A stream of this process that plays into a sink (the default output
// unless named) with a small buffer, as a call application does: heard a
// few milliseconds after it is written.
class TonePlayer {
 public:
  static constexpr int rate = 48000;

  explicit TonePlayer(QByteArray sink = {});
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  bool isReady() const { return ready_; }
  // Plays a sine tone to its end.
  bool play(double seconds, double frequency);

 private:
  PulseContext client_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
};
