#pragma once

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
// else, when the clipboard cannot be written, by typing it. The text stays
// on the clipboard, nothing restored, and the answer says why, when the
// user holds a modifier or key past the wait (nothing is sent), when a key
// of the chord was not taken (the portal), when the window never fetched
// it where the clipboard tells whether it did (wl-clipboard), or when a
// copy took its place first. Beside another program that reads the
// clipboard (seen before the keys went out), whose reads cannot be told
// from the window's, a paste goes as on X11.
// Main thread. An insertion is a coroutine its caller awaits; insertions
// and restores take turns, in order. Where the desktop's tools are other
// programs (wl-clipboard, wtype, sway's IPC) their calls run off the main
// thread (the clipboard's through its one owner, PasteboardQueue): a
// clipboard owner that never answers holds up the text, never the windows.
class TextInjector {
 public:
  // How long after a paste the saved clipboard goes back.
  static constexpr std::chrono::microseconds defaultRestoreDelay{1'200'000};
  // How long a paste waits for the window to fetch our text from the
  // clipboard, where the clipboard can tell (a busy window handles the
  // paste chord late), and how often it looks.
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

  // `restoreDelay`: how long until the saved clipboard goes back.
  // `keepOriginalClipboard`: one of a run of queued pastes; while the
  // restore of an earlier paste of the run is pending, its saved contents
  // carry over to the restore after this one. Answers once the insertion
  // has ended; one that comes meanwhile waits for its turn. Not inserted
  // when the injector goes first.
  virtual QCoro::Task<Result> insertText(QString text, std::chrono::microseconds restoreDelay = defaultRestoreDelay,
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
  struct Insertion {
    QString text;
    qint64 chars = 0;
    std::chrono::microseconds restoreDelay{0};
    bool keepOriginalClipboard = false;
    std::shared_ptr<QPromise<Result>> answer;
  };
  // Alive while the injector is: what a coroutine checks after a co_await.
  struct Life {};
  struct TurnEnd;

  // keysFailed: the text was on the clipboard, some key of the chord was
  // not taken. replaced: a copy took the text's place before the window
  // fetched it.
  enum class Outcome { pasted, typed, modifiersHeld, keysHeld, notServed, keysFailed, replaced, failed };

  static bool insertDirectly(const QString& text);
  static void logOutcome(Outcome outcome, qint64 chars, qint64 ms);
  void scheduleRestore(Restore restore, std::chrono::microseconds delay, bool chained);
  void runChainedRestore();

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
  // Waits for the window to fetch the pasted text: pasted, notServed,
  // keysFailed, replaced (a copy took its place first), or failed when the
  // keys could not be posted.
  static QCoro::Task<Outcome> awaitServed(TextInjector* self, std::weak_ptr<Life> life, bool terminal);

  std::optional<PendingRestore> pendingRestore_;
  std::vector<std::unique_ptr<Timer>> plainRestores_;
  bool inTurn_ = false;
  std::deque<std::function<void()>> waitingTurns_;
  std::unique_ptr<SerialQueue> tools_;
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
};
