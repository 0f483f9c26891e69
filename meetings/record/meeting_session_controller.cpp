/*
 * Takes one meeting from the start checks through two track recorders and a bounded stop to a
 * finished item. The state goes from idle to recording, mixing and back to idle through setState,
 * which also updates the global flags and posts the change. startMeeting brings up both recorders,
 * saves the row and starts the session's services; stopMeeting takes them down and launches
 * runStop, which waits for the tracks and hands the item to the live coordinator or to the
 * finisher. activeItem_ names the session until releaseLiveSession clears it. Callbacks and
 * coroutines that may outlive the controller carry `alive` and test it before using members.
 */
#include "meetings/record/meeting_session_controller.h"

#include "audio/audio_interruption_manager.h"
#include "audio/sound_manager.h"
#include "audio/system_audio_recording_permission.h"
#include "core/date_texts.h"
#include "core/diagnostics_log.h"
#include "core/dmg_screen_gate.h"
#include "core/error_message_catalog.h"
#include "core/event_type.h"
#include "core/meeting_session_flags.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "core/uuid_text.h"
#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/policy/meet_policy.h"
#include "meetings/policy/meet_power_guard.h"
#include "meetings/record/meet_auto_stop_monitor.h"
#include "meetings/record/meet_disk_monitor.h"
#include "meetings/record/meet_disk_usage.h"
#include "meetings/record/meet_live_coordinating.h"
#include "meetings/record/meet_session_presenter.h"
#include "meetings/record/meet_recording_length.h"
#include "meetings/record/meet_session_recovery.h"
#include "meetings/record/meet_session_rows.h"
#include "meetings/record/meeting_app_detector.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/record/mic_track_recorder.h"
#include "meetings/record/system_audio_track_recorder.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/desktop/session_events.h"
#include "platform/base/shared_instances.h"

#include <QFileInfo>
#include <QLocale>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

const Log& sessionLog() {
  static const Log log(QStringLiteral("meet.session"));
  return log;
}

// Whole numbers of the log lines: the fraction dropped toward zero.
qint64 sessionWhole(double value) {
  // The cast of an infinite, NaN or out-of-range double to an integer is undefined, so those are
  // dealt with first: NaN and infinity give 0, the rest is clamped. 12.9 gives 12 and -3.7 gives
  // -3.
  if (!std::isfinite(value)) return 0;
  return static_cast<qint64>(std::trunc(std::clamp(value, -1e15, 1e15)));
}

QString sessionCheckText(const MeetingStartCheck& check) {
  switch (check.kind()) {
    case MeetingStartCheck::Kind::ok:
      return QStringLiteral("ok");
    case MeetingStartCheck::Kind::featureDisabled:
      return QStringLiteral("featureDisabled");
    case MeetingStartCheck::Kind::unsupportedOS:
      return QStringLiteral("unsupportedOS");
    case MeetingStartCheck::Kind::needsMicPermission:
      return QStringLiteral("needsMicPermission");
    case MeetingStartCheck::Kind::needsSystemAudioPermission:
      return QStringLiteral("needsSystemAudioPermission");
    case MeetingStartCheck::Kind::alreadyActive:
      return QStringLiteral("alreadyActive");
    case MeetingStartCheck::Kind::diskLow:
      return QStringLiteral("diskLow(freeMegabytes: %1)").arg(check.freeMegabytes());
  }
  return {};
}

// Saturates instead of wrapping: 3e9 becomes 2147483647, and NaN becomes 0 through sessionWhole.
int sessionInt(double value) { return static_cast<int>(std::clamp<qint64>(sessionWhole(value), INT_MIN, INT_MAX)); }

// One bounded stop: whichever of the recorder and the time limit comes first
// settles it, exactly once.
struct SessionStopRace {
  // Guards `settled` and the completion of the promise, since adding a result or finishing twice
  // must not happen when the recorder and the limit answer together.
  std::mutex mutex;
  bool settled = false;
  QPromise<TrackResult> promise;
  // Owned by the race itself, so its callback may hold the race only weakly; a strong pointer
  // there would keep both alive for good.
  std::unique_ptr<Timer> limit;

  void settle(const TrackResult& result) {
    std::lock_guard lock(mutex);
    if (settled) return;
    settled = true;
    promise.addResult(result);
    promise.finish();
  }
  bool isSettled() {
    std::lock_guard lock(mutex);
    return settled;
  }
};

QCoro::Task<> sessionAwaitRecorder(std::shared_ptr<TrackRecording> recorder, std::shared_ptr<SessionStopRace> race) {
  // The coroutine's own copies keep the recorder and the race alive until the stop answers, even
  // when stopTrack has long returned with the result from disk.
  auto stopping = recorder->stop();
  const TrackResult result = co_await std::move(stopping);
  race->settle(result);
}

