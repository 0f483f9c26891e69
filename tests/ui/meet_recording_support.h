#pragma once

#include "meetings/record/aac_file_encoder.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

// A recording as the recorder writes it, in the home folder: fragmented AAC
// of a 440 Hz tone.
inline QString writeRecording(const QString& name, double seconds) {
  const QString path = QDir::home().filePath(name);
  QFile::remove(path);
  auto encoder = AacFileEncoder::open({.path = path, .bitrateKbps = 64, .fragmentSeconds = 0.5});
  EXPECT_TRUE(encoder.has_value());
  if (!encoder) return path;
  std::vector<float> tone(size_t(std::llround(seconds * AacFileEncoder::sampleRate)));
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = float(0.3 * std::sin(2 * std::numbers::pi * 440 * double(i) / AacFileEncoder::sampleRate));
  }
  (*encoder)->write(tone);
  EXPECT_TRUE((*encoder)->finish());
  return path;
}
