/*
 * Turns microphone events from the detector into an offer to record, and keeps a separate account
 * of each call. An event enters through handle(), which passes it on, then either closes the call
 * or asks the detection policy for an outcome and shows the offer. The offer ends through accept,
 * dismiss, the timeout, the call's end, a meeting becoming active, the switch going off or a
 * detector restart, and setSuggesting announces each change. Open calls live apart from the offer,
 * so a call is still logged at its end when nothing was offered. Cooldowns outlast detector
 * restarts but are held in memory only.
 */
#include "meetings/record/meeting_suggestion_coordinator.h"

#include "core/diagnostics_log.h"
#include "core/meeting_session_flags.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/record/meeting_app_detector.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "platform/pulse/audio_processes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const Log& suggestLog() {
  static const Log logger(QStringLiteral("meet.suggest"));
  return logger;
}

const MeetConfigSnapshot::Detection& suggestDetection() { return MeetConfigStore::shared().current().detection; }

// The offer stays up at least a second, also for a timeout that is not a
// number; the top bound only keeps the milliseconds in range.
std::chrono::milliseconds suggestTimeout(double seconds) {
  // NaN needs its own test, because std::clamp would hand it through and rounding it gives no
  // usable number. 0.2 gives 1000 ms, and the top bound of 1e9 s gives 1e12 ms, which fits.
  const double bounded = std::isnan(seconds) ? 1.0 : std::clamp(seconds, 1.0, 1e9);
  return std::chrono::milliseconds(static_cast<qint64>(std::llround(bounded * 1000.0)));
}

// Seconds rounded half away from zero; nothing below 0.
qint64 suggestCallSeconds(const QDateTime& start, const QDateTime& end) {
  // 2500 ms gives 3 and 2499 ms gives 2. A clock set back during the call makes the difference
  // negative, which gives 0.
  const double seconds = static_cast<double>(start.msecsTo(end)) / 1000.0;
  const double rounded = std::round(seconds);
  return rounded > 0 ? static_cast<qint64>(rounded) : 0;
}

}  // namespace

MeetingSuggestionCoordinator::MeetingSuggestionCoordinator() {
  // Shared instances go newest first: the server connection our detector
  // uses must be older than us to outlive it.
  AudioProcesses::shared();
}

MeetingSuggestionCoordinator::~MeetingSuggestionCoordinator() {
  // Quietly: nobody is left to hear about the offer going.
  configObserver_.reset();
  // Both observers go before the detector, so no notification can have restartDetector build a new
  // one during the teardown.
  sessionObserver_.reset();
  timeoutTimer_.reset();
  detector_.reset();
}

MeetingSuggestionCoordinator& MeetingSuggestionCoordinator::shared() {
  return SharedInstances::get<MeetingSuggestionCoordinator>();
}

bool MeetingSuggestionCoordinator::isEnabled() const {
  return MeetRecordSettings::detectionSwitch().value_or(suggestDetection().enabledDefault);
}

void MeetingSuggestionCoordinator::setEnabled(bool enabled) {
  // An unset switch keeps following the configuration's default.
  if (enabled == isEnabled()) return;
  // Stored before start(), because the detector's first scan may report a call at once and
  // handle() then asks isEnabled().
  MeetRecordSettings::setDetectionSwitch(enabled);
  if (enabled) {
    start();
  } else {
    // Only the offer is withdrawn, without a cooldown. The detector and the open calls stay, so
    // calls under way still get their end line.
    timeoutTimer_.reset();
    setSuggesting(std::nullopt);
  }
  NotificationCenter::defaultCenter().post(NotificationName::meetingSettingsDidChange);
}

void MeetingSuggestionCoordinator::start() {
  // Runs at every call, also when detection is already on, so calls under way are dropped from the
  // account and the new detector finds them afresh.
  restartDetector();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const std::weak_ptr<int> alive = alive_;
  if (!observing_) {
    observing_ = true;
    configObserver_ = ObserverToken(
        center, center.addObserver(NotificationName::meetConfigDidChange, NotificationCenter::Delivery::MainQueue,
                                   [alive, this](const Notification&) {
                                     if (alive.lock()) restartDetector();
                                   }));
    sessionObserver_ = ObserverToken(
        center, center.addObserver(NotificationName::meetingSessionStateChanged,
                                   NotificationCenter::Delivery::MainQueue, [alive, this](const Notification&) {
                                     if (alive.lock()) meetingStateChanged();
                                   }));
  }
}

