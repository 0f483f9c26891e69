/*
 * Runs clipboard calls on the shared backend and answers each through a QFuture. call() picks the
 * route: a serial thread when the main thread asks and the backend waits on other programs, in
 * place when another thread asks, and otherwise a turn in a job queue on the main thread. Turns
 * are coroutines that may suspend, and the next begins only when the one before has finished. An
 * operation that must await something therefore comes in two forms, a direct function and a
 * coroutine for its turn.
 */
#include "platform/pasteboard_queue.h"

#include "platform/base/main_queue.h"
#include "platform/base/serial_queue.h"
#include "platform/base/shared_instances.h"

#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The longest a turn is held up for a fresh time; after that the first write stands.
constexpr auto claimFreshWait = 500ms;

// The promise is shared because jobs are std::function objects, whose captures must be copyable,
// and QPromise can only be moved.
template <class R>
std::shared_ptr<QPromise<R>> started() {
  auto promise = std::make_shared<QPromise<R>>();
  promise->start();
  return promise;
}

template <class R>
void answer(QPromise<R>& promise, R value) {
  promise.addResult(std::move(value));
  promise.finish();
}

// The count is read right after the write, so it marks our own copy and later calls can compare
// against it. An empty result means the backend refused the text.
std::optional<quint64> writeText(Pasteboard& backend, const QString& text) {
  if (!backend.writeString(text)) return std::nullopt;
  return backend.changeCount();
}

// Whether the clipboard changed since `unlessChangedFrom` to anything but
// `ourText`.
bool changedByUser(Pasteboard& backend, std::optional<quint64> unlessChangedFrom, const QString& ourText) {
  // Without a starting count there is nothing to compare, so the answer is no. An unmoved count
  // settles it without reading the contents.
  if (!unlessChangedFrom || backend.changeCount() == *unlessChangedFrom) return false;
  // The count also moves when a clipboard tool copies our text again, so the contents decide. With
  // no text to compare, a moved count alone means a change.
  return ourText.isEmpty() || !holdsText(backend.snapshot(), ourText);
}

bool writeItems(Pasteboard& backend, const PasteboardSnapshot& items, std::optional<quint64> unlessChangedFrom,
                const QString& ourText) {
  if (changedByUser(backend, unlessChangedFrom, ourText)) return false;
  backend.write(items);
  return true;
}

// In the main thread's turn: whether a write that the window system ignored
// (X11: claimed with a stale time) may be made again, now that a fresh time
// has been handled.
QCoro::Task<bool> claimAgain() {
  Pasteboard& backend = Pasteboard::shared();
  if (!backend.claimNeedsFreshTime()) co_return false;
  auto fresh = backend.freshTime(claimFreshWait);
  co_return co_await fresh;
}

// Gives a direct call the shape of a turn; it awaits nothing, so the promise is answered before
// this returns.
template <class R>
QCoro::Task<void> answerInTurn(std::shared_ptr<QPromise<R>> promise, std::function<R(Pasteboard&)> call) {
  answer(*promise, call(Pasteboard::shared()));
  co_return;
}

QCoro::Task<void> snapshotInTurn(std::shared_ptr<QPromise<PasteboardSnapshot>> promise) {
  auto read = Pasteboard::shared().snapshotAsync();
  answer(*promise, co_await read);
}

QCoro::Task<void> writeStringInTurn(std::shared_ptr<QPromise<std::optional<quint64>>> promise, QString text) {
  std::optional<quint64> written = writeText(Pasteboard::shared(), text);
  auto again = claimAgain();
  // The second write's count replaces the first. Returning the older one would make our own second
  // claim look like a later change.
  if (co_await again) written = writeText(Pasteboard::shared(), text);
  answer(*promise, written);
}

// changedByUser in the main thread's turn.
QCoro::Task<bool> changedByUserInTurn(std::optional<quint64> unlessChangedFrom, QString ourText) {
  Pasteboard& backend = Pasteboard::shared();
  if (!unlessChangedFrom || backend.changeCount() == *unlessChangedFrom) co_return false;
  if (ourText.isEmpty()) co_return true;
  // Another client holds the clipboard now: read as a snapshot is, never
  // waiting for its owner in place.
  auto read = backend.snapshotAsync();
  co_return !holdsText(co_await read, ourText);
}

QCoro::Task<void> changedInTurn(std::shared_ptr<QPromise<bool>> promise, quint64 changeCount, QString ourText) {
  auto changed = changedByUserInTurn(changeCount, std::move(ourText));
  answer(*promise, co_await changed);
}

QCoro::Task<void> writeItemsInTurn(std::shared_ptr<QPromise<bool>> promise, PasteboardSnapshot items,
                                   std::optional<quint64> unlessChangedFrom, QString ourText) {
  // The check is made once: our own first claim moves the count.
  auto changed = changedByUserInTurn(unlessChangedFrom, std::move(ourText));
  if (co_await changed) {
    answer(*promise, false);
    co_return;
  }
  Pasteboard::shared().write(items);
  auto again = claimAgain();
  if (co_await again) Pasteboard::shared().write(items);
  answer(*promise, true);
}

}  // namespace

PasteboardQueue::PasteboardQueue() {
  // Made first, the backend goes after its owner, whose thread may still
  // be calling it.
  (void)Pasteboard::shared();
}

PasteboardQueue::~PasteboardQueue() {
  // Finishes the calls under way, on its thread.
  thread_.reset();
}

PasteboardQueue& PasteboardQueue::shared() { return SharedInstances::get<PasteboardQueue>(); }

