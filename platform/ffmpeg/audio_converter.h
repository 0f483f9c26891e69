#pragma once

#include <cstddef>
#include <memory>

struct SwrContext;

// Interleaved 32-bit float at one rate and channel count to 16000 Hz mono
// 32-bit float, every channel mixed down. The converter keeps a few samples
// of its filter between blocks, so consecutive blocks join without clicks.
class AudioConverter {
 public:
  static constexpr int targetSampleRate = 16000;

  // None when the format cannot be converted.
  static std::unique_ptr<AudioConverter> make(int sampleRate, int channels);
  ~AudioConverter();
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  // Converts `frames` frames into at most `capacity` samples of `output`;
  // what does not fit waits for the next call. The samples written, or a
  // negative number when the conversion failed.
  long convert(const float* input, std::size_t frames, float* output, std::size_t capacity);

 private:
  AudioConverter() = default;
  SwrContext* swr_ = nullptr;
};
