/*
 * Writes the header field by field in little-endian order, then each sample clamped to -1..1 and
 * scaled to 16 bits.
 */
#include "recognition/wav_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace WAVEncoder {

namespace {

void put32(QByteArray& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put16(QByteArray& out, std::uint16_t v) {
  out.append(static_cast<char>(v & 0xFF));
  out.append(static_cast<char>((v >> 8) & 0xFF));
}

}  // namespace

QByteArray encode(const std::vector<float>& samples, int sampleRate) {
  const auto n = static_cast<std::uint32_t>(samples.size());
  QByteArray out;
  out.reserve(static_cast<qsizetype>(44 + 2ULL * samples.size()));
  out.append("RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 16000 samples make 32000 data bytes, 32036 here
  // and 32044 in total.
  put32(out, 36 + 2 * n);
  out.append("WAVE", 4);
  out.append("fmt ", 4);
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<std::uint32_t>(sampleRate));
  // Bytes per second: 16000 samples of 2 bytes are 32000.
  put32(out, static_cast<std::uint32_t>(sampleRate) * 2);
  put16(out, 2);
  put16(out, 16);
  out.append("data", 4);
  put32(out, 2 * n);
  for (float x : samples) {
    // NaN reads as full scale, as min(1, NaN) does.
    const float upper = std::isnan(x) ? 1.0F : std::min(1.0F, x);
    const float clamped = std::max(-1.0F, upper);
    // Rounds toward zero: 0.5 gives 16383 and -1 gives -32767, so -32768 does not occur.
    const auto value = static_cast<std::int16_t>(std::trunc(clamped * 32767.0F));
    put16(out, static_cast<std::uint16_t>(value));
  }
  return out;
}

}  // namespace WAVEncoder
