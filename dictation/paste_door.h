#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class TextInjector;

// The one door through which every dictation text reaches the text
// injector, timing each insertion. Main thread.
class PasteDoor {
 public:
  struct Result {
    qint64 ms = 0;  // wall clock, rounded
    bool wentIn = false;
    // Why the text stayed on the clipboard for the user to paste (an error
    // catalogue key); none when it did not.
    std::optional<QString> leftOnClipboard;
  };

  explicit PasteDoor(TextInjector& injector) : injector(injector) {}

  // Inserts the text and times it. The door is not touched once the
  // insertion has begun.
  QCoro::Task<Result> paste(QString text);
  // The same, handing the outcome to `then` (which holds what it needs
  // alive itself); returns at once.
  void pasteThen(QString text, std::function<void(const Result&)> then);

  TextInjector& injector;

 private:
  static QCoro::Task<void> deliver(PasteDoor* door, QString text, std::function<void(const Result&)> then);
};