bool PasteboardQueue::onMainThread() { return MainQueue::isMainThread(); }

// Null means the caller must take another route. Only the main thread gets past the first check,
// so creating the thread on first use needs no lock.
SerialQueue* PasteboardQueue::thread() {
  if (!onMainThread() || !Pasteboard::shared().waitsOnOtherProcesses()) return nullptr;
  if (!thread_) thread_ = std::make_unique<SerialQueue>(QStringLiteral("pasteboard"));
  return thread_.get();
}

void PasteboardQueue::enqueue(std::function<QCoro::Task<void>()> job) {
  turns_->jobs.push_back(std::move(job));
  // The loop under way will reach the new job. A second loop would let two turns interleave
  // wherever one of them suspends.
  if (turns_->running) return;
  // Set before the loop starts, because a QCoro task runs at once up to its first suspension and a
  // job could enqueue another in that time.
  turns_->running = true;
  // The returned task is dropped, yet the coroutine runs on, holding the shared turns through its
  // parameter.
  runTurns(turns_);
}

QCoro::Task<void> PasteboardQueue::runTurns(std::shared_ptr<MainTurns> turns) {
  // Held to the end, so that every caller is answered even once the owner
  // is gone.
  while (!turns->jobs.empty()) {
    const std::function<QCoro::Task<void>()> job = std::move(turns->jobs.front());
    // Removed before the job runs, so jobs added during the turn simply line up behind those still
    // waiting.
    turns->jobs.pop_front();
    QCoro::Task<void> turn = job();
    co_await turn;
  }
  // Nothing suspends between the last empty check and this line, so a job queued on the main
  // thread is either seen by the loop or starts a new one.
  turns->running = false;
}

template <class R>
QFuture<R> PasteboardQueue::call(std::function<R(Pasteboard&)> direct,
                                 std::function<QCoro::Task<void>(std::shared_ptr<QPromise<R>>)> inTurn) {
  if (SerialQueue* queue = thread()) return queue->submit([direct] { return direct(Pasteboard::shared()); });
  // Another thread may block, so it makes the call itself, outside both queues, and gets a future
  // that is already finished.
  if (!onMainThread()) return QtFuture::makeReadyFuture(direct(Pasteboard::shared()));
  auto promise = started<R>();
  // Operations that await nothing, such as changeCount(), pass no coroutine and have their direct
  // function wrapped.
  if (!inTurn) inTurn = [direct](std::shared_ptr<QPromise<R>> answered) { return answerInTurn<R>(answered, direct); };
  enqueue([promise, inTurn] { return inTurn(promise); });
  return promise->future();
}

QFuture<PasteboardSnapshot> PasteboardQueue::snapshot() {
  return call<PasteboardSnapshot>([](Pasteboard& backend) { return backend.snapshot(); }, snapshotInTurn);
}

QFuture<std::optional<quint64>> PasteboardQueue::writeString(QString text) {
  return call<std::optional<quint64>>(
      [text](Pasteboard& backend) { return writeText(backend, text); },
      [text](std::shared_ptr<QPromise<std::optional<quint64>>> promise) { return writeStringInTurn(promise, text); });
}

// Answers true when the items were written and false when the clipboard was left as it was.
QFuture<bool> PasteboardQueue::writeItemsBack(PasteboardSnapshot items, std::optional<quint64> unlessChangedFrom,
                                              QString unlessChangedTo) {
  return call<bool>(
      [items, unlessChangedFrom, unlessChangedTo](Pasteboard& backend) {
        return writeItems(backend, items, unlessChangedFrom, unlessChangedTo);
      },
      [items, unlessChangedFrom, unlessChangedTo](std::shared_ptr<QPromise<bool>> promise) {
        return writeItemsInTurn(promise, items, unlessChangedFrom, unlessChangedTo);
      });
}

QFuture<void> PasteboardQueue::write(PasteboardSnapshot items) {
  // With no starting count the change check answers no, so the items are written whatever the
  // clipboard holds. The conversion drops the bool and keeps only completion.
  return QFuture<void>(writeItemsBack(std::move(items), std::nullopt, {}));
}

QFuture<bool> PasteboardQueue::writeUnlessChanged(PasteboardSnapshot items, quint64 writtenChangeCount,
                                                  QString writtenText) {
  // With count 7 and text "hi", the items are written if the count is still 7, or if it is 8 and
  // the clipboard still holds "hi"; other contents at 8 are kept.
  return writeItemsBack(std::move(items), writtenChangeCount, std::move(writtenText));
}

// Makes the same test as writeUnlessChanged but writes nothing: true here is the case in which
// that call would leave the clipboard alone.
QFuture<bool> PasteboardQueue::changedToOtherThan(quint64 changeCount, QString text) {
  return call<bool>([changeCount, text](Pasteboard& backend) { return changedByUser(backend, changeCount, text); },
                    [changeCount, text](std::shared_ptr<QPromise<bool>> promise) {
                      return changedInTurn(promise, changeCount, text);
                    });
}

QFuture<quint64> PasteboardQueue::changeCount() {
  // When queued, the count is read in its turn, so it includes the writes queued before it.
  return call<quint64>([](Pasteboard& backend) { return backend.changeCount(); }, {});
}

QFuture<std::optional<Pasteboard::WrittenTextReads>> PasteboardQueue::writtenTextReads(
    std::optional<RunningApplication> window) {
  return call<std::optional<Pasteboard::WrittenTextReads>>(
      [window](Pasteboard& backend) { return backend.writtenTextReads(window); }, {});
}
