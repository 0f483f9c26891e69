/*
 * Supplies the real clock and its timers on top of Qt and the steady clock. Clock::after works
 * through the virtual makeTimer, so a substituted clock also controls the one-shot timers made
 * with it. The caller owns each timer, and destroying it stops it.
 */
#include "platform/base/clock.h"

#include "platform/base/shared_instances.h"

#include <QTimer>

namespace {

// A Timer over a QTimer, which needs an event loop running in the thread that made it.
class QtTimer : public Timer {
 public:
  QtTimer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // Call a copy: a handler may destroy this timer, and with it
      // onTimeout and everything the handler captured.
      if (auto handler = onTimeout) handler();
    });
  }

  void start(std::chrono::milliseconds interval, bool repeats) override {
    interval_ = interval;
    // The tolerance is read here only: a change made while the timer runs takes effect at the next
    // start.
    timer_.setSingleShot(!repeats);
    // Long timers with a tolerance may be coalesced; short ones stay precise.
    timer_.setTimerType(tolerance().count() > 0 ? Qt::CoarseTimer : Qt::PreciseTimer);
    timer_.start(interval);
  }
  void stop() override { timer_.stop(); }
  bool isActive() const override { return timer_.isActive(); }
  std::chrono::milliseconds interval() const override { return interval_; }
  bool repeats() const override { return !timer_.isSingleShot(); }

 private:
  QTimer timer_;
  std::chrono::milliseconds interval_{0};
};

}  // namespace

std::unique_ptr<Timer> Clock::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto timer = makeTimer();
  // The handler is in place before the timer starts, so even a zero delay cannot fire without it.
  timer->onTimeout = std::move(fn);
  timer->start(delay, false);
  return timer;
}

Clock& Clock::shared() { return SharedInstances::get<Clock>(); }

std::unique_ptr<Clock> Clock::makeShared() { return std::make_unique<SystemClock>(); }

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

std::chrono::milliseconds SystemClock::monotonicNow() const {
  // The epoch is arbitrary: only the difference between two readings has a meaning.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

std::unique_ptr<Timer> SystemClock::makeTimer() { return std::make_unique<QtTimer>(); }
