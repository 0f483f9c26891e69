#pragma once

#include "meetings/record/meet_item_finisher.h"
#include "meetings/store/meet_item.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class MeetLiveCoordinating;
class MeetSessionPresenter;

// Runs one meeting recording from the request to take notes until the item
// is handed on for transcription: the start check and its refusals, the
// item and its session folder, the two track recorders, the session's cap,
// disk floor, automatic stop and power activity, the bounded stop of both
// tracks and the hand-off to the live road or the finisher; the notice after
// an automatic stop; retry and launch recovery; parking at sleep and quit.
// Main thread only, except the two static flags.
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

 private:
};
