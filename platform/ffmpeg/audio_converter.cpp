/*
 * Wraps one libswresample context: make() configures and initialises it, convert() feeds it block
 * by block, and the destructor frees it. Use one converter per stream, because filter state
 * carries over between calls.
 */
#include "platform/ffmpeg/audio_converter.h"

#include <climits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

std::unique_ptr<AudioConverter> AudioConverter::make(int sampleRate, int channels) {
  if (sampleRate <= 0 || channels <= 0) return nullptr;
  std::unique_ptr<AudioConverter> converter(new AudioConverter());
  AVChannelLayout inLayout;
  av_channel_layout_default(&inLayout, channels);
  AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_MONO;
  const int made = swr_alloc_set_opts2(&converter->swr_, &outLayout, AV_SAMPLE_FMT_FLT, targetSampleRate, &inLayout,
                                       AV_SAMPLE_FMT_FLT, sampleRate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  // Returning here destroys the half-made converter, whose destructor frees whatever context was
  // allocated.
  if (made < 0 || swr_init(converter->swr_) < 0) return nullptr;
  return converter;
}

AudioConverter::~AudioConverter() { swr_free(&swr_); }

long AudioConverter::convert(const float* input, std::size_t frames, float* output, std::size_t capacity) {
  // libswresample counts in int, so larger sizes are refused before the casts below could wrap.
  if (frames > INT_MAX || capacity > INT_MAX) return -1;
  auto* out = reinterpret_cast<uint8_t*>(output);
  const auto* in = reinterpret_cast<const uint8_t*>(input);
  return swr_convert(swr_, &out, int(capacity), &in, int(frames));
}