// The stop's time limit: the track is taken from disk as far as it can be
// read, measured off the main thread. A recorder that answers meanwhile
// still wins.
QCoro::Task<> sessionTakeFromDisk(std::weak_ptr<SessionStopRace> weakRace, QString kind, QString file,
                                  std::optional<double> longestSeconds) {
  auto measuring = MeetingAudioMixer::measure(file, longestSeconds);
  // A file that cannot be measured counts as 0 s, so the stop still ends.
  const double measured = (co_await measuring).value_or(0);
  const auto race = weakRace.lock();
  // Asked again because measuring takes time: if the recorder answered meanwhile, neither the
  // timeout line nor this result is wanted. settle checks once more under the lock for an answer
  // that arrives after this test.
  if (!race || race->isSettled()) co_return;
  const qint64 bytes = QFileInfo(file).size();
  DiagnosticsLog::event(
      QStringLiteral("MEET_STOP_TIMEOUT kind=%1 dur_s=%2 bytes=%3").arg(kind).arg(sessionWhole(measured)).arg(bytes),
      DiagnosticsLog::Level::error);
  race->settle(TrackResult{file, measured, bytes, 0, false});
}

}  // namespace

// The default factory for the microphone track. The values come from the snapshot startMeeting
// took, so both recorders of a session are built from the same settings; those that must be
// integers go through sessionInt, which bounds them.
std::shared_ptr<TrackRecording> sessionMicRecorder(const MeetConfigSnapshot::Recording& r) {
  MicTrackRecorder::Parameters p;
  p.bitrateKbps = sessionInt(r.audioBitrateKbps);
  p.fragmentSeconds = r.fragmentSeconds;
  p.terminationWaitSeconds = r.terminationWaitSeconds;
  p.padThresholdMs = r.padThresholdMs;
  p.maxSessionMinutes = r.maxSessionMinutes;
  p.silenceThresholdDbfs = r.silenceThresholdDbfs;
  p.micModeRules = MeetMicModeRules{r.voiceProcessedCaptureEnabled, sessionInt(r.callModeChannelThreshold),
                                    r.callModeBuiltinOnly};
  p.modeChangeDebounceMs = r.modeChangeDebounceMs;
  return MicTrackRecorder::create(p);
}

// The default factory for the system audio track. These arguments go by position, unlike the named
// fields above, so their order has to follow that of create.
std::shared_ptr<TrackRecording> sessionSystemRecorder(const MeetConfigSnapshot::Recording& r) {
  return SystemAudioTrackRecorder::create(sessionInt(r.audioBitrateKbps), r.watchdogSilenceSeconds,
                                          r.fragmentSeconds, r.terminationWaitSeconds, r.padThresholdMs,
                                          r.maxSessionMinutes, r.silenceThresholdDbfs);
}

// Recovery gets functions instead of values: they read live_ and the protected items at the time
// of each call, so a coordinator set later or a meeting started later is seen. startedHere_ adds
// every item whose recording began in this controller, also after it is no longer active.
MeetingSessionController::MeetingSessionController()
    : makeMicRecorder_(sessionMicRecorder),
      makeSystemRecorder_(sessionSystemRecorder),
      recovery_(std::make_unique<MeetSessionRecovery>(
          finisher_, [this] { return live_.get(); }, [this] { return protectedItems() | startedHere_; })) {
  SessionEvents::shared().start();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const Alive alive = alive_;
  // Parking must be done before the handler returns: logind lets the
  // machine sleep once every delay is given back.
  sleepObserver_ = ObserverToken(center, center.addObserver(SessionEvents::willSleepNotification,
                                                            NotificationCenter::Delivery::PostingThread,
                                                            [this, alive](const Notification&) {
                                                              if (alive.lock()) handleWillSleep();
                                                            }));
  wakeObserver_ = ObserverToken(center, center.addObserver(SessionEvents::didWakeNotification,
                                                           NotificationCenter::Delivery::MainQueue,
                                                           [this, alive](const Notification&) {
                                                             // Unlike the parking before sleep, nothing has to be
                                                             // done before this handler returns, so the wake
                                                             // comes through the main queue.
                                                             if (alive.lock()) finishParkedIfAlive(QStringLiteral("wake"));
                                                           }));
}

