/*
 * Watches a running recording from start() on and ends it at most once, through fire(). Microphone
 * notifications reach handle(), which keeps the set of holding applications and starts a one-shot
 * countdown when the last one lets go. A second one-shot timer covers silence, and both timers
 * lead to evaluate(), where the policy gives the verdict from fresh readings. A repeating poll
 * calls the owner's callback and writes a state line about once a minute; it decides nothing.
 * fire() raises didStop_, drops the timers and the observer, and calls the owner's handler last.
 */
#include "meetings/record/meet_auto_stop_monitor.h"

#include "core/diagnostics_log.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace {

const Log& autoStopLog() {
  static const Log logger(QStringLiteral("meet.autostop"));
  return logger;
}

// Rounds to the nearest millisecond, so 0.5 becomes 500. Callers bound the value first, because
// std::llround has no defined result for NaN or for a number outside its range.
std::chrono::milliseconds autoStopMillis(double seconds) {
  return std::chrono::milliseconds(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

// Whole numbers for the watch line, the fraction dropped toward zero.
qint64 autoStopWhole(double value) {
  if (!std::isfinite(value)) return 0;
  // The clamp keeps the cast within qint64; 90.7 gives 90 and -1.9 gives -1.
  return static_cast<qint64>(std::trunc(std::clamp(value, -1e15, 1e15)));
}

}  // namespace

MeetAutoStopMonitor::MeetAutoStopMonitor(MeetAutoStopRules rules, Reading startedAt, std::optional<QString> callApp,
                                         std::function<std::optional<Reading>()> lastSound,
                                         std::function<void()> pollMicUsage, double pollSeconds,
                                         std::function<void(MeetStopReason)> onStop)
    : rules_(rules),
      startedAt_(startedAt),
      lastSound_(std::move(lastSound)),
      pollMicUsage_(std::move(pollMicUsage)),
      // NaN fails the comparison and gives 1 too.
      pollSeconds_(pollSeconds > 1 ? std::min(pollSeconds, 86400.0) : 1.0),
      onStop_(std::move(onStop)) {
  // The call's application counts as a holder from the outset, so its release can end the
  // recording even if no notification ever reported it taking the microphone.
  if (callApp) holders_.insert(*callApp);
}

MeetAutoStopMonitor::~MeetAutoStopMonitor() { stop(); }

void MeetAutoStopMonitor::start() {
  const std::weak_ptr<int> alive = alive_;
  observer_ = ObserverToken(
      NotificationCenter::defaultCenter(),
      NotificationCenter::defaultCenter().addObserver(
          NotificationName::meetAppMicUsageChanged, NotificationCenter::Delivery::MainQueue,
          [alive, this](const Notification& notification) {
            // Delivery goes through the main queue, so a notification may run after the monitor is
            // gone. The expired token is checked before anything reached through `this`.
            if (!alive.lock()) return;
            const QVariant bundleID = notification.userInfo.value(QStringLiteral("bundleID"));
            const QVariant using_ = notification.userInfo.value(QStringLiteral("using"));
            // A missing key yields an invalid QVariant, which fails this test as a wrong type
            // does.
            if (bundleID.typeId() != QMetaType::QString || using_.typeId() != QMetaType::Bool) return;
            handle(bundleID.toString(), using_.toBool());
          }));
  armSilence();
  pollTimer_ = Clock::shared().makeTimer();
  pollTimer_->setTolerance(autoStopMillis(pollSeconds_ / 2));
  pollTimer_->onTimeout = [this] {
    if (didStop_) return;
    if (pollMicUsage_) pollMicUsage_();
    logStateIfDue();
  };
  pollTimer_->start(autoStopMillis(pollSeconds_), true);
  // Starts the minute here, as the watch line below already records the state at the start.
  lastStateLog_ = Clock::shared().monotonicNow();
  DiagnosticsLog::event(QStringLiteral("MEET_AUTO_STOP_WATCH after_call_s=%1 silence_min=%2 poll_s=%3 holders=%4")
                            .arg(autoStopWhole(rules_.afterCallSeconds))
                            .arg(autoStopWhole(rules_.silenceMinutes))
                            .arg(autoStopWhole(pollSeconds_))
                            .arg(holders_.size()));
}

// Leaves didStop_ alone: that flag is for a stop the monitor decided itself.
void MeetAutoStopMonitor::stop() {
  callTimer_.reset();
  silenceTimer_.reset();
  pollTimer_.reset();
  observer_.reset();
}

void MeetAutoStopMonitor::handle(const QString& app, bool using_) {
  if (didStop_) return;
  if (using_) {
    holders_.insert(app);
    // Taking the microphone again voids the countdown. Released at 100 s, taken at 105 s and
    // released at 200 s, the wait is measured from 200 s.
    holdersEmptySince_.reset();
    callTimer_.reset();
    autoStopLog().debug(QStringLiteral("MEET_AUTO_STOP_HOLD app=%1 holders=%2").arg(Log::field(app), QString::number(holders_.size())));
    return;
  }
  // A release by an application that was not holding is ignored; otherwise a repeated release
  // would restart the countdown, and a stranger's would start one.
  if (!holders_.remove(app)) return;
  DiagnosticsLog::event(QStringLiteral("MEET_AUTO_STOP_RELEASE holders=%1").arg(holders_.size()));
  if (!holders_.isEmpty()) return;
  holdersEmptySince_ = Clock::shared().monotonicNow();
  // std::clamp passes NaN through, so it is replaced before the clamp below, which raises zero and
  // negative values to half a second.
  const double afterCall = std::isnan(rules_.afterCallSeconds) ? 0.5 : rules_.afterCallSeconds;
  callTimer_ = Clock::shared().makeTimer();
  callTimer_->setTolerance(std::chrono::seconds(1));
  callTimer_->onTimeout = [this] { evaluate(); };
  callTimer_->start(autoStopMillis(std::clamp(afterCall, 0.5, 1e9)), false);
}

void MeetAutoStopMonitor::armSilence() {
  silenceTimer_.reset();
  // Later sounds do not move a timer already set. When it fires, evaluate() sees the newer sound
  // and arms the next check from there.
  const auto next = MeetAutoStopPolicy::nextSilenceCheck(lastSound_ ? lastSound_() : std::nullopt, startedAt_, rules_);
  if (!next) return;
  const auto untilNext = (*next - Clock::shared().monotonicNow()).count();
  silenceTimer_ = Clock::shared().makeTimer();
  silenceTimer_->setTolerance(std::chrono::seconds(5));
  silenceTimer_->onTimeout = [this] { evaluate(); };
  // A check already due, say by 40 ms, would give -40; the floor of 1000 ms keeps re-arming from
  // spinning.
  silenceTimer_->start(std::chrono::milliseconds(std::max<int64_t>(untilNext, 1000)), false);
}

void MeetAutoStopMonitor::evaluate() {
  if (didStop_) return;
  const auto verdict = MeetAutoStopPolicy::verdict(holdersEmptySince_, lastSound_ ? lastSound_() : std::nullopt,
                                                   startedAt_, Clock::shared().monotonicNow(), rules_);
  if (verdict == MeetAutoStopVerdict::callEnded) {
    fire(MeetStopReason::callEnded);
  } else if (verdict == MeetAutoStopVerdict::silence) {
    fire(MeetStopReason::silence);
  } else {
    armSilence();
  }
}

void MeetAutoStopMonitor::logStateIfDue() {
  const Reading now = Clock::shared().monotonicNow();
  if (lastStateLog_ && now - *lastStateLog_ < std::chrono::minutes(1)) return;
  lastStateLog_ = now;
  const auto sound = lastSound_ ? lastSound_() : std::nullopt;
  // Before any sound is heard, quiet time counts from the start of the recording.
  const qint64 quiet = std::chrono::duration_cast<std::chrono::seconds>(now - sound.value_or(startedAt_)).count();
  DiagnosticsLog::event(QStringLiteral("MEET_AUTO_STOP_STATE holders=%1 quiet_s=%2").arg(holders_.size()).arg(quiet));
}

void MeetAutoStopMonitor::fire(MeetStopReason reason) {
  // Raised before anything else, so that handle(), evaluate() and the poll return at once from
  // here on.
  didStop_ = true;
  stop();
  const QString raw = rawValue(reason);
  autoStopLog().info(QStringLiteral("meet recording stops by itself: %1").arg(raw));
  const qint64 duration =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::shared().monotonicNow() - startedAt_).count();
  DiagnosticsLog::event(QStringLiteral("MEET_AUTO_STOP reason=%1 dur_s=%2").arg(raw).arg(duration),
                        DiagnosticsLog::Level::warn);
  Telemetry::trackEvent(EventType::meetingAutoStopped,
                        {{QStringLiteral("reason"), raw}, {QStringLiteral("duration_s"), duration}});
  // The handler may destroy the monitor.
  const auto onStop = onStop_;
  if (onStop) onStop(reason);
}
