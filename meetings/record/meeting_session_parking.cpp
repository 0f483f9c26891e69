// Parking a running recording at sleep and quit, and finishing the parked
// item when this process can.
#include "meetings/record/meeting_session_controller.h"

#include "core/diagnostics_log.h"
#include "core/uuid_text.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/record/meet_live_coordinating.h"
#include "meetings/record/meet_recording_length.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/record/track_recording.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"

#include <QSemaphore>

#include <algorithm>
#include <cmath>

namespace {

const Log& parkingLog() {
  static const Log log(QStringLiteral("meet.session"));
  return log;
}

}  // namespace

void MeetingSessionController::handleWillSleep() {
  if (state_.kind() == MeetingSessionState::Kind::recording && activeItem_) park(*activeItem_, MeetStopReason::sleep);
}

void MeetingSessionController::handleAppTermination() {
  if (state_.kind() != MeetingSessionState::Kind::recording || !activeItem_) return;
  park(*activeItem_, MeetStopReason::shutdown);
  // Runs only when the quit was called off and the event loop goes on.
  const Alive alive = alive_;
  MainQueue::async([this, alive] {
    if (alive.lock()) finishParkedIfAlive(QStringLiteral("shutdown_cancelled"));
  });
}

std::chrono::milliseconds MeetingSessionController::parkingBudget(std::chrono::milliseconds granted,
                                                                  double terminationWaitSeconds) {
  using std::chrono::milliseconds;
  // Sleep goes ahead when logind's delay runs out: the work ends a second
  // before, for what follows the park (the log lines, letting go of the delay).
  constexpr milliseconds margin{1000};
  constexpr milliseconds least{1000};
  const double wait = terminationWaitSeconds > 1 ? std::min(terminationWaitSeconds, 3600.0) : 1.0;
  const milliseconds configured{std::llround(wait * 1000)};
  return std::max(least, std::min(configured, granted - margin));
}

void MeetingSessionController::park(const MeetItem& item, MeetStopReason reason) {
  // Everything below shares one deadline within the delay logind grants:
  // the row's write and both tracks' finishing run side by side.
  const std::chrono::milliseconds granted =
      sleepDelay_ ? sleepDelay_->grantedDelay() : SleepDelay::defaultGrantedDelay;
  const double terminationWait = MeetConfigStore::shared().current().recording.terminationWaitSeconds;
  const auto deadline = std::chrono::steady_clock::now() + parkingBudget(granted, terminationWait);

  stopSessionServices();
  MeetItem parked = item;
  parked.status = MeetItemStatus::mixing;
  parked.stopReason = rawValue(reason);
  // The write runs on the database's own thread and needs nothing of this
  // one, so blocking here for it cannot deadlock.
  auto written = std::make_shared<QSemaphore>(0);
  MeetingDatabase::shared().upsert(parked).then(QtFuture::Launch::Sync,
                                               [written](const MeetingDatabaseResult<void>&) { written->release(); });

  if (micRecorder_) micRecorder_->beginTerminating();
  if (systemRecorder_) systemRecorder_->beginTerminating();
  if (micRecorder_) micRecorder_->awaitTerminated(deadline);
  if (systemRecorder_) systemRecorder_->awaitTerminated(deadline);
  micRecorder_.reset();
  systemRecorder_.reset();
  if (live_) live_->park(item.id);

  activeItem_ = parked;
  parkedItem_ = parked;
  setState(MeetingSessionState::mixing());

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  written->tryAcquire(1, int(std::max<qint64>(left.count(), 0)));

  const QString code = rawValue(reason);
  parkingLog().info(QStringLiteral("meet session parked (%1)").arg(code));
  DiagnosticsLog::event(QStringLiteral("MEET_PARK id=%1 reason=%2").arg(upperUuidText(item.id), code));
  // Only now may the machine sleep.
  sleepDelay_.reset();
}

void MeetingSessionController::finishParkedIfAlive(const QString& source) {
  if (!parkedItem_) return;
  MeetItem item = std::move(*parkedItem_);
  parkedItem_.reset();
  runFinishParked(this, alive_, std::move(item), source);
}

QCoro::Task<> MeetingSessionController::runFinishParked(MeetingSessionController* self, Alive alive, MeetItem item,
                                                       QString source) {
  DiagnosticsLog::event(QStringLiteral("MEET_PARK_RESUME id=%1 source=%2").arg(upperUuidText(item.id), source));
  const std::shared_ptr<MeetLiveCoordinating> live = self->live_;
  if (live && live->willFinishLive(item.id)) {
    const auto [micFile, systemFile] = MeetPaths::trackURLs(item.id);
    // Parking ended the tracks: their last write is the park time.
    const std::optional<double> longest = MeetRecordingLength::longest(item);
    auto measuringMic = MeetingAudioMixer::measure(micFile, longest);
    const std::optional<double> micSeconds = co_await std::move(measuringMic);
    auto measuringSystem = MeetingAudioMixer::measure(systemFile, longest);
    const std::optional<double> systemSeconds = co_await std::move(measuringSystem);
    if (!alive.lock()) co_return;
    const double end = std::max(micSeconds.value_or(0), systemSeconds.value_or(0));
    self->releaseLiveSession(item.id);
    self->showNoticeIfOffered(item);
    auto ending = live->end(item.id, end, item.createdAt.addMSecs(std::llround(end * 1000)));
    co_await std::move(ending);
    co_return;
  }
  if (live) live->dropForClassic(item.id);
  auto finishing = self->finisher_.finish(item, source);
  co_await std::move(finishing);
  if (!alive.lock()) co_return;
  self->releaseLiveSession(item.id);
  self->showNoticeIfOffered(item);
}