MeetingSessionController::~MeetingSessionController() {
  // The observers go first, so that no sleep or wake notification starts work on a controller that
  // is half taken down.
  sleepObserver_.reset();
  wakeObserver_.reset();
  stopSessionServices();
  noticeTimer_.reset();
  // A recording still running when the process lets go of us ends its files.
  if (micRecorder_) micRecorder_->terminateNow();
  // A destructor cannot await the normal stop, so the recorders are ended at once. After
  // stopMeeting both pointers are empty and the recorders belong to runStop.
  if (systemRecorder_) systemRecorder_->terminateNow();
  // The flags are global and outlive this object. They are cleared directly, because setState
  // would post a notification from a controller being destroyed.
  if (state_.isActive()) MeetingSessionFlags::set(false, false);
}

MeetingSessionController& MeetingSessionController::shared() {
  return SharedInstances::get<MeetingSessionController>();
}

// Answered from the flags setState writes, as is isCapturingMeeting, so neither needs a
// controller's state_.
bool MeetingSessionController::isMeetingActive() { return MeetingSessionFlags::isMeetingActive(); }

bool MeetingSessionController::isCapturingMeeting() { return MeetingSessionFlags::isCapturingMeeting(); }

MeetingSessionState MeetingSessionController::state() const { return state_; }

std::optional<MeetAutoStopNotice> MeetingSessionController::autoStopNotice() const { return autoStopNotice_; }

void MeetingSessionController::setState(MeetingSessionState state) {
  // An unchanged state posts nothing, so listeners hear of real changes only.
  if (state == state_) return;
  state_ = std::move(state);
  // The flags are written before the post, so a listener that asks isMeetingActive or
  // isCapturingMeeting gets the new answer. The second flag is true only for recording, not while
  // the stop is mixing.
  MeetingSessionFlags::set(state_.isActive(), state_.kind() == MeetingSessionState::Kind::recording);
  NotificationCenter::defaultCenter().post(NotificationName::meetingSessionStateChanged);
}

void MeetingSessionController::setAutoStopNotice(std::optional<MeetAutoStopNotice> notice) {
  if (notice == autoStopNotice_) return;
  autoStopNotice_ = std::move(notice);
  // Shares its notification with the state, so a listener has to read both to know which one
  // changed.
  NotificationCenter::defaultCenter().post(NotificationName::meetingSessionStateChanged);
}

MeetItemFinisher& MeetingSessionController::finisher() { return finisher_; }

void MeetingSessionController::setLiveCoordinator(std::shared_ptr<MeetLiveCoordinating> live) {
  live_ = std::move(live);
  // The coordinator and the callback may be set in either order: this covers the callback coming
  // first, setOnLiveItemFinished the other case. With no callback held, the coordinator's own is
  // left as it is.
  if (live_ && onLiveItemFinished_) live_->onItemFinished = onLiveItemFinished_;
}

void MeetingSessionController::setPresenter(std::shared_ptr<MeetSessionPresenter> presenter) {
  presenter_ = std::move(presenter);
}

void MeetingSessionController::setRecorderFactories(RecorderFactory mic, RecorderFactory system) {
  // An empty factory brings back the built-in one, so makeMicRecorder_ and makeSystemRecorder_ can
  // always be called.
  makeMicRecorder_ = mic ? std::move(mic) : RecorderFactory(sessionMicRecorder);
  makeSystemRecorder_ = system ? std::move(system) : RecorderFactory(sessionSystemRecorder);
}

QSet<QUuid> MeetingSessionController::protectedItems() const {
  QSet<QUuid> ids;
  if (activeItem_) ids.insert(activeItem_->id);
  if (parkedItem_) ids.insert(parkedItem_->id);
  return ids;
}

// ---- Start

MeetingStartCheck MeetingSessionController::canStartMeeting() const {
  // The order decides what the user is told, as only the first obstacle is returned: a low disk is
  // reported only once the feature, the state and both permissions are in order.
  if (!MeetConfig::isFeatureEnabled()) return MeetingStartCheck::featureDisabled();
  // Anything but idle refuses, so a new meeting has to wait while the previous one is still
  // mixing.
  if (state_.kind() != MeetingSessionState::Kind::idle) return MeetingStartCheck::alreadyActive();
  // Without the shell's windows there is nobody to ask: the capture itself
  // reports a missing microphone.
  if (presenter_ && !presenter_->isMicrophoneAuthorized()) return MeetingStartCheck::needsMicPermission();
  if (!SystemAudioRecordingPermission::shared().isAuthorized()) return MeetingStartCheck::needsSystemAudioPermission();
  const std::optional<qint64> free = MeetDiskMonitor::freeMegabytes();
  // Free space that cannot be read does not block the meeting.
  if (!free) return MeetingStartCheck::ok();
  if (MeetDiskPolicy::canStart(*free, MeetConfigStore::shared().current().disk.startFloorMb)) {
    return MeetingStartCheck::ok();
  }
  return MeetingStartCheck::diskLow(*free);
}

