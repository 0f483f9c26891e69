// The session's services: the cap and its warning, the live cap and limit,
// the disk floor, the automatic stop, the power activity, and the notice
// after an automatic stop.
#include "meetings/record/meeting_session_controller.h"

#include "core/diagnostics_log.h"
#include "core/error_message_catalog.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/policy/meet_power_guard.h"
#include "meetings/record/meet_auto_stop_monitor.h"
#include "meetings/record/meet_disk_monitor.h"
#include "meetings/record/track_recording.h"
#include "messaging/notifications/notification_manager.h"
#include "platform/base/clock.h"

#include <algorithm>
#include <cmath>

namespace {

qint64 servicesWhole(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<qint64>(std::trunc(std::clamp(value, -1e15, 1e15)));
}

// At least a second, at most a day past any session length the
// configuration allows, so the milliseconds never overflow.
std::chrono::milliseconds servicesDelay(double seconds) {
  // The comparison is false for NaN too, which therefore becomes one second. A time already past,
  // such as -120, also gives 1000 ms, so the timer fires soon instead of being given a negative
  // delay.
  const double bounded = seconds > 1 ? std::min(seconds, 30.0 * 86400) : 1.0;
  return std::chrono::milliseconds(std::llround(bounded * 1000));
}

constexpr std::chrono::seconds servicesTimerTolerance{5};
constexpr std::chrono::seconds noticeTimerTolerance{2};

}  // namespace

// Arms the cap and its warning afresh, measured from the session's start and not from this call,
// so it can run again in mid-session. With a cap of 120 minutes, a warning 10 minutes before and
// 1800 s recorded, the cap comes in 5400 s and the warning in 4800 s. Without an argument the
// configured recording cap holds.
void MeetingSessionController::startSessionCapTimer(std::optional<double> minutes) {
  sessionCapTimer_.reset();
  sessionWarningTimer_.reset();
  const MeetConfigSnapshot::Recording& recording = MeetConfigStore::shared().current().recording;
  const double cap = minutes.value_or(recording.maxSessionMinutes);
  const double warn = recording.warnBeforeCapMinutes;
  // Stays 0 when no recording has a start time yet; the full cap then counts from now.
  double elapsed = 0;
  if (state_.kind() == MeetingSessionState::Kind::recording && state_.startedAt()) {
    elapsed = double(state_.startedAt()->msecsTo(Clock::shared().now())) / 1000.0;
  }

  sessionCapTimer_ = Clock::shared().makeTimer();
  sessionCapTimer_->setTolerance(servicesTimerTolerance);
  sessionCapTimer_->onTimeout = [this, cap] {
    // A timeout that finds the session no longer recording must not stop it a second time.
    if (state_.kind() != MeetingSessionState::Kind::recording) return;
    DiagnosticsLog::event(QStringLiteral("MEET_AUTO_STOP cap_min=%1").arg(servicesWhole(cap)),
                          DiagnosticsLog::Level::warn);
    stopMeeting(MeetStopReason::capReached);
  };
  sessionCapTimer_->start(servicesDelay(cap * 60 - elapsed), false);

  // The warning is left out when its moment has passed, while the cap still holds. With a cap of
  // 120, a warning of 10 and 6700 s recorded this is -100, so only the cap timer runs, for 500 s.
  // A warning of zero minutes turns it off.
  const double untilWarning = (cap - warn) * 60 - elapsed;
  if (warn > 0 && untilWarning > 0) {
    sessionWarningTimer_ = Clock::shared().makeTimer();
    sessionWarningTimer_->setTolerance(servicesTimerTolerance);
    sessionWarningTimer_->onTimeout = [this, warn] {
      if (state_.kind() != MeetingSessionState::Kind::recording) return;
      // servicesWhole lets values up to 1e15 through, so the bound must come before the narrowing
      // to int.
      const int minutesLeft = int(std::min<qint64>(servicesWhole(warn), INT_MAX));
      NotificationManager::shared().postMeetingCapWarningNotification(minutesLeft);
      DiagnosticsLog::event(QStringLiteral("MEET_CAP_WARNING mins_left=%1").arg(minutesLeft),
                            DiagnosticsLog::Level::warn);
    };
    sessionWarningTimer_->start(servicesDelay(untilWarning), false);
  }
}

