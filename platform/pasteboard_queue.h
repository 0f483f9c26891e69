#pragma once

#include "platform/pasteboard.h"

#include <QFuture>
#include <QPromise>
#include <QString>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class SerialQueue;

// The clipboard's one owner: every call of its backend (the text
// injector's, the Copy buttons') is made here, one at a time, in the order
// asked, and answered through a future. A backend whose calls wait on other
// programs (wl-clipboard) runs on a thread of the owner's, so that neither
// a clipboard owner that never answers nor a wl-copy's settle holds the
// window; QClipboard (X11) runs on the main thread, where a wait for a fresh
// server time is awaited in the event loop, never spun. Called from the main
// thread; from another thread the backend is called in place.
class PasteboardQueue {
 public:
  PasteboardQueue();
  ~PasteboardQueue();
  PasteboardQueue(const PasteboardQueue&) = delete;
  PasteboardQueue& operator=(const PasteboardQueue&) = delete;

  static PasteboardQueue& shared();

  QFuture<PasteboardSnapshot> snapshot();
  // The change count right after the write; none when the clipboard did
  // not take the text.
  QFuture<std::optional<quint64>> writeString(QString text);
  QFuture<void> write(PasteboardSnapshot items);
  // Writes the items back unless the change count moved from
  // `writtenChangeCount` to anything but `writtenText` (a copy the user
  // made since stays; a clipboard tool's copy of our text does not);
  // whether it did.
  QFuture<bool> writeUnlessChanged(PasteboardSnapshot items, quint64 writtenChangeCount, QString writtenText = {});
  // Whether the change count moved from `changeCount` and the clipboard
  // holds anything but `text` now (a clipboard tool's copy of our text is
  // no change; with `text` empty any move is one).
  QFuture<bool> changedToOtherThan(quint64 changeCount, QString text);
  QFuture<quint64> changeCount();
  QFuture<std::optional<Pasteboard::WrittenTextReads>> writtenTextReads(std::optional<RunningApplication> window);

 private:
  struct MainTurns {
    std::deque<std::function<QCoro::Task<void>()>> jobs;
    bool running = false;
  };

  // Where the backend's calls go: its thread, or none (the main thread's
  // turns, or in place off the main thread).
  SerialQueue* thread();
  static bool onMainThread();
  void enqueue(std::function<QCoro::Task<void>()> job);
  static QCoro::Task<void> runTurns(std::shared_ptr<MainTurns> turns);
  // `direct` on the backend's thread or in place; on the main thread in its
  // turn, through `inTurn` where the call may wait for the window system.
  template <class R>
  QFuture<R> call(std::function<R(Pasteboard&)> direct,
                  std::function<QCoro::Task<void>(std::shared_ptr<QPromise<R>>)> inTurn);
  QFuture<bool> writeItemsBack(PasteboardSnapshot items, std::optional<quint64> unlessChangedFrom,
                               QString unlessChangedTo);

  std::unique_ptr<SerialQueue> thread_;
  std::shared_ptr<MainTurns> turns_ = std::make_shared<MainTurns>();
};
