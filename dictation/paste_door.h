#pragma once

#include <QString>

class TextInjector;

// The one door through which every dictation text reaches the text
// injector, timing each insertion. Main thread.
class PasteDoor {
 public:
  explicit PasteDoor(TextInjector& injector) : injector(injector) {}

  // Inserts the text; returns the milliseconds that took (wall clock,
  // rounded). `chained`: one of a run of pastes of a formed queue, whose
  // clipboard is restored once after the last of them.
  qint64 paste(const QString& text, bool chained);

  TextInjector& injector;
};
