/*
 * Plays generated sine tones through a PulseAudio playback stream. The constructor connects the
 * stream and waits for the outcome, and play() then writes a whole tone and waits until it has
 * drained. Calls on the stream are made with the client's lock held. Check isReady() before
 * play(), since a failed connection may leave no stream.
 */
#include "tests/support/tone_player.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

TonePlayer::TonePlayer(QByteArray sink) : client_("Zoved test player") {
  PulseContext::Locker lock(client_);
  pa_context* context = client_.readyContextLocked();
  if (!context) return;
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(rate), 1};
  stream_ = pa_stream_new(context, "tone", &spec, nullptr);
  if (!stream_) return;
  pa_stream_set_state_callback(
      stream_, [](pa_stream*, void* loop) { PulseContext::signal(static_cast<PulseLoop*>(loop)); }, client_.loop());
  pa_buffer_attr attr;
  // The value -1 leaves these sizes to the server. Only the target length is set: 20 ms of mono
  // floats at 48 kHz, 3840 bytes.
  attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = uint32_t(-1);
  attr.tlength = uint32_t(pa_usec_to_bytes(20000, &spec));
  if (pa_stream_connect_playback(stream_, sink.isEmpty() ? nullptr : sink.constData(), &attr,
                                 PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
    return;
  }
  ready_ = client_.waitLocked([this] {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    // Failure ends the wait too, so the state is checked once more afterwards to tell the two
    // apart.
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  }) && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

TonePlayer::~TonePlayer() {
  PulseContext::Locker lock(client_);
  PulseContext::releaseStreamLocked(stream_);
}

bool TonePlayer::play(double seconds, double frequency) {
  std::vector<float> tone(std::size_t(seconds * rate));
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = float(0.5 * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
  }
  PulseContext::Locker lock(client_);
  if (pa_stream_write(stream_, tone.data(), tone.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
    return false;
  }
  // The limit grows with the tone: half a second of sound gets 10500 ms.
  return client_.waitLocked(pa_stream_drain(stream_, nullptr, nullptr),
                            std::chrono::milliseconds(int64_t(seconds * 1000) + 10000));
}
