#pragma once

#include "platform/focused_window.h"
#include "platform/pasteboard.h"

#include <QPromise>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SerialQueue;
class Timer;

// Puts finished dictation text into the application the user works in,
// control characters and bidirectional overrides taken out first: straight
// into our own focused text field when we are the active application; by
// typing into a terminal that has no clipboard paste chord; else through
// the clipboard and the front application's paste chord, the saved
// clipboard going back afterwards unless the user copied something since;
// else, when the clipboard cannot be written, by typing it. Where the
// clipboard tells who reads it (X11, wl-clipboard), the paste counts once
// the front window has read our text, and the saved clipboard goes back
// only after that read; a window that never reads it gets no paste. The
// text stays on the clipboard, nothing restored, and the answer says why,
// when the user holds a modifier or key past the wait (nothing is sent),
// when a key of the chord was not taken (the portal), when the window never
// read it, or when a copy of the user's took its place first. Where the
// reader cannot be told (no such record, the window unknown, a clipboard
// tool serving its own copy of our text), the keys' outcome decides, and
// the text stays on the clipboard for the whole served wait before the
// saved clipboard goes back.
// Main thread. An insertion is a coroutine its caller awaits; insertions
// and restores take turns, in order. Where the desktop's tools are other
// programs (wl-clipboard, wtype, sway's IPC) their calls run off the main
// thread (the clipboard's through its one owner, PasteboardQueue): a
// clipboard owner that never answers holds up the text, never the windows.
class TextInjector {
 public:
  // How long after a paste the saved clipboard goes back.
  static constexpr std::chrono::microseconds defaultRestoreDelay{1'200'000};
  // How long a paste waits for the window to read our text from the
  // clipboard (a busy window handles the paste chord late), and how often
  // it looks: a step of the process clock or of real time, whichever ends
  // first (the reads come from other programs, in real time).
  static constexpr std::chrono::milliseconds servedWait{6000};
  static constexpr std::chrono::milliseconds servedStep{50};

  TextInjector();
  virtual ~TextInjector();
  TextInjector(const TextInjector&) = delete;
  TextInjector& operator=(const TextInjector&) = delete;

  struct Result {
    // The text went in (not when it failed or was left on the clipboard).
    bool wentIn = false;
    // Why it stayed on the clipboard for the user to paste, as an error
    // catalogue key ("keys_held", "paste_not_fetched", "paste_keys_failed"),
    // or ("paste_replaced") why a copy of the user's came in its place there;
    // none when neither.
    std::optional<QString> leftOnClipboard;
    bool operator==(const Result&) const = default;
  };

  // `restoreDelay`: how long after the window's read the saved clipboard
  // goes back. Any paste takes over the restore of an earlier one still
  // pending, unless the user copied something since that one's write: the
  // contents it saved go back after this paste instead of the earlier
  // dictation; a run of queued pastes is restored so, once after its last.
  // Answers once the insertion has ended; one that comes meanwhile waits
  // for its turn. Not inserted when the injector goes first.
  virtual QCoro::Task<Result> insertText(QString text, std::chrono::microseconds restoreDelay = defaultRestoreDelay);

 private:
  struct Restore {
    PasteboardSnapshot snapshot;
    // The clipboard's change count right after our write, and the text
    // written: a later change (the user copied something) keeps the restore
    // from overwriting it, unless it holds that text (a clipboard tool's
    // copy of ours).
    quint64 writtenChangeCount = 0;
    QString writtenText;
  };
  struct PendingRestore {
    Restore restore;
    std::unique_ptr<Timer> work;
    // Which one: a turn its timer queued runs only while it is still the
    // pending one.
    quint64 id = 0;
  };
  struct Insertion {
    QString text;
    qint64 chars = 0;
    std::chrono::microseconds restoreDelay{0};
    std::shared_ptr<QPromise<Result>> answer;
  };
  // Alive while the injector is: what a coroutine checks after a co_await.
  struct Life {};
  struct TurnEnd;

  // keysFailed: the text was on the clipboard, some key of the chord was
  // not taken. replaced: a copy took the text's place before the window
  // fetched it.
  enum class Outcome { pasted, typed, modifiersHeld, keysHeld, notServed, keysFailed, replaced, failed };
  // A paste's outcome, and when pasted how long until the saved clipboard
  // may go back.
  struct Served {
    Outcome outcome = Outcome::failed;
    std::chrono::microseconds restoreAfter{0};
  };

  static bool insertDirectly(const QString& text);
  static void logOutcome(Outcome outcome, qint64 chars, qint64 ms);
  void scheduleRestore(Restore restore, std::chrono::microseconds delay);
  void runPendingRestore(quint64 id);

  // Turns: `start` runs once every earlier turn has ended.
  void takeTurn(std::function<void()> start);
  void endTurn();
  // Whether calls of tools that are other programs may leave this thread:
  // it is the thread of the application's event loop.
  static bool toolsOffMainThread();
  SerialQueue& tools();

  static QCoro::Task<void> insert(TextInjector* self, std::weak_ptr<Life> life, Insertion insertion);
  static QCoro::Task<void> restore(TextInjector* self, std::weak_ptr<Life> life, Restore restore);
  static QCoro::Task<Outcome> typeUnicode(TextInjector* self, std::weak_ptr<Life> life, QString text, qint64 chars);
  // Posts the paste chord and waits for `front` to read `text`: pasted,
  // notServed, keysFailed, replaced (a copy took its place first), or
  // failed when the keys could not be posted.
  static QCoro::Task<Served> awaitServed(TextInjector* self, std::weak_ptr<Life> life, bool terminal,
                                         std::optional<RunningApplication> front, QString text,
                                         std::chrono::microseconds restoreDelay);

  std::optional<PendingRestore> pendingRestore_;
  quint64 restores_ = 0;
  bool inTurn_ = false;
  std::deque<std::function<void()>> waitingTurns_;
  std::unique_ptr<SerialQueue> tools_;
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
};
