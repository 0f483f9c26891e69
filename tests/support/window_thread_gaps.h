#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// Whether the window's thread froze: a 1 ms timer on it, recording the
// longest time between two of its ticks while the event loop runs. A
// generous bound (50 ms) says "the windows never stalled".
class WindowThreadGaps {
 public:
  static constexpr qint64 bound = 50;

  WindowThreadGaps() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { longest_ = std::max(longest_, sinceTick_.restart()); });
    sinceTick_.start();
    timer_.start(1);
  }
  WindowThreadGaps(const WindowThreadGaps&) = delete;
  WindowThreadGaps& operator=(const WindowThreadGaps&) = delete;

  // In milliseconds, the time since the last tick included.
  qint64 longest() const { return std::max(longest_, sinceTick_.elapsed()); }

 private:
  QTimer timer_;
  QElapsedTimer sinceTick_;
  qint64 longest_ = 0;
};