void MeetingSessionController::toggleMeeting(const QString& source) {
  // In an active state other than recording this does nothing, as stopMeeting returns at its own
  // check. A stop from here has no reason and so counts as manual.
  if (state_.isActive()) {
    stopMeeting(std::nullopt);
  } else {
    startMeeting(std::nullopt, source, std::nullopt);
  }
}

void MeetingSessionController::startMeeting(std::optional<QString> templateID, const QString& source,
                                            std::optional<QString> callApp) {
  if (DMGScreenGate::isBlockingActions()) {
    sessionLog().info(QStringLiteral("meet start refused: the move screen is up"));
    DMGScreenGate::noteBlockedAction(QStringLiteral("meeting"));
    return;
  }
  const MeetingStartCheck check = canStartMeeting();
  if (check != MeetingStartCheck::ok()) {
    sessionLog().info(QStringLiteral("meet start refused: %1").arg(sessionCheckText(check)));
    presentStartRefusal(check, source);
    return;
  }
  SoundManager::shared().playStartListening();
  const QDateTime now = Clock::shared().now();

  MeetTemplateStore& templates = MeetTemplateStore::shared();
  std::optional<MeetPromptTemplate> chosen;
  if (templateID) chosen = templates.templateWithID(*templateID);
  // A template ID that is no longer known falls back to the default. There may be none either, and
  // then the prompt fields stay empty.
  if (!chosen) chosen = templates.defaultTemplate(MeetJobKind::meeting);

  MeetItem item{
      .id = QUuid::createUuid(),
      .kind = MeetJobKind::meeting,
      .createdAt = now,
      .status = MeetItemStatus::recording,
      .title = QStringLiteral("Meeting ") + DateTexts::mediumDateShortTime(now),
      .promptID = chosen ? std::optional(chosen->id) : std::nullopt,
      .promptName = chosen ? std::optional(chosen->name) : std::nullopt,
      .promptText = chosen ? std::optional(chosen->prompt) : std::nullopt,
      .diarize = true,
  };

  const MeetConfigSnapshot::Recording recording = MeetConfigStore::shared().current().recording;
  std::shared_ptr<TrackRecording> mic = makeMicRecorder_(recording);
  std::shared_ptr<TrackRecording> system = makeSystemRecorder_(recording);

  // The folder has to exist before the recorders open their files in it. Neither has been started
  // yet, so on failure they can simply be dropped.
  const auto folder = MeetPaths::createSessionDirectory(item.id);
  if (!folder) {
    failStart(std::move(item), folder.error());
    return;
  }
  const auto [micFile, systemFile] = MeetPaths::trackURLs(item.id);
  const Alive watching = alive_;
  const QUuid watchedID = item.id;
  const auto writeStopped = [this, watching, watchedID](bool diskFull) {
    // A recorder may report from a thread of its own, so the news goes to the main queue. The
    // item's ID travels with it, because by then another meeting may be the active one.
    MainQueue::async([this, watching, watchedID, diskFull] {
      if (watching.lock()) trackWriteStopped(watchedID, diskFull);
    });
  };
  // Set before the recorders start, so that a write failing right away is not missed.
  mic->onWriteStopped = writeStopped;
  system->onWriteStopped = writeStopped;
  // One instant of the monotonic clock serves as zero for both tracks, which is what lets the
  // mixer align them by sample index alone. A change of the wall clock cannot move it.
  const std::chrono::milliseconds sessionStart = Clock::shared().monotonicNow();
  if (auto started = mic->start(micFile, sessionStart); !started) {
    failStart(std::move(item), started.error().description);
    return;
  }
  if (auto started = system->start(systemFile, sessionStart); !started) {
    // The microphone is already recording; it has to end before failStart removes the folder it
    // writes to.
    mic->terminateNow();
    failStart(std::move(item), started.error().description);
    return;
  }
  // The members are filled only once both recorders run, so a failed start leaves the controller
  // idle with nothing to undo.
  micRecorder_ = std::move(mic);
  systemRecorder_ = std::move(system);
  AudioInterruptionManager::shared().liftForMeeting();
  // The chosen template becomes the default only after capture has begun; a refused or failed
  // start leaves the default alone.
  if (chosen) templates.setDefault(chosen->id, MeetJobKind::meeting);

  // Set ahead of setState, so listeners to the notification find the item, and stopMeeting, which
  // needs both the state and the item, works from that moment.
  activeItem_ = item;
  startedHere_.insert(item.id);
  setAutoStopNotice(std::nullopt);
  const Alive alive = alive_;
  // Retried once inside; still failing, the user hears that the meeting is
  // not in the list, and the stop inserts it again.
  MeetSessionRows::persistInsert(item, [this, alive] {
    if (alive.lock()) notSavedToast();
  });
  setState(MeetingSessionState::recording(now));

  startSessionCapTimer(std::nullopt);
  startDiskMonitor();
  powerGuard_ = std::make_unique<MeetPowerGuard>();
  powerGuard_->begin();
  startAutoStop(sessionStart, callApp);
  // Held for as long as the recording runs, so the machine waits before sleeping; stopMeeting
  // gives it back.
  sleepDelay_ = SleepDelay::shared().hold(QStringLiteral("Saving the meeting recording before sleep"));

  if (live_) {
    // Both callbacks name the session they were made for, so a late one can be told from a call
    // for the meeting that runs then.
    const QUuid id = item.id;
    live_->begin(
        item, sessionStart,
        [this, alive, id] {
          if (alive.lock()) extendSessionCap(id);
        },
        [this, alive, id] {
          if (alive.lock()) stopForLiveLimit(id);
        });
  }

  DiagnosticsLog::event(QStringLiteral("MEET_START id=%1 source=%2 call_app=%3")
                            .arg(upperUuidText(item.id), source, callApp ? QStringLiteral("1") : QStringLiteral("0")));
  trackStarted(chosen, source, callApp);
}

