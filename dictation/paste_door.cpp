#include "dictation/paste_door.h"

#include "dictation/text_injector.h"
#include "platform/clock.h"

PasteDoor::Result PasteDoor::paste(const QString& text, bool chained) {
  const QDateTime start = Clock::shared().now();
  const bool wentIn = injector.insertText(text, TextInjector::defaultConfirmDelayMs, chained);
  // Whole milliseconds already: the wall clock reads in milliseconds.
  return {start.msecsTo(Clock::shared().now()), wentIn};
}
