/*
 * Times one insertion by reading the wall clock before and after the injector's coroutine is
 * awaited; pasteThen runs the same coroutine detached, for callers that cannot await it.
 */
#include "dictation/paste_door.h"

#include "dictation/text_injector.h"
#include "platform/base/clock.h"

QCoro::Task<PasteDoor::Result> PasteDoor::paste(QString text) {
  const QDateTime start = Clock::shared().now();
  auto inserting = injector.insertText(std::move(text));
  const TextInjector::Result inserted = co_await inserting;
  // Whole milliseconds already: the wall clock reads in milliseconds.
  co_return Result{start.msecsTo(Clock::shared().now()), inserted.wentIn, inserted.leftOnClipboard};
}

void PasteDoor::pasteThen(QString text, std::function<void(const Result&)> then) {
  deliver(this, std::move(text), std::move(then));
}

// Static and taking its arguments by value, so the coroutine's own frame keeps the text and the
// callback after pasteThen has returned.
QCoro::Task<void> PasteDoor::deliver(PasteDoor* door, QString text, std::function<void(const Result&)> then) {
  auto pasting = door->paste(std::move(text));
  const Result pasted = co_await pasting;
  if (then) then(pasted);
}
