/*
 * Each kind of wait owns one Timer from Clock: starting it replaces the old one and cancelling
 * destroys it. A stop requested from inside a timer's own callback goes through dropLater instead,
 * which empties the member now and frees the timer on a later main-queue turn. The limit check
 * itself is a pure function of the times passed in, so the tick callback has to supply them.
 */
#include "dictation/dictation_session_timers.h"

#include "core/remote_config.h"
#include "platform/base/clock.h"
#include "platform/base/main_queue.h"

#include <cmath>

namespace {

std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(static_cast<qint64>(std::llround(seconds * 1000)));
}

}  // namespace

DictationSessionTimers::DictationSessionTimers() = default;

DictationSessionTimers::~DictationSessionTimers() = default;

void DictationSessionTimers::dropLater(std::unique_ptr<Timer>& timer) {
  // The moved-from pointer is null at once, so a new timer can be started right away. The
  // shared_ptr makes the closure copyable, which a captured unique_ptr would not.
  if (timer) MainQueue::async([old = std::shared_ptr<Timer>(std::move(timer))] {});
}

void DictationSessionTimers::startHoldWait(std::function<void()> reached) {
  holdWait_.reset();
  holdThreshold_ = HoldToTalkThreshold::seconds(RemoteConfig::shared().settingDouble(HoldToTalkThreshold::settingKey));
  holdWait_ = Clock::shared().after(millis(holdThreshold_), [this, reached = std::move(reached)] {
    // The timer must outlive its own callback.
    dropLater(holdWait_);
    // holdWait_ is already empty here, so the callback may start or cancel a hold wait without
    // destroying the closure it runs in.
    reached();
  });
}

void DictationSessionTimers::cancelHoldWait() { holdWait_.reset(); }

void DictationSessionTimers::startReleaseTail(std::function<void()> ended) {
  releaseTail_.reset();
  releaseTail_ = Clock::shared().after(millis(releaseTailSeconds), std::move(ended));
}

void DictationSessionTimers::cancelReleaseTail() { releaseTail_.reset(); }

void DictationSessionTimers::dropReleaseTailLater() { dropLater(releaseTail_); }

void DictationSessionTimers::startLimitTicks(std::function<void()> tick) {
  lengthLimitReported_ = false;
  limitTicks_ = Clock::shared().makeTimer();
  limitTicks_->onTimeout = std::move(tick);
  limitTicks_->start(limitTickInterval, true);
}

void DictationSessionTimers::pauseLimitTicks() {
  if (limitTicks_) limitTicks_->stop();
}

void DictationSessionTimers::dropLimitTicksLater() { dropLater(limitTicks_); }

void DictationSessionTimers::cancelLimitTicks() { limitTicks_.reset(); }

DictationSessionTimers::Limit DictationSessionTimers::limitReached(const QDateTime& recordingStart,
                                                                   const std::optional<QDateTime>& lastVoice,
                                                                   const QDateTime& now, double maxLengthSeconds) {
  const double elapsed = static_cast<double>(recordingStart.msecsTo(now)) / 1000.0;
  if (elapsed >= maxLengthSeconds) return Limit::length;
  // Without any voice yet the silence limit cannot apply. With the last voice at 12:00:00,
  // 12:00:59.9 gives none and 12:01:00 gives silence, unless the length limit is reached too.
  if (lastVoice && static_cast<double>(lastVoice->msecsTo(now)) / 1000.0 >= idleSessionTimeoutSeconds) {
    return Limit::silence;
  }
  return Limit::none;
}

bool DictationSessionTimers::noteLengthLimitReported() {
  if (lengthLimitReported_) return false;
  lengthLimitReported_ = true;
  return true;
}
