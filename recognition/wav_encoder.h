#pragma once

#include <QByteArray>

#include <vector>

// 16-bit PCM mono WAV: a canonical 44-byte header and the samples.
namespace WAVEncoder {
QByteArray encode(const std::vector<float>& samples, int sampleRate = 16000);
}