void MeetingSessionController::trackStarted(const std::optional<MeetPromptTemplate>& chosen, const QString& source,
                                            const std::optional<QString>& callApp) {
  const QList<DetectionApp> apps = MeetConfigStore::shared().current().detection.apps;
  QString appName;
  bool named = false;
  if (callApp) {
    for (const DetectionApp& app : apps) {
      if (app.bundleID == *callApp) {
        appName = app.name;
        named = true;
        break;
      }
    }
  }
  // Kept apart from appName, so a configured application with an empty name still counts as found.
  // Without a call application, or with one that is not in the list, the microphone's present user
  // is looked up instead.
  if (!named) {
    // Our own identifier is passed along to be left out: our microphone recorder is already
    // running by now.
    if (auto current = MeetingAppDetector::currentMeetingApp(apps, Bundle::main().bundleIdentifier())) {
      appName = current->name;
    }
  }
  Telemetry::trackEvent(
      EventType::meetingStarted,
      {{QStringLiteral("template"),
        MeetTemplateStore::analyticsID(chosen ? chosen->id : QString(), MeetTemplateStore::shared().templates())},
       {QStringLiteral("meeting_app"), appName},
       {QStringLiteral("source"), source}});
}

// Records the failed attempt as a row of its own. startMeeting inserts its row only after both
// recorders run, so this is an insert, not an update. state_ and activeItem_ were not touched yet
// and need no reset.
void MeetingSessionController::failStart(MeetItem item, const QString& why) {
  sessionLog().error(QStringLiteral("meet start failed: %1").arg(why));
  MeetPaths::removeSessionDirectory(item.id);
  item.status = MeetItemStatus::failed;
  item.failureReason = QStringLiteral("meet_capture_start");
  item.finishedAt = Clock::shared().now();
  MeetSessionRows::persistInsert(std::move(item));
}

void MeetingSessionController::notSavedToast() {
  if (presenter_) presenter_->showError(ErrorMessageCatalog::shared().message(QStringLiteral("meet_not_saved")), 6.0, true);
}

