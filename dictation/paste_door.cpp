#include "dictation/paste_door.h"

#include "dictation/text_injector.h"
#include "platform/clock.h"

qint64 PasteDoor::paste(const QString& text, bool chained) {
  const QDateTime start = Clock::shared().now();
  injector.insertText(text, TextInjector::defaultConfirmDelayMs, chained);
  // Whole milliseconds already: the wall clock reads in milliseconds.
  return start.msecsTo(Clock::shared().now());
}
