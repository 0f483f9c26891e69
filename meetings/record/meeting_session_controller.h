#pragma once

#include "meetings/config/meet_config_snapshot.h"
#include "meetings/record/meet_item_finisher.h"
#include "meetings/store/meet_item.h"
#include "meetings/store/meet_prompt_template.h"
#include "platform/base/notification_center.h"
#include "platform/desktop/sleep_delay.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class MeetAutoStopMonitor;
class MeetDiskMonitor;
class MeetLiveCoordinating;
class MeetPowerGuard;
class MeetSessionPresenter;
class MeetSessionRecovery;
class Timer;
class TrackRecording;
struct TrackResult;

// Runs one meeting recording from the request to take notes until the item
// is handed on for transcription: the start check and its refusals, the
// item and its session folder, the two track recorders, the session's cap,
// disk floor, automatic stop and power activity, the bounded stop of both
// tracks and the hand-off to the live road or the finisher; the notice after
// an automatic stop; retry and launch recovery; parking at sleep and quit.
// Main thread only, except the two static flags.
// The two recorders a session makes, from the recording settings.
std::shared_ptr<TrackRecording> sessionMicRecorder(const MeetConfigSnapshot::Recording& r);
std::shared_ptr<TrackRecording> sessionSystemRecorder(const MeetConfigSnapshot::Recording& r);

class MeetingSessionController {
 public:
  MeetingSessionController();
  ~MeetingSessionController();
  MeetingSessionController(const MeetingSessionController&) = delete;
  MeetingSessionController& operator=(const MeetingSessionController&) = delete;

  static MeetingSessionController& shared();

  // Any thread.
  static bool isMeetingActive();
  static bool isCapturingMeeting();

  MeetingSessionState state() const;
  std::optional<MeetAutoStopNotice> autoStopNotice() const;

  MeetingStartCheck canStartMeeting() const;
  // Stops a running session, else starts one; while mixing nothing happens.
  void toggleMeeting(const QString& source);
  void startMeeting(std::optional<QString> templateID, const QString& source, std::optional<QString> callApp);
  // None: a stop by the user ("manual").
  void stopMeeting(std::optional<MeetStopReason> reason);
  void resumeFromNotice();
  void dismissNotice();

  // A user's retry of a failed item: remix its tracks or let the upload
  // queue try again. Returns at once.
  void retry(const QUuid& itemID);
  // Once at launch: the live road resumes its items, the rest of the
  // interrupted recordings are finished or failed.
  void recoverInterruptedSessionsAtLaunch();
  // The same for one item whose row was written again later (the audio
  // janitor's find). Returns at once.
  void recoverItem(const QUuid& itemID);
  void setOnLiveItemFinished(std::function<void(const MeetItem&)> callback);
  void forgetLive(const QUuid& itemID);
  void retrySummary(const QUuid& itemID);
  void resendPartial(const QUuid& itemID);

  // First in the shell's termination order: parks a running recording.
  void handleAppTermination();
  void finishParkedIfAlive(const QString& source);

  // The one finisher of the process, shared with the live road.
  MeetItemFinisher& finisher();
  // The live road; none until the shell sets it.
  void setLiveCoordinator(std::shared_ptr<MeetLiveCoordinating> live);
  void setPresenter(std::shared_ptr<MeetSessionPresenter> presenter);
  // The suggestion coordinator's microphone poll, for the automatic stop.
  std::function<void()> pollMicUsage;

  // The recording that runs or is parked: the audio janitor leaves its
  // folder alone.
  QSet<QUuid> protectedItems() const;

  // Makes one of the two recorders, not yet started, from the recording
  // section of the configuration. By default the real MicTrackRecorder and
  // SystemAudioTrackRecorder; tests put in their own.
  using RecorderFactory = std::function<std::shared_ptr<TrackRecording>(const MeetConfigSnapshot::Recording&)>;
  void setRecorderFactories(RecorderFactory mic, RecorderFactory system);

  // The item being recorded or finished, and the one parked at sleep or quit.
  std::optional<MeetItem> activeItem() const { return activeItem_; }
  std::optional<MeetItem> parkedItem() const { return parkedItem_; }

  // Ends the capture at once and writes the item's row as mixing with the
  // reason, so this process (wake, a cancelled quit) or the next launch can
  // finish it. The row's write and both tracks' finishing run side by side
  // and block for at most parkingBudget() in all; a track not finished by
  // then is left to its fragments.
  void park(const MeetItem& item, MeetStopReason reason);