void MeetingSessionController::presentStartRefusal(const MeetingStartCheck& check, const QString& source) {
  const ErrorMessageCatalog& catalog = ErrorMessageCatalog::shared();
  // Each case returns by itself, and without a presenter a refusal shows nothing to the user,
  // though the disk case still writes its diagnostics and telemetry.
  switch (check.kind()) {
    case MeetingStartCheck::Kind::diskLow: {
      const qint64 failedCount = MeetDiskUsage::failedCount();
      const qint64 failedMB = MeetDiskUsage::failedMegabytes();
      DiagnosticsLog::event(QStringLiteral("MEET_DISK_REFUSE free_mb=%1 floor_mb=%2 failed_n=%3 failed_mb=%4")
                                .arg(check.freeMegabytes())
                                .arg(sessionWhole(MeetConfigStore::shared().current().disk.startFloorMb))
                                .arg(failedCount)
                                .arg(failedMB),
                            DiagnosticsLog::Level::warn);
      Telemetry::trackEvent(EventType::meetingDiskRefused, {{QStringLiteral("free_mb"), check.freeMegabytes()},
                                                            {QStringLiteral("failed_n"), failedCount}});
      QString text = catalog.message(QStringLiteral("meet_disk_low"));
      // The second sentence is added only when failed recordings hold space that can be won back.
      // Its {count} and {mb} are filled from the numbers already sent to the log, so both tell the
      // same.
      if (MeetDiskUsage::hasReclaimableFailures()) {
        QString failed = catalog.message(QStringLiteral("meet_disk_low_failed"));
        failed.replace(QStringLiteral("{count}"), QString::number(failedCount));
        failed.replace(QStringLiteral("{mb}"), QString::number(failedMB));
        text += QLatin1Char(' ') + failed;
      }
      if (presenter_) presenter_->showError(text, 6.0, true);
      return;
    }
    case MeetingStartCheck::Kind::featureDisabled:
      if (presenter_) {
        presenter_->showAlert(QStringLiteral("Meeting notes not available"),
                              QStringLiteral("This feature is not enabled for your account yet."));
      }
      return;
    case MeetingStartCheck::Kind::needsMicPermission:
      // The answer is ignored: the user starts the meeting again, whereas granting system audio
      // below starts it by itself.
      if (presenter_) presenter_->requestMicrophonePermission([](bool) {});
      return;
    case MeetingStartCheck::Kind::needsSystemAudioPermission: {
      if (!presenter_) return;
      const Alive alive = alive_;
      presenter_->requestSystemAudioPermission([this, alive, source](bool granted) {
        if (!alive.lock()) return;
        // `alive` is tested both before queueing and inside the block, because the controller may
        // go in between.
        MainQueue::async([this, alive, source, granted] {
          if (!alive.lock()) return;
          // The grant is checked against the permission itself. Were `granted` believed alone
          // while isAuthorized still said no, startMeeting would be refused for the same reason
          // and ask again, round and round.
          if (granted && SystemAudioRecordingPermission::shared().isAuthorized()) {
            startMeeting(std::nullopt, source, std::nullopt);
            return;
          }
          DiagnosticsLog::event(QStringLiteral("MEET_AUDIO_PERMISSION_REFUSE source=%1").arg(source),
                                DiagnosticsLog::Level::warn);
          if (presenter_) {
            presenter_->showError(
                ErrorMessageCatalog::shared().message(QStringLiteral("meet_needs_system_audio")), 6.0, true);
          }
        });
      });
      return;
    }
    // No requirement of the system to name here; the check never says so.
    case MeetingStartCheck::Kind::unsupportedOS:
    // No message is shown here: for alreadyActive a meeting is already under way, and ok never
    // comes this far, since startMeeting calls this only for a refusal.
    case MeetingStartCheck::Kind::alreadyActive:
    case MeetingStartCheck::Kind::ok:
      return;
  }
}

// ---- Stop

void MeetingSessionController::stopMeeting(std::optional<MeetStopReason> reason) {
  // The state leaves recording before this method returns, so a second stop, say a click just
  // after an automatic one, ends here and runStop is launched once per session.
  if (state_.kind() != MeetingSessionState::Kind::recording || !activeItem_) return;
  // Taken before any waiting, so the time given to the live coordinator does not include how long
  // the recorders take to close.
  const QDateTime stoppedAt = Clock::shared().now();
  MeetItem item = *activeItem_;
  // Decided once and passed on to runStop, so the page opened here and the way the item is
  // finished there cannot disagree.
  const bool willLive = live_ && live_->willFinishLive(item.id);
  SoundManager::shared().playEndListening();

  const MeetConfigSnapshot::LiveUpload& liveUpload = MeetConfigStore::shared().current().liveUpload;
  // Automatic and manual stops have a setting each; a given reason is what marks a stop as
  // automatic.
  const bool openPage = reason ? liveUpload.openPageOnAutoStop : liveUpload.openPageOnStop;
  if (willLive && openPage) {
    if (presenter_) presenter_->openMeetingsTab(item.id);
  } else {
    // Reached when the item is not finished live or its page is not wanted. A manual stop still
    // opens the tab, without choosing an item; an automatic one opens nothing.
    if (!reason && presenter_) presenter_->openMeetingsTab(std::nullopt);
    if (!willLive && live_) live_->dropForClassic(item.id);
  }

  item.stopReason = reason ? std::optional(rawValue(*reason)) : std::nullopt;
  stopSessionServices();
  sleepDelay_.reset();
  // Ownership moves to runStop. With the members emptied, a controller destroyed during the stop
  // does not cut short recorders that are closing their files.
  std::shared_ptr<TrackRecording> mic = std::exchange(micRecorder_, nullptr);
  std::shared_ptr<TrackRecording> system = std::exchange(systemRecorder_, nullptr);
  setState(MeetingSessionState::mixing());
  item.status = MeetItemStatus::mixing;
  // Launched without being awaited: it runs until its first suspension and then goes on by itself,
  // which is why everything it needs is passed by value.
  runStop(this, alive_, std::move(mic), std::move(system), std::move(item), willLive, reason, stoppedAt);
}

