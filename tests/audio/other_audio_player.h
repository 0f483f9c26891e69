#pragma once

#include "tests/support/pulse_test_support.h"

#include <QProcess>
#include <QString>

// A paplay process: the audio of another process, playing until destroyed.
class OtherAudioPlayer {
 public:
  explicit OtherAudioPlayer(const QString& file) {
    process_.start(QStringLiteral("paplay"), {QStringLiteral("--client-name=zoved-test-player"), file});
    process_.waitForStarted(5000);
  }
  ~OtherAudioPlayer() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  OtherAudioPlayer(const OtherAudioPlayer&) = delete;
  OtherAudioPlayer& operator=(const OtherAudioPlayer&) = delete;

  qint64 pid() const { return process_.processId(); }

  // True once the server lists a playback stream of this process.
  bool isOnServer() const { return hasStreamOf(pid()); }

  static bool hasStreamOf(qint64 pid) {
    const auto inputs = PulseTest::pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
    return inputs && inputs->contains(QStringLiteral("application.process.id = \"%1\"").arg(pid));
  }

 private:
  QProcess process_;
};