// Gives the running item the longer cap of live sessions. A call for another item, or one that
// comes after recording ended, changes nothing.
void MeetingSessionController::extendSessionCap(const QUuid& itemID) {
  if (state_.kind() != MeetingSessionState::Kind::recording || !activeItem_ || activeItem_->id != itemID) return;
  const MeetConfigSnapshot& config = MeetConfigStore::shared().current();
  const double liveCap = config.liveUpload.maxSessionMinutes;
  // Only ever raises the cap: an equal or lower live cap, or NaN, leaves the running timers alone.
  // Going from 120 to 240 minutes after 30 recorded leaves 210, because startSessionCapTimer takes
  // off the elapsed time.
  if (!(liveCap > config.recording.maxSessionMinutes)) return;
  startSessionCapTimer(liveCap);
  DiagnosticsLog::event(QStringLiteral("MEET_CAP_RAISED cap_min=%1").arg(servicesWhole(liveCap)));
}

// Stops with the same reason as the session cap, so only the log line tells the two apart. The ID
// check keeps a late call about an earlier item from ending the current recording.
void MeetingSessionController::stopForLiveLimit(const QUuid& itemID) {
  if (state_.kind() != MeetingSessionState::Kind::recording || !activeItem_ || activeItem_->id != itemID) return;
  DiagnosticsLog::event(QStringLiteral("MEET_AUTO_STOP reason=live_limit"), DiagnosticsLog::Level::warn);
  stopMeeting(MeetStopReason::capReached);
}

void MeetingSessionController::startDiskMonitor() {
  const MeetConfigSnapshot::Disk& disk = MeetConfigStore::shared().current().disk;
  const double floor = disk.stopFloorMb;
  const Alive alive = alive_;
  // The callback locks the handle before it touches the controller, so a reading that arrives
  // after the controller is gone does nothing.
  diskMonitor_ = std::make_unique<MeetDiskMonitor>(floor, disk.checkIntervalSeconds, [this, alive](qint64 free) {
    if (alive.lock()) stopForFullDisk(free);
  });
  diskMonitor_->start();
}

// Reached from the disk monitor and from a track whose write failed on a full disk. Outside a
// recording it does nothing, so a late report posts no notification.
void MeetingSessionController::stopForFullDisk(qint64 freeMegabytes) {
  if (state_.kind() != MeetingSessionState::Kind::recording || !state_.startedAt()) return;
  // Read before stopMeeting, while the state is still the recording one that holds the start time.
  const qint64 elapsed = state_.startedAt()->secsTo(Clock::shared().now());
  DiagnosticsLog::event(QStringLiteral("MEET_DISK_STOP free_mb=%1 floor_mb=%2 dur_s=%3")
                            .arg(freeMegabytes)
                            .arg(servicesWhole(MeetConfigStore::shared().current().disk.stopFloorMb))
                            .arg(elapsed),
                        DiagnosticsLog::Level::error);
  Telemetry::trackEvent(EventType::meetingDiskStopped,
                        {{QStringLiteral("free_mb"), freeMegabytes}, {QStringLiteral("duration_s"), elapsed}});
  stopMeeting(MeetStopReason::diskFull);
  // No item ID goes with this notification, unlike the one showNotice posts.
  NotificationManager::shared().postMeetingStoppedNotification(
      ErrorMessageCatalog::shared().message(QStringLiteral("meet_disk_full")), std::nullopt);
}

void MeetingSessionController::trackWriteStopped(const QUuid& itemID, bool diskFull) {
  // The writer logged it. The track records nothing from now on, so the
  // session stops, keeping what both tracks wrote so far, and says why.
  if (!activeItem_ || activeItem_->id != itemID) return;
  // A full disk and other write errors end the session alike but differ in stop reason and
  // message. When the free space cannot be read, 0 is reported.
  if (diskFull) {
    stopForFullDisk(MeetDiskMonitor::freeMegabytes().value_or(0));
  } else {
    stopForWriteError();
  }
}

// Follows the order of stopForFullDisk, but sends no telemetry event and uses the stop reason's
// raw value as the message key.
void MeetingSessionController::stopForWriteError() {
  if (state_.kind() != MeetingSessionState::Kind::recording || !state_.startedAt()) return;
  const qint64 elapsed = state_.startedAt()->secsTo(Clock::shared().now());
  DiagnosticsLog::event(QStringLiteral("MEET_WRITE_STOP dur_s=%1").arg(elapsed), DiagnosticsLog::Level::error);
  stopMeeting(MeetStopReason::writeFailed);
  NotificationManager::shared().postMeetingStoppedNotification(
      ErrorMessageCatalog::shared().message(rawValue(MeetStopReason::writeFailed)), std::nullopt);
}