// The second half of a stop. It is given `self` and `alive` rather than relying on `this`, because
// the controller may be destroyed at any co_await: `self` is used only after alive.lock() has
// succeeded. Closing the tracks and writing the log lines go on without a controller; releasing
// the session and finishing the item need one.
QCoro::Task<> MeetingSessionController::runStop(MeetingSessionController* self, Alive alive,
                                                std::shared_ptr<TrackRecording> mic,
                                                std::shared_ptr<TrackRecording> system, MeetItem item, bool willLive,
                                                std::optional<MeetStopReason> reason, QDateTime stoppedAt) {
  if (!mic || !system) {
    auto failing = failSession(self, alive, std::move(item), QStringLiteral("meet_capture_lost"));
    co_await std::move(failing);
    co_return;
  }
  // The row is written as mixing before the tracks are awaited, so the list shows the change at
  // once instead of after the wait.
  auto writing = MeetSessionRows::persistUpdateOrInsert(item);
  const MeetSessionRows::Write written = co_await std::move(writing);
  if (written == MeetSessionRows::Write::gone) {
    // The start's insert never landed: this recording gets its row now, so
    // it is not finished without one.
    auto inserting = MeetingDatabase::shared().upsert(item);
    const MeetingDatabaseResult<void> inserted = co_await inserting;
    if (inserted) {
      NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
    } else {
      sessionLog().error(QStringLiteral("meet persist failed: %1").arg(meetingDatabaseErrorName(inserted.error())));
      // The recording goes on to be finished even though it has no row; the user is only told.
      if (alive.lock()) self->notSavedToast();
    }
  }

  const auto [micFile, systemFile] = MeetPaths::trackURLs(item.id);
  const double wait = MeetConfigStore::shared().current().recording.stopWaitSeconds;
  const std::chrono::milliseconds t0 = Clock::shared().monotonicNow();
  // The longest the recording can have lasted, which bounds the measuring if a track has to be
  // taken from disk: timestamps beyond it are damage.
  const std::optional<double> longest = MeetRecordingLength::longest(item);
  // Both stops are begun before either is awaited. They run side by side, so with a limit of 10 s
  // and two stuck recorders the wait is about 10 s, not 20, plus the measuring.
  auto micStop = stopTrack(mic, QStringLiteral("mic"), wait, micFile, longest);
  auto systemStop = stopTrack(system, QStringLiteral("sys"), wait, systemFile, longest);
  const TrackResult micResult = co_await std::move(micStop);
  const TrackResult systemResult = co_await std::move(systemStop);
  const qint64 stopMs = (Clock::shared().monotonicNow() - t0).count();

  // The longer track sets the length, as in a mix, where the shorter is filled up with silence:
  // 1800 s and 1795 s give 1800 s.
  item.durationSeconds = std::max(micResult.durationSeconds, systemResult.durationSeconds);
  const int dropouts = micResult.dropoutCount + systemResult.dropoutCount;
  const bool clean = micResult.finishedCleanly && systemResult.finishedCleanly;
  const QString id = upperUuidText(item.id);
  DiagnosticsLog::event(
      QStringLiteral("MEET_STOP id=%1 reason=%2 dur_s=%3 dropouts=%4 mic_b=%5 sys_b=%6 clean=%7 stop_ms=%8 live=%9")
          .arg(id, reason ? rawValue(*reason) : QStringLiteral("manual"))
          .arg(sessionWhole(*item.durationSeconds))
          .arg(dropouts)
          .arg(micResult.bytes)
          .arg(systemResult.bytes)
          .arg(clean ? 1 : 0)
          .arg(stopMs)
          .arg(willLive ? 1 : 0));
  Telemetry::trackEvent(EventType::meetingStopped, {{QStringLiteral("duration_s"), sessionWhole(*item.durationSeconds)},
                                                    {QStringLiteral("dropouts"), dropouts},
                                                    {QStringLiteral("finished_clean"), clean}});
  // From here on the controller's own members are needed. If it is gone, the item keeps the status
  // mixing in its row and its tracks stay on disk.
  if (!alive.lock()) co_return;

  if (willLive) {
    // A copy of the pointer, since live_ may be replaced while the end is awaited.
    const std::shared_ptr<MeetLiveCoordinating> live = self->live_;
    // On the live road the session is released before the coordinator's end is awaited, so a new
    // meeting can start while this one is still being finished.
    self->releaseLiveSession(item.id);
    self->showNoticeIfOffered(item);
    if (live) {
      auto ending = live->end(item.id, *item.durationSeconds, stoppedAt);
      co_await std::move(ending);
    }
    co_return;
  }
  // On the classic road the state stays mixing until the finisher is done, so no new meeting
  // starts before that; the release follows below.
  auto finishing = self->finisher_.finish(item, QStringLiteral("stop"));
  co_await std::move(finishing);
  if (!alive.lock()) co_return;
  self->releaseLiveSession(item.id);
  self->showNoticeIfOffered(item);
}

