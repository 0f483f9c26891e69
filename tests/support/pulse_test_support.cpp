/*
 * Finds the test server and its sink through the environment, runs pactl, and writes sine tones as
 * WAV files.
 */
#include "tests/support/pulse_test_support.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>

#include <cmath>
#include <numbers>

namespace PulseTest {

bool serverAvailable() { return !qEnvironmentVariable("PULSE_SERVER").isEmpty(); }

QByteArray sinkName() {
  const QByteArray name = qgetenv("ZOVED_TEST_PULSE_SINK");
  return name.isEmpty() ? QByteArray("zoved_test_sink") : name;
}

std::optional<QString> pactl(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("pactl"), arguments);
  // waitForFinished() is false when pactl could not start as well as after 5 s, so both give none.
  if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return std::nullopt;
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

bool writeToneWav(const QString& path, double seconds, double frequency, double amplitude, int rate) {
  const auto frames = static_cast<quint32>(seconds * rate);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QDataStream out(&file);
  out.setByteOrder(QDataStream::LittleEndian);
  out.writeRawData("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 36 bytes of other headers plus 2 per frame.
  // Half a second at 44100 has 22050 frames, 44100 data bytes and a size of 44136.
  out << quint32(36 + frames * 2);
  out.writeRawData("WAVEfmt ", 8);
  // The 16-byte format chunk: PCM, one channel, sample rate, bytes per second, bytes per frame,
  // bits per sample.
  out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
  out.writeRawData("data", 4);
  out << quint32(frames * 2);
  for (quint32 i = 0; i < frames; ++i) {
    const double value = amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate);
    // Amplitude 1 peaks at 32767; anything above 1 would not fit a qint16.
    out << qint16(std::lround(value * 32767));
  }
  return out.status() == QDataStream::Ok;
}

}  // namespace PulseTest
