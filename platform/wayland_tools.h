#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

// One run of a desktop tool (wtype, wl-copy, wl-paste, hyprctl) with its
// standard input given and its output read, bounded in time; on the caller's
// thread, without an event loop.
struct ToolRun {
  bool started = false;   // false: not installed, or it could not start
  bool finished = false;  // false: killed at the time limit
  int exitCode = -1;
  QByteArray output;
  QByteArray errors;

  bool ok() const { return started && finished && exitCode == 0; }

  // `waylandDisplay`, when not empty, is the compositor the tool talks to.
  static ToolRun run(const QString& program, const QStringList& arguments, const QString& waylandDisplay = {},
                     const QByteArray& input = {}, std::chrono::milliseconds limit = std::chrono::seconds(5),
                     bool keepOutput = true);
  static bool installed(const QString& program);
};
