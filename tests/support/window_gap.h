#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// The longest the window's thread went without running a 1 ms timer while
// this lives: what "the window froze" means to a user. Work the test itself
// does on the thread counts too, up to the next tick.
class WindowGap {
 public:
  // A generous bound: under it the windows never stalled.
  static constexpr qint64 bound = 50;

  WindowGap() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    sinceTick_.start();
    timer_.start();
  }

  // In milliseconds, the wait since the last tick included.
  qint64 longest() const { return std::max(longest_, sinceTick_.elapsed()); }
  // Counts from now on only.
  void reset() {
    longest_ = 0;
    sinceTick_.restart();
  }

 private:
  void tick() { longest_ = std::max(longest_, sinceTick_.restart()); }

  QTimer timer_;
  QElapsedTimer sinceTick_;
  qint64 longest_ = 0;
};
