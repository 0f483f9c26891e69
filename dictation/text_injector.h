#pragma once

#include "platform/pasteboard.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class Timer;

// Puts finished dictation text into the application the user works in:
// straight into our own focused text field when we are the active
// application; else through the clipboard and the front application's paste
// chord, restoring the clipboard afterwards; else by typing it. Main thread.
class TextInjector {
 public:
  // Microseconds, despite the name: 1.2 s.
  static constexpr quint32 defaultConfirmDelayMs = 1200000;

  TextInjector();
  virtual ~TextInjector();
  TextInjector(const TextInjector&) = delete;
  TextInjector& operator=(const TextInjector&) = delete;

  // `confirmDelayMs`: microseconds until the saved clipboard goes back.
  // `keepOriginalClipboard`: one of a run of queued pastes; while the
  // restore of an earlier paste of the run is pending, its saved contents
  // carry over to the restore after this one.
  virtual void insertText(const QString& text, quint32 confirmDelayMs = defaultConfirmDelayMs,
                          bool keepOriginalClipboard = false);

 private:
  struct Restore {
    PasteboardSnapshot snapshot;
    // The clipboard's change count right after our write: a later change
    // (the user copied something) keeps the restore from overwriting it.
    quint64 writtenChangeCount = 0;
  };
  struct PendingRestore {
    Restore restore;
    std::unique_ptr<Timer> work;
  };

  static bool insertDirectly(const QString& text);
  void scheduleRestore(Restore restore, quint32 delayMicroseconds, bool chained);
  static void runRestore(const Restore& restore);
  static void typeUnicode(const QString& text);

  std::optional<PendingRestore> pendingRestore_;
  std::vector<std::unique_ptr<Timer>> plainRestores_;
};