void MeetingSessionController::startAutoStop(std::chrono::milliseconds sessionStart,
                                             const std::optional<QString>& callApp) {
  const MeetConfigSnapshot& config = MeetConfigStore::shared().current();
  const Alive alive = alive_;
  // Gives the later of the two tracks' last sounds, so one track that still hears something counts
  // as sound for the session: 40 s on one and 95 s on the other give 95 s. None means neither
  // track has reported a sound.
  auto lastSound = [this, alive]() -> std::optional<std::chrono::milliseconds> {
    if (!alive.lock()) return std::nullopt;
    std::optional<std::chrono::milliseconds> latest;
    // The braced list copies the shared pointers, which keeps both recorders alive through the
    // loop.
    for (const auto& recorder : {micRecorder_, systemRecorder_}) {
      if (!recorder) continue;
      const std::optional<std::chrono::milliseconds> heard = recorder->lastSoundAt();
      if (heard && (!latest || *heard > *latest)) latest = heard;
    }
    return latest;
  };
  auto poll = [this, alive] {
    // pollMicUsage is a callback that may be unset, hence the second test.
    if (alive.lock() && pollMicUsage) pollMicUsage();
  };
  autoStop_ = std::make_unique<MeetAutoStopMonitor>(
      MeetAutoStopRules{config.recording.autoStopAfterCallSeconds, config.recording.autoStopSilenceMinutes},
      sessionStart, callApp, std::move(lastSound), std::move(poll), config.detection.recordingPollSeconds,
      [this, alive](MeetStopReason reason) {
        // The handle is tested first, because state_ belongs to the controller.
        if (alive.lock() && state_.kind() == MeetingSessionState::Kind::recording) stopMeeting(reason);
      });
  autoStop_->start();
}

// Ends what watches a running session; park() calls it before closing the tracks. Each part is
// checked and then dropped, so a second call does nothing. The notice timer is left out on purpose
// of order: a notice belongs to the time after the session.
void MeetingSessionController::stopSessionServices() {
  sessionCapTimer_.reset();
  sessionWarningTimer_.reset();
  if (diskMonitor_) {
    diskMonitor_->stop();
    diskMonitor_.reset();
  }
  if (autoStop_) {
    autoStop_->stop();
    autoStop_.reset();
  }
  if (powerGuard_) {
    powerGuard_->end();
    powerGuard_.reset();
  }
}

// ---- The notice after an automatic stop

void MeetingSessionController::showNotice(MeetStopReason reason, const QUuid& itemID) {
  setAutoStopNotice(MeetAutoStopNotice{reason, itemID});
  const QString code = rawValue(reason);
  NotificationManager::shared().postMeetingStoppedNotification(ErrorMessageCatalog::shared().message(code), itemID);
  DiagnosticsLog::event(QStringLiteral("MEET_NOTICE show reason=%1").arg(code));
  // Replaces the timer of an earlier notice, so the newer one gets its full time.
  noticeTimer_ = Clock::shared().makeTimer();
  noticeTimer_->setTolerance(noticeTimerTolerance);
  noticeTimer_->onTimeout = [this] {
    if (!autoStopNotice_) return;
    DiagnosticsLog::event(QStringLiteral("MEET_NOTICE action=timeout"));
    setAutoStopNotice(std::nullopt);
  };
  noticeTimer_->start(servicesDelay(MeetConfigStore::shared().current().recording.autoStopNoticeSeconds), false);
}

void MeetingSessionController::resumeFromNotice() {
  if (!autoStopNotice_) return;
  // Copied out first, because clearing the notice below drops the reason.
  const QString code = rawValue(autoStopNotice_->reason);
  DiagnosticsLog::event(QStringLiteral("MEET_NOTICE action=resume reason=%1").arg(code));
  Telemetry::trackEvent(EventType::meetingResumed, {{QStringLiteral("reason"), code}});
  // The timer and notice go before the new meeting starts, so an old timeout cannot fire into it.
  // The stopped item's ID is not handed on to startMeeting.
  noticeTimer_.reset();
  setAutoStopNotice(std::nullopt);
  startMeeting(std::nullopt, QStringLiteral("resume"), std::nullopt);
}

void MeetingSessionController::dismissNotice() {
  // A dismissal that comes after the timeout or a resume finds no notice and logs nothing.
  if (!autoStopNotice_) return;
  DiagnosticsLog::event(QStringLiteral("MEET_NOTICE action=dismiss"));
  noticeTimer_.reset();
  setAutoStopNotice(std::nullopt);
}
