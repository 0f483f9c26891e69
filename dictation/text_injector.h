#pragma once

#include "platform/pasteboard.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class Timer;

// Puts finished dictation text into the application the user works in,
// with control characters and bidirectional overrides taken out first:
// straight into our own focused text field when we are the active
// application; by typing into a terminal that has no clipboard paste chord;
// else through the clipboard and the front application's paste chord,
// restoring the clipboard afterwards; else by typing it. When the user
// holds a modifier that would turn the keys into shortcuts past the wait,
// nothing is sent and the text stays on the clipboard. Main thread.
class TextInjector {
 public:
  // Microseconds, despite the name: 1.2 s.
  static constexpr quint32 defaultConfirmDelayMs = 1200000;
  // How much longer a restore waits while the clipboard says no other
  // application has read our text yet (a busy window handles the paste
  // chord late), and how often it looks again.
  static constexpr std::chrono::milliseconds unreadRestoreWait{5000};
  static constexpr std::chrono::milliseconds unreadRestoreStep{100};

  TextInjector();
  virtual ~TextInjector();
  TextInjector(const TextInjector&) = delete;
  TextInjector& operator=(const TextInjector&) = delete;

  // `confirmDelayMs`: microseconds until the saved clipboard goes back.
  // `keepOriginalClipboard`: one of a run of queued pastes; while the
  // restore of an earlier paste of the run is pending, its saved contents
  // carry over to the restore after this one. True when the text went in
  // (not when it failed or was left on the clipboard).
  virtual bool insertText(const QString& text, quint32 confirmDelayMs = defaultConfirmDelayMs,
                          bool keepOriginalClipboard = false);

 private:
  struct Restore {
    PasteboardSnapshot snapshot;
    // The clipboard's change count right after our write: a later change
    // (the user copied something) keeps the restore from overwriting it.
    quint64 writtenChangeCount = 0;
    // Past this (the monotonic clock), it goes back even while unread.
    std::chrono::milliseconds unreadUntil{0};
  };
  struct PendingRestore {
    Restore restore;
    std::unique_ptr<Timer> work;
  };

  enum class Outcome { pasted, typed, modifiersHeld, failed };

  static bool insertDirectly(const QString& text);
  static void logOutcome(Outcome outcome, qint64 chars, qint64 ms);
  void scheduleRestore(Restore restore, quint32 delayMicroseconds, bool chained);
  // Runs the restore unless it should wait for our text to be read: then
  // false, and the caller looks again after unreadRestoreStep.
  static bool runRestore(const Restore& restore);
  void runChainedRestore();
  static Outcome typeUnicode(const QString& text, qint64 chars);

  std::optional<PendingRestore> pendingRestore_;
  std::vector<std::unique_ptr<Timer>> plainRestores_;
};
