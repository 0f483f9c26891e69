#pragma once

#include <QString>

class TextInjector;

// The one door through which every dictation text reaches the text
// injector, timing each insertion. Main thread.
class PasteDoor {
 public:
  struct Result {
    qint64 ms = 0;  // wall clock, rounded
    bool wentIn = false;
  };

  explicit PasteDoor(TextInjector& injector) : injector(injector) {}

  // Inserts the text and times it. `chained`: one of a run of pastes of a
  // formed queue, whose clipboard is restored once after the last of them.
  Result paste(const QString& text, bool chained);

  TextInjector& injector;
};
