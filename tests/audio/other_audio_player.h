#pragma once

#include "zoved_test_paths.h"
#include "tests/support/pulse_modules.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/test_environment.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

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

  static bool hasStreamOf(qint64 pid) { return sinkInputOf(pid).has_value(); }

  // The index of that process's playback stream, as pactl names it.
  static std::optional<QString> sinkInputOf(qint64 pid) {
    const auto inputs = PulseTest::pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!inputs) return std::nullopt;
    const QString property = QStringLiteral("application.process.id = \"%1\"").arg(pid);
    for (const QString& block : inputs->split(QStringLiteral("Sink Input #"))) {
      if (block.contains(property)) return block.section(u'\n', 0, 0).trimmed();
    }
    return std::nullopt;
  }

 private:
  QProcess process_;
};

// Another process's tone whose stream the test corks and uncorks (paplay
// never corks): tests/audio/stream_player.
class CorkablePlayer {
 public:
  CorkablePlayer(double amplitude, bool corked) {
    QStringList arguments{QString::number(amplitude)};
    if (corked) arguments << QStringLiteral("--corked");
    process_.start(QStringLiteral(ZOVED_TEST_STREAM_PLAYER_PATH), arguments);
    process_.waitForStarted(5000);
    ready_ = waitForLine(corked ? "ready corked" : "ready");
  }
  ~CorkablePlayer() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  CorkablePlayer(const CorkablePlayer&) = delete;
  CorkablePlayer& operator=(const CorkablePlayer&) = delete;

  bool isReady() const { return ready_; }
  qint64 pid() const { return process_.processId(); }
  // Returns once the server has applied it.
  bool cork(bool corked) {
    process_.write(corked ? "cork\n" : "uncork\n");
    return waitForLine(corked ? "corked" : "uncorked");
  }

 private:
  bool waitForLine(const QByteArray& line) {
    return TestEnvironment::waitUntil([&] {
      while (process_.canReadLine()) {
        if (process_.readLine().trimmed() == line) return true;
      }
      return false;
    });
  }

  QProcess process_;
  bool ready_ = false;
};

// The server's own account of what its clients do (`pactl subscribe`), to
// tell whether a step opened a stream.
class ServerEvents {
 public:
  ServerEvents() {
    process_.start(QStringLiteral("pactl"), {QStringLiteral("subscribe")});
    process_.waitForStarted(5000);
    // A marker sent before pactl has subscribed goes unseen: send another.
    for (int i = 0; i < 40 && !synced_; ++i) synced_ = sync(std::chrono::milliseconds(250));
    output_.clear();
  }
  ~ServerEvents() {
    process_.kill();
    process_.waitForFinished(5000);
  }

  bool isSynced() const { return synced_; }
  // Returns once every event before the call has been read: a module loaded
  // and unloaded marks the spot.
  bool sync(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto module = PulseTest::pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                          QStringLiteral("sink_name=") +
                                              PulseModules::uniqueName(QStringLiteral("zoved_event_marker"))});
    if (!module) return false;
    const QString marker = QStringLiteral("Event 'new' on module #%1\n").arg(module->trimmed());
    const bool seen = TestEnvironment::waitUntil([&] {
      output_ += QString::fromUtf8(process_.readAllStandardOutput());
      return output_.contains(marker);
    }, timeout);
    PulseTest::pactl({QStringLiteral("unload-module"), module->trimmed()});
    return seen;
  }
  // Record streams opened since the last sync before this one.
  int newRecordStreams() {
    return static_cast<int>(output_.count(QStringLiteral("Event 'new' on source-output")));
  }
  void clear() { output_.clear(); }

 private:
  QProcess process_;
  QString output_;
  bool synced_ = false;
};