QCoro::Task<TrackResult> MeetingSessionController::stopTrack(std::shared_ptr<TrackRecording> recorder, QString kind,
                                                             double within, QString file,
                                                             std::optional<double> longestSeconds) {
  auto race = std::make_shared<SessionStopRace>();
  race->promise.start();
  // Taken before the recorder is asked to stop, since a stop that answers without suspending
  // settles the race within the next call.
  QFuture<TrackResult> settled = race->promise.future();
  sessionAwaitRecorder(recorder, race);  // runs on its own; a late result is dropped
  // NaN fails the comparison and gives 1 s too.
  const double seconds = within > 1 ? std::min(within, 86400.0) : 1.0;
  const std::weak_ptr<SessionStopRace> weakRace = race;
  // With the bounds above, 0.2 s waits 1 s, 30 s waits 30 s and 1e9 s waits a day, so the
  // milliseconds stay far from overflowing.
  race->limit = Clock::shared().after(std::chrono::milliseconds(std::llround(seconds * 1000)),
                                      [weakRace, kind, file, longestSeconds] {
                                        const auto race = weakRace.lock();
                                        if (!race || race->isSettled()) return;
                                        // runs on its own
                                        sessionTakeFromDisk(weakRace, kind, file, longestSeconds);
                                      });
  const TrackResult result = co_await settled;
  // A slow recorder's coroutine can hold the race long after this returns, so the timer is dropped
  // here and does not wait for the race to go.
  race->limit.reset();
  co_return result;
}

QCoro::Task<> MeetingSessionController::failSession(MeetingSessionController* self, Alive alive, MeetItem item,
                                                   QString reason) {
  // Copied first, because the item is moved away in the next statement while its ID is still
  // needed for the release.
  const QUuid id = item.id;
  auto failing = MeetSessionRows::failItem(std::move(item), std::move(reason));
  co_await std::move(failing);
  if (alive.lock()) self->releaseLiveSession(id);
}

void MeetingSessionController::releaseLiveSession(const QUuid& itemID) {
  // Only the session named here is released: a stop that finishes late cannot end a meeting that
  // has started since. The item is cleared ahead of the state, so a listener that hears of idle
  // finds no active item.
  if (!activeItem_ || activeItem_->id != itemID) return;
  activeItem_.reset();
  setState(MeetingSessionState::idle());
}

void MeetingSessionController::showNoticeIfOffered(const MeetItem& item) {
  // A manual stop stores no reason and so gets no notice. A stored text that matches no known
  // reason gives none either.
  if (!item.stopReason) return;
  const std::optional<MeetStopReason> reason = fromRawValue<MeetStopReason>(*item.stopReason);
  if (reason && offersResume(*reason)) showNotice(*reason, item.id);
}

// ---- Retry and recovery, and the live road's forwarders

void MeetingSessionController::retry(const QUuid& itemID) { recovery_->retry(itemID); }

void MeetingSessionController::recoverInterruptedSessionsAtLaunch() { recovery_->recoverInterruptedSessionsAtLaunch(); }

void MeetingSessionController::recoverItem(const QUuid& itemID) { recovery_->recoverItem(itemID); }

// The callback is also kept here, for a coordinator that is set later or replaced. Passing an
// empty one clears the present coordinator's as well.
void MeetingSessionController::setOnLiveItemFinished(std::function<void(const MeetItem&)> callback) {
  onLiveItemFinished_ = std::move(callback);
  if (live_) live_->onItemFinished = onLiveItemFinished_;
}

// Without a live coordinator this does nothing, and the same goes for retrySummary and
// resendPartial; the caller gets no sign of it.
void MeetingSessionController::forgetLive(const QUuid& itemID) {
  if (live_) live_->forget(itemID);
}

void MeetingSessionController::retrySummary(const QUuid& itemID) {
  if (live_) live_->retrySummary(itemID);
}

void MeetingSessionController::resendPartial(const QUuid& itemID) {
  if (live_) live_->resendPartial(itemID);
}