  // How long parking may block: max(terminationWaitSeconds, 1) s, but a
  // second less than the delay logind grants before sleep (`granted`), and
  // never under a second.
  static std::chrono::milliseconds parkingBudget(std::chrono::milliseconds granted, double terminationWaitSeconds);

 private:
  void setState(MeetingSessionState state);
  void setAutoStopNotice(std::optional<MeetAutoStopNotice> notice);
  void presentStartRefusal(const MeetingStartCheck& check, const QString& source);
  void failStart(MeetItem item, const QString& why);
  void trackStarted(const std::optional<MeetPromptTemplate>& chosen, const QString& source,
                    const std::optional<QString>& callApp);
  // Back to idle when `itemID` is still the active item.
  void releaseLiveSession(const QUuid& itemID);
  void showNoticeIfOffered(const MeetItem& item);
  void notSavedToast();

  // The session's services: cap and warning, disk floor, automatic stop,
  // power activity.
  void startSessionCapTimer(std::optional<double> minutes);
  void extendSessionCap(const QUuid& itemID);
  void stopForLiveLimit(const QUuid& itemID);
  void startDiskMonitor();
  // The disk stop: the session ends as mixing with "meet_disk_full" and the
  // user is told. From the monitor (free space under the floor) and from a
  // track whose file the full disk stopped (between the monitor's checks).
  void stopForFullDisk(qint64 freeMegabytes);
  // The same for any other write error (an I/O error, a file system gone
  // read-only or away): the session ends as mixing with "meet_write_failed".
  void stopForWriteError();
  void trackWriteStopped(const QUuid& itemID, bool diskFull);
  void startAutoStop(std::chrono::milliseconds sessionStart, const std::optional<QString>& callApp);
  void stopSessionServices();
  void showNotice(MeetStopReason reason, const QUuid& itemID);

  void handleWillSleep();

  using Alive = std::weak_ptr<int>;
  // The stop work after both recorders were taken; touches the controller
  // only while `alive` holds.
  static QCoro::Task<> runStop(MeetingSessionController* self, Alive alive, std::shared_ptr<TrackRecording> mic,
                               std::shared_ptr<TrackRecording> system, MeetItem item, bool willLive,
                               std::optional<MeetStopReason> reason, QDateTime stoppedAt);
  static QCoro::Task<> runFinishParked(MeetingSessionController* self, Alive alive, MeetItem item, QString source);
  static QCoro::Task<> failSession(MeetingSessionController* self, Alive alive, MeetItem item, QString reason);

  // One track's stop, bounded: after max(within, 1) s on the process clock
  // a result is made from what is on disk (read for at most
  // `longestSeconds`) and the late real one dropped.
  static QCoro::Task<TrackResult> stopTrack(std::shared_ptr<TrackRecording> recorder, QString kind, double within,
                                            QString file, std::optional<double> longestSeconds);

  MeetingSessionState state_ = MeetingSessionState::idle();
  std::shared_ptr<TrackRecording> micRecorder_;
  std::shared_ptr<TrackRecording> systemRecorder_;
  std::optional<MeetItem> activeItem_;
  std::unique_ptr<Timer> sessionCapTimer_;
  std::unique_ptr<Timer> sessionWarningTimer_;
  std::unique_ptr<MeetDiskMonitor> diskMonitor_;
  MeetItemFinisher finisher_;
  std::shared_ptr<MeetLiveCoordinating> live_;
  std::unique_ptr<MeetPowerGuard> powerGuard_;
  std::unique_ptr<MeetAutoStopMonitor> autoStop_;
  std::optional<MeetItem> parkedItem_;
  // Every item this process started: launch recovery's list, read as the
  // process starts, may hold one, stopped and finished by the time it is
  // reached.
  QSet<QUuid> startedHere_;
  std::optional<MeetAutoStopNotice> autoStopNotice_;
  std::unique_ptr<Timer> noticeTimer_;
  // Holds off system sleep while recording, so parking can write its row.
  std::unique_ptr<SleepDelay::Token> sleepDelay_;
  ObserverToken sleepObserver_;
  ObserverToken wakeObserver_;
  std::shared_ptr<MeetSessionPresenter> presenter_;
  std::function<void(const MeetItem&)> onLiveItemFinished_;
  RecorderFactory makeMicRecorder_;
  RecorderFactory makeSystemRecorder_;
  // Retry and launch recovery, on the shared finisher and the live road.
  std::unique_ptr<MeetSessionRecovery> recovery_;
  // Tasks and callbacks run on only while it lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
