#pragma once

#include "zoved_test_paths.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

// Shared data of the recognition tests: whisper.cpp's test models and the
// jfk.wav recording in ../shared.
namespace RecognitionTestData {

inline QString sharedPath(const QString& relative) { return QStringLiteral(ZOVED_SHARED_DIR "/") + relative; }
inline QString tinyEnModel() { return sharedPath(QStringLiteral("models/for-tests-ggml-tiny.en.bin")); }
inline QString tinyModel() { return sharedPath(QStringLiteral("models/for-tests-ggml-tiny.bin")); }
inline QString vadModel() { return sharedPath(QStringLiteral("models/for-tests-silero-v6.2.0-ggml.bin")); }

// The samples of a 16-bit PCM mono WAV file as floats in [-1, 1).
inline std::vector<float> readWav(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  qsizetype pos = 12;
  while (pos + 8 <= bytes.size()) {
    const QByteArray id = bytes.mid(pos, 4);
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.constData() + pos + 4, 4);
    if (id == "data") {
      std::vector<float> out;
      const qsizetype n = std::min<qsizetype>(size, bytes.size() - pos - 8) / 2;
      out.reserve(static_cast<std::size_t>(n));
      for (qsizetype i = 0; i < n; ++i) {
        std::int16_t s = 0;
        std::memcpy(&s, bytes.constData() + pos + 8 + 2 * i, 2);
        out.push_back(static_cast<float>(s) / 32768.0F);
      }
      return out;
    }
    pos += 8 + size + (size & 1);
  }
  return {};
}

inline QString jfkPath() { return sharedPath(QStringLiteral("audio/jfk.wav")); }
inline std::vector<float> jfk() { return readWav(jfkPath()); }

// Fails the calling test (fatally) naming each data file that is missing,
// before anything reads it: a missing model or recording would otherwise
// surface as a crash on an empty sample vector or a failed load far away.
inline void requireTestData() {
  QStringList missing;
  for (const QString& path : {tinyEnModel(), tinyModel(), vadModel(), jfkPath()}) {
    if (!QFileInfo(path).isFile()) missing << path;
  }
  ASSERT_TRUE(missing.isEmpty()) << "missing test data file(s): " << missing.join(QStringLiteral(", ")).toStdString();
}

// Tests that use the engine with the shared data: none of them runs when a
// file is missing.
class RecognitionDataTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(requireTestData()); }
};

}  // namespace RecognitionTestData