void MeetingSuggestionCoordinator::accept() {
  if (!suggesting_) return;
  // Copied, because setSuggesting below clears the offer this string belongs to.
  const QString bundleID = suggesting_->bundleID;
  DiagnosticsLog::event(QStringLiteral("MEET_SUGGEST_ACCEPT app=%1").arg(Log::field(bundleID)));
  Telemetry::trackEvent(EventType::meetingSuggestionAccepted, {{QStringLiteral("app"), bundleID}});
  // The offer is gone before the meeting is asked for, so its timeout cannot start a cooldown for
  // an application the user accepted.
  timeoutTimer_.reset();
  setSuggesting(std::nullopt);
  // The controller decides whether the meeting really starts; the open call
  // is marked recorded once it reports an active meeting.
  if (startMeetingForCall) startMeetingForCall(bundleID);
}

void MeetingSuggestionCoordinator::dismiss() {
  if (!suggesting_) return;
  const QString bundleID = suggesting_->bundleID;
  DiagnosticsLog::event(QStringLiteral("MEET_SUGGEST_DISMISS app=%1").arg(Log::field(bundleID)));
  Telemetry::trackEvent(EventType::meetingSuggestionDismissed, {{QStringLiteral("app"), bundleID}});
  // The cooldown stands before the offer goes, so an event that arrives while listeners react to
  // the change already meets it.
  startCooldown(bundleID);
  timeoutTimer_.reset();
  setSuggesting(std::nullopt);
}

void MeetingSuggestionCoordinator::pollMicUsage() {
  if (detector_) detector_->poll();
}

// Takes the old detector down completely before the new one exists, so events of two detectors
// never mix. An offer that is up goes too, as its application may no longer be configured.
void MeetingSuggestionCoordinator::restartDetector() {
  if (detector_) detector_->stop();
  detector_.reset();
  timeoutTimer_.reset();
  setSuggesting(std::nullopt);
  // Calls under way are forgotten without an end line; cooldowns stay.
  openCalls_.clear();

  const QList<DetectionApp> apps = suggestDetection().apps;
  // With no applications to watch there is no detector, and pollMicUsage does nothing until a
  // configuration change brings some.
  if (apps.isEmpty()) return;
  auto detector = std::make_unique<MeetingAppDetector>(apps);
  // The detector is ours: its events stop when it goes.
  detector->onChange = [this](const MeetAppMicEvent& event) { handle(event); };
  // Put in the member before start(), so a poll set off by an event of the first scan reaches this
  // detector.
  detector_ = std::move(detector);
  // Its first scan may report a call at once, from inside start().
  detector_->start();
}

void MeetingSuggestionCoordinator::handle(const MeetAppMicEvent& event) {
  // A copy, so the whole event is judged by one set of values even if an observer of the post
  // below brings about a configuration change.
  const MeetConfigSnapshot::Detection detection = suggestDetection();
  const QString& bundleID = event.bundleID;
  const bool using_ = event.isUsingMicrophone;
  // Applications no longer in the configuration are not passed on.
  if (detection.app(bundleID)) {
    // Posted before the offer is considered, so listeners hear of the microphone use while a
    // meeting records or the switch is off as well.
    NotificationCenter::defaultCenter().post(NotificationName::meetAppMicUsageChanged, nullptr,
                                             {{QStringLiteral("bundleID"), bundleID}, {QStringLiteral("using"), using_}});
  }

  if (!using_) {
    // An offer for another application stays up.
    if (suggesting_ && suggesting_->bundleID == bundleID) {
      timeoutTimer_.reset();
      setSuggesting(std::nullopt);
    }
    // Runs whether or not an offer was up, since the call may have been open without one.
    endCall(bundleID);
    return;
  }

  const QDateTime now = Clock::shared().now();
  const bool meetingActive = MeetingSessionFlags::isMeetingActive();
  std::optional<QDateTime> cooldownUntil;
  // Entries stay in the map after they run out, so the end time goes to the policy together with
  // the current time.
  if (auto it = cooldowns_.find(bundleID); it != cooldowns_.end()) cooldownUntil = it->second;
  const std::optional<MeetDetectionPolicy::OfferOutcome> outcome = MeetDetectionPolicy::offerOutcome(
      bundleID, true, detection.apps, meetingActive, cooldownUntil, now, isEnabled());
  // Without an outcome the call is not opened, and its end will then log nothing.
  if (!outcome) return;
  // A call already open keeps its start and first outcome.
  openCalls_.try_emplace(bundleID, OpenCall{now, *outcome, meetingActive});
  // A later event of an open call can still bring an offer here, while the end line keeps the
  // outcome noted first. A call that begins during a meeting counts as recorded from the start.
  if (*outcome != MeetDetectionPolicy::OfferOutcome::shown) return;
  const std::optional<DetectionApp> app = detection.app(bundleID);
  if (!app) return;
  // Already offered: the running timeout is not restarted.
  if (suggesting_ && suggesting_->bundleID == bundleID) return;
  show(*app, detection.suggestionTimeoutSeconds);
}

