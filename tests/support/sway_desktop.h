#pragma once

#include "platform/focused_window.h"
#include "tests/support/scoped_env.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class CommandLineActions;
class Dictation;
class SingleInstance;

// The user's desktop is the headless sway of scripts/test, with the test
// display standing for its XWayland: the backends are chosen from that
// session, as at a start there. sway runs as another user, who may not
// reach this user's instance socket: its key bindings write the command
// line into a file in sway's folder, and this side runs each line as the
// real second start of the program (the relay a test needs, not a user).
// Tests using it hold the "sway" lock.
class SwayDesktop {
 public:
  SwayDesktop();
  ~SwayDesktop();

  // sway, wtype, wl-clipboard and foot are there.
  static bool available();

  bool command(const QString& text);
  // Mod4+F9 bound as push-to-talk: a press binding running
  // `zoved --dictation start` and a release binding running `... stop`.
  bool bindPushToTalk();
  // The running instance's end: the second starts reach `dictation` as they
  // reach the application's (its instance socket and command-line actions).
  bool listenFor(Dictation& dictation);
  // Holds the binding's keys with wtype for 12.5 s, playing jfk.wav into
  // `sink` once the press binding has run, and waits for the release
  // binding; `recording` says when the dictation started. Fails the test
  // (fatally) where a binding did not run or exit 0.
  void holdPushToTalk(const QString& sink, const std::function<bool()>& recording);

  std::optional<RunningApplication> front();
  bool copy(const QByteArray& text);
  QByteArray clipboard();
  const QString& display() const { return display_; }
  // The second starts the bindings ran, with their exit codes.
  QStringList relayed;

 private:
  void relay();

  QString display_;
  QString socket_;
  QString relayPath_;
  ScopedEnv wayland_;
  ScopedEnv sway_;
  ScopedEnv type_;
  QTimer relayTimer_;
  qsizetype handled_ = 0;
  QStringList bindings_;
  std::unique_ptr<CommandLineActions> actions_;
  std::unique_ptr<SingleInstance> instance_;
};