void MeetingSuggestionCoordinator::show(const DetectionApp& app, double timeoutSeconds) {
  setSuggesting(app);
  suggestLog().info(QStringLiteral("meet suggesting a recording for %1").arg(app.bundleID));
  DiagnosticsLog::event(QStringLiteral("MEET_SUGGEST_SHOW app=%1").arg(Log::field(app.bundleID)));
  Telemetry::trackEvent(EventType::meetingSuggestionShown, {{QStringLiteral("app"), app.bundleID}});

  // A newer offer replaces the older one with the full duration.
  timeoutTimer_ = Clock::shared().makeTimer();
  timeoutTimer_->setTolerance(std::chrono::seconds(2));
  timeoutTimer_->onTimeout = [this] { timeoutFired(); };
  timeoutTimer_->start(suggestTimeout(timeoutSeconds), false);
}

// Ends the offer as a dismissal does, cooldown included, but sends no telemetry event.
void MeetingSuggestionCoordinator::timeoutFired() {
  if (!suggesting_) return;
  const QString bundleID = suggesting_->bundleID;
  DiagnosticsLog::event(QStringLiteral("MEET_SUGGEST_TIMEOUT app=%1").arg(Log::field(bundleID)));
  startCooldown(bundleID);
  timeoutTimer_.reset();
  setSuggesting(std::nullopt);
}

void MeetingSuggestionCoordinator::endCall(const QString& bundleID) {
  const auto it = openCalls_.find(bundleID);
  if (it == openCalls_.end()) return;
  // Copied before the erase, which destroys the entry. As the entry is gone afterwards, a repeated
  // end for the same application logs nothing. A call of 750.6 s is reported as 751.
  const OpenCall call = it->second;
  openCalls_.erase(it);
  const qint64 seconds = suggestCallSeconds(call.start, Clock::shared().now());
  const QString offer = MeetDetectionPolicy::offerOutcomeName(call.offer);
  DiagnosticsLog::event(QStringLiteral("MEET_DETECTED app=%1 offer=%2 recorded=%3 duration_s=%4")
                            .arg(Log::field(bundleID), offer, call.recorded ? QStringLiteral("true") : QStringLiteral("false"),
                                 QString::number(seconds)));
  Telemetry::trackEvent(EventType::meetingDetected, {{QStringLiteral("app"), bundleID},
                                                     {QStringLiteral("offer"), offer},
                                                     {QStringLiteral("recorded"), call.recorded},
                                                     {QStringLiteral("duration_s"), seconds}});
}

void MeetingSuggestionCoordinator::meetingStateChanged() {
  // The end of a meeting changes nothing here: calls keep their recorded mark until they end.
  if (!MeetingSessionFlags::isMeetingActive()) return;
  timeoutTimer_.reset();
  setSuggesting(std::nullopt);
  // Every open call is marked, whichever application it belongs to and however the meeting was
  // started.
  for (auto& [bundleID, call] : openCalls_) call.recorded = true;
}

// The one place that changes the offer after construction. The signal follows any change of value,
// the notification only a change of application: the same bundle ID with other details emits the
// signal alone.
void MeetingSuggestionCoordinator::setSuggesting(std::optional<DetectionApp> next) {
  if (next == suggesting_) return;
  const auto idOf = [](const std::optional<DetectionApp>& app) {
    return app ? std::optional<QString>(app->bundleID) : std::nullopt;
  };
  const bool otherApplication = idOf(next) != idOf(suggesting_);
  // Assigned before the signal and the post, so listeners that read suggesting() see the new
  // offer.
  suggesting_ = std::move(next);
  Q_EMIT suggestingChanged();
  if (otherApplication) NotificationCenter::defaultCenter().post(NotificationName::meetingSuggestionDidChange);
}

void MeetingSuggestionCoordinator::startCooldown(const QString& bundleID) {
  // Overwrites an earlier end for the application. The end is fixed now, so a later change of the
  // configured minutes does not move it.
  cooldowns_[bundleID] =
      MeetDetectionPolicy::cooldownEnd(Clock::shared().now(), suggestDetection().cooldownMinutes);
}
