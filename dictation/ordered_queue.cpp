/*
 * Takes dictations from recording to paste while a sequencer decides whose text goes next.
 * Submitting, settling and timer events ask the sequencer for a Step, and act carries it out: it
 * reports jobs moved aside, begins a turn or schedules a wake, then checks for the end. A turn may
 * be held for the push-to-talk key before execute takes its entries out of the maps and passes the
 * joined text to the door. finishTurn then calls the owners back and asks for the next step. The
 * chip and the watchdogs start only once a second dictation joins one still present.
 */
#include "dictation/ordered_queue.h"

#include "core/diagnostics_log.h"
#include "audio/audio_interruption_manager.h"
#include "dictation/dictation_job.h"
#include "dictation/dictation_queue_stats.h"
#include "dictation/key_held_wait_rule.h"
#include "dictation/paste_door.h"
#include "dictation/queue_start_gate.h"
#include "platform/apps/application_identity.h"
#include "platform/base/clock.h"
#include "platform/focused_window.h"
#include "platform/base/log.h"

#include <algorithm>
#include <cmath>

namespace {

const Log& signposts() {
  static const Log log(QStringLiteral("dictation-queue"));
  return log;
}

QString triggerMode(const DictationJob& job) {
  return job.record ? dictationModeRawValue(job.record->mode) : QStringLiteral("unknown");
}

// A job without a record and one whose engine name is empty both report "unknown".
QString engine(const DictationJob& job) {
  return job.record && !job.record->engine.isEmpty() ? job.record->engine : QStringLiteral("unknown");
}

std::optional<QString> frontmostBundleIdentifier() {
  const auto front = FocusedWindow::shared().frontmostApplication();
  if (!front) return std::nullopt;
  return ApplicationIdentity::canonicalIdentifier(*front);
}

}  // namespace

QString OrderedQueue::stageRawValue(Stage stage) {
  switch (stage) {
    case Stage::recording: return QStringLiteral("recording");
    case Stage::stt: return QStringLiteral("stt");
    case Stage::formatting: return QStringLiteral("formatting");
    case Stage::pasteWait: return QStringLiteral("paste_wait");
  }
  return {};
}

OrderedQueue::OrderedQueue(PasteDoor& door, DictationQueue::Presenter presenter, DictationQueue::Environment env,
                           std::function<void()> onDrained, const DictationQueueConfig& config)
    : door_(door),
      presenter_(std::move(presenter)),
      env_(std::move(env)),
      onDrained_(std::move(onDrained)),
      sequencer_(config.waitLimitSeconds, config.pasteGapMs / 1000.0, true) {}

OrderedQueue::~OrderedQueue() = default;

qint64 OrderedQueue::millis(double seconds) { return static_cast<qint64>(std::round(seconds * 1000.0)); }

DictationQueue::StartCheck OrderedQueue::canStart(bool isLive, bool, bool liveFinalizing) {
  const int waiting = sequencer_.comingCount();
  double queuedAudioSeconds = 0;
  for (const auto& [id, info] : infos_) {
    // Only audio whose recording has ended counts. With one job recording, one of 30 s in
    // recognition and one of 12 s waiting to paste, the sum is 42.
    if (info.stage != Stage::recording && info.job->audio) queuedAudioSeconds += info.job->audio->seconds();
  }
  const auto refusal = QueueStartGate::refusal(isLive, liveFinalizing, waiting, queuedAudioSeconds, env_.config());
  return refusal ? DictationQueue::StartCheck::refused(*refusal, waiting) : DictationQueue::StartCheck::allowed();
}

bool OrderedQueue::contains(const std::shared_ptr<DictationJob>& job) const {
  return infos_.contains(job->queueId());
}

void OrderedQueue::enqueue(const std::shared_ptr<DictationJob>& job) {
  const QString id = job->queueId();
  // A repeated call for the same job must not give it a second position or start it twice in the
  // sequencer.
  if (infos_.contains(id)) return;
  const int waiting = static_cast<int>(infos_.size());
  Info& info = infos_[id];
  info.job = job;
  // Positions come from a rising counter and so keep the order of arrival, which the map's keys do
  // not express.
  info.position = nextPosition_++;
  sequencer_.start(id);
  if (waiting == 0) return;  // a lone dictation forms no queue

  const int depth = static_cast<int>(infos_.size());
  if (!formed_) {
    formed_ = true;
    formedAt_ = now();
    // Counts the dictations already present; the increment below adds the new one. When the second
    // arrives, depth is 2, so this sets 1 and the total becomes 2.
    jobsInQueue_ = depth - 1;
    maxDepth_ = depth;
    if (presenter_.setChipEnabled) presenter_.setChipEnabled(true);
    // Jobs that stopped before the queue formed got no watchdog from stopped(), so they get one
    // now. Those still recording get theirs when they stop.
    for (const auto& [otherId, other] : infos_) {
      if (other.stage != Stage::recording) armWatchdog(otherId);
    }
  }
  jobsInQueue_ += 1;
  maxDepth_ = std::max(maxDepth_, depth);
  // -1 means that no recording has stopped yet, as opposed to 0 for one that stopped just now.
  const qint64 sinceLastStop = lastStopAt_ ? millis(now() - *lastStopAt_) : -1;
  signposts().debug(QStringLiteral("queued depth %1").arg(depth));
  env_.track(EventType::dictationQueued, {{"session_id", job->sessionId()},
                                          {"waiting", waiting},
                                          {"trigger_mode", triggerMode(*job)},
                                          {"ms_since_last_stop", sinceLastStop}});
  DictationQueueStats::noteQueued(depth);
}

void OrderedQueue::stopped(const std::shared_ptr<DictationJob>& job) {
  const QString id = job->queueId();
  auto it = infos_.find(id);
  if (it == infos_.end()) return;
  // One reading of the clock serves the job, the sequencer and the next enqueue's gap, so that
  // they agree on the moment of the stop.
  const double t = now();
  lastStopAt_ = t;
  it->second.stage = Stage::stt;
  it->second.stoppedAt = t;
  sequencer_.stopped(id, t);
  if (formed_) armWatchdog(id);
}

void OrderedQueue::speechToTextFinished(const std::shared_ptr<DictationJob>& job) {
  auto it = infos_.find(job->queueId());
  // The stage moves on only from recognition, so a late call cannot pull a job back once its text
  // waits to be pasted.
  if (it != infos_.end() && it->second.stage == Stage::stt) it->second.stage = Stage::formatting;
}

void OrderedQueue::submit(const std::shared_ptr<DictationJob>& job, const QString& text,
                          DictationQueue::AfterPaste afterPaste) {
  const QString id = job->queueId();
  auto it = infos_.find(id);
  if (it == infos_.end()) return;
  const double t = now();
  // Everything is stored before act, which may begin this very turn and move the entry out of the
  // map. The iterator must not be used after that call.
  it->second.stage = Stage::pasteWait;
  it->second.text = text;
  it->second.afterPaste = std::move(afterPaste);
  it->second.readyAt = t;
  act(sequencer_.ready(id, t));
}

// Ends a job that will not be pasted. Once execute has taken the entry for its turn, this finds
// nothing and returns, so a text already handed to the door is not reported as dropped too.
void OrderedQueue::settle(const std::shared_ptr<DictationJob>& job, const QString& outcome) {
  const QString id = job->queueId();
  auto it = infos_.find(id);
  if (it == infos_.end()) return;
  Info info = std::move(it->second);
  // The entry leaves the map before the owner is called back, so a settle made from that callback
  // finds nothing and cannot report the job twice.
  infos_.erase(it);
  info.watchdog.reset();
  // A text given up before its turn is still its owner's to keep.
  if (info.text && info.afterPaste) info.afterPaste({.delivery = DictationQueue::Delivery::dropped});
  if (formed_) {
    if (outcome == QLatin1String("failed")) failed_ += 1;
    if (outcome == QLatin1String("empty")) empty_ += 1;
    env_.track(EventType::dictationQueueSettled,
               {{"session_id", job->sessionId()},
                {"outcome", outcome},
                {"position", info.position},
                {"processing_ms", info.stoppedAt ? millis(now() - *info.stoppedAt) : qint64(0)},
                {"queue_wait_ms", qint64(0)},
                {"held_for_key_ms", qint64(0)},
                {"combined_with", 0},
                {"same_app_as_start", false},
                {"engine", engine(*job)}});
  }
  // The sequencer is told last; its answer may begin the turn of a text that was waiting behind
  // this job.
  act(sequencer_.dropped(id, now()));
}

bool OrderedQueue::queuePasteLast(const QString& fallback, std::function<std::optional<QString>()> latest,
                                  DictationQueue::PasteLastDone done) {
  // False means that nothing was queued and `done` will not be called, so the caller has to handle
  // the request itself.
  if (infos_.empty()) return false;
  const QString id = QStringLiteral("paste-last-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  // The item must be in the map before act, since its turn may begin within that call.
  pasteLasts_[id] = PasteLastItem{fallback, std::move(latest), std::move(done)};
  act(sequencer_.addPasteLast(id, now()));
  return true;
}

void OrderedQueue::triggerReleased() { finishKeyWait(); }

QStringList OrderedQueue::unsettledStages() const {
  if (!formed_) return {};
  std::vector<const Info*> ordered;
  for (const auto& [id, info] : infos_) ordered.push_back(&info);
  // Sorts by arrival, so the list reads oldest first whatever order the map yields.
  std::ranges::sort(ordered, {}, &Info::position);
  QStringList stages;
  for (const Info* info : ordered) stages.append(stageRawValue(info->stage));
  return stages;
}

void OrderedQueue::act(const PasteSequencer::Step& step) {
  // Reports go first: beginning a turn can take entries out of infos_, and the report looks up the
  // job and counts the texts behind it there.
  for (const QString& id : step.movedAside) reportMovedAside(id);
  if (step.turn) {
    begin(*step.turn);
  } else if (step.wakeAt) {
    // A wake is set only when no turn begins; a turn that begins asks for the next step itself
    // when it finishes.
    scheduleWake(*step.wakeAt);
  }
  drainIfEmpty();
}

void OrderedQueue::reportMovedAside(const QString& id) {
  auto it = infos_.find(id);
  if (it == infos_.end()) return;
  const Info& info = it->second;
  // Counts finished texts that arrived later. If position 2 is moved aside while 3 waits to paste
  // and 4 is still formatting, the count is 1.
  const int behind = static_cast<int>(std::ranges::count_if(infos_, [&](const auto& entry) {
    return entry.second.position > info.position && entry.second.stage == Stage::pasteWait;
  }));
  env_.track(EventType::dictationQueueWaitLimit,
             {{"session_id", info.job->sessionId()},
              {"processing_ms", info.stoppedAt ? millis(now() - *info.stoppedAt) : qint64(0)},
              {"engine", engine(*info.job)},
              {"behind", behind}});
}

// Runs the turn at once, or parks it in heldTurn_ until the key comes up or the cap expires. With
// a cap of 800 ms and a release after 300 ms, execute gets about 300 as the hold.
void OrderedQueue::begin(const PasteSequencer::Turn& turn) {
  const int capMs = formed_ ? env_.config().keyReleaseWaitMs : 0;
  if (!formed_ || !KeyHeldWaitRule::shouldWait(formed_, env_.isPushToTalkHeld(), capMs)) {
    execute(turn, 0, now());
    return;
  }
  // The sequencer's door stays busy during the hold: no other turn begins.
  heldTurn_ = HeldTurn{turn, now()};
  heldCap_ = Clock::shared().after(std::chrono::milliseconds(capMs), [this] { finishKeyWait(); });
}

void OrderedQueue::finishKeyWait() {
  // Both the key release and the cap come here. The first one takes the held turn, so the other
  // finds none and the text is pasted once.
  if (!heldTurn_) return;
  const HeldTurn held = std::move(*heldTurn_);
  heldTurn_.reset();
  heldCap_.reset();
  // The turn counts as begun when the hold started, which keeps the hold out of the queue wait
  // worked out in finishTurn.
  execute(held.turn, millis(now() - held.since), held.since);
}

// Takes the turn's entries out of both maps and pastes their texts together. From here on they
// live in the TurnInFlight, out of reach of settle and the watchdog lookup.
void OrderedQueue::execute(const PasteSequencer::Turn& turn, qint64 heldMs, double began) {
  if (formed_) signposts().debug(QStringLiteral("paste_turn begin %1 texts").arg(turn.ids.size()));

  TurnInFlight flight{turn, heldMs, began, formed_, {}, {}};
  QStringList texts;
  for (const QString& id : turn.ids) {
    if (auto item = pasteLasts_.find(id); item != pasteLasts_.end()) {
      // The latest transcript is asked for now, at its turn, not when the request was queued; the
      // fallback stands in when there is none.
      std::optional<QString> latest = item->second.latest ? item->second.latest() : std::nullopt;
      texts.append(latest.value_or(item->second.fallback));
      flight.pasteLasts.insert(pasteLasts_.extract(item));
    } else if (auto info = infos_.find(id); info != infos_.end()) {
      if (info->second.text) texts.append(*info->second.text);
      info->second.watchdog.reset();
      flight.infos.insert(infos_.extract(info));
    }
  }
  // With nothing to paste the door is skipped, but the turn must still finish or the sequencer
  // would not learn that it ended.
  if (texts.isEmpty()) {
    finishTurn(std::move(flight), {});
    return;
  }
  auto shared = std::make_shared<TurnInFlight>(std::move(flight));
  // This needs the queue to be owned by a shared_ptr; otherwise the lock fails and the turn does
  // not finish.
  const std::weak_ptr<QueueStrategy> weak = weak_from_this();
  door_.pasteThen(PasteSequencer::joinTexts(texts), [weak, shared](const PasteDoor::Result& pasted) {
    // The queue went away meanwhile: its texts get no call.
    if (const std::shared_ptr<QueueStrategy> strong = weak.lock()) {
      // The cast holds because the weak pointer was taken from this same OrderedQueue.
      static_cast<OrderedQueue*>(strong.get())->finishTurn(std::move(*shared), pasted);
    }
  });
}

void OrderedQueue::finishTurn(TurnInFlight flight, const PasteDoor::Result& pasted) {
  const PasteSequencer::Turn& turn = flight.turn;
  const qint64 heldMs = flight.heldMs;
  const double began = flight.began;
  // The turn's telemetry describes the queue as the turn found it.
  const bool formed = flight.formed;
  // Counts ids of either kind, so one dictation pasted together with a paste-last request is a
  // combined paste.
  if (turn.ids.size() >= 2) combinedPastes_ += 1;

  std::optional<std::optional<QString>> front;  // read once, and only when needed
  for (const QString& id : turn.ids) {
    if (auto item = flight.pasteLasts.find(id); item != flight.pasteLasts.end()) {
      auto done = std::move(item->second.done);
      if (done) done(pasted);
      continue;
    }
    auto it = flight.infos.find(id);
    if (it == flight.infos.end()) continue;
    Info info = std::move(it->second);
    // Waiting in the queue ends where the turn began; a key-release hold
    // after that is counted once, as the hold.
    const qint64 queueWait = info.readyAt ? std::max<qint64>(millis(began - *info.readyAt), 0) : 0;
    // The receipt gets both waits: ready at 10.0 s, begun at 12.5 s and held for 400 ms gives 2500
    // + 400 = 2900, while the event below lists the two separately.
    if (info.afterPaste) info.afterPaste(DictationQueue::receiptFor(pasted, queueWait + heldMs));
    if (formed) {
      if (turn.late) pastedLate_ += 1;
      if (!front) front = frontmostBundleIdentifier();
      // The outer optional is filled by now; the inner one is empty when no application is in
      // front, and the result is then false.
      const bool sameApp = *front && info.job->sourceAppBundleId && **front == *info.job->sourceAppBundleId;
      // Runs from the stop to the finished text, so time spent waiting for the turn is not counted
      // as processing.
      const qint64 processingMs =
          info.stoppedAt && info.readyAt ? millis(*info.readyAt - *info.stoppedAt) : qint64(0);
      env_.track(EventType::dictationQueueSettled,
                 {{"session_id", info.job->sessionId()},
                  {"outcome", turn.late ? QStringLiteral("pasted_late") : QStringLiteral("pasted")},
                  {"position", info.position},
                  {"processing_ms", processingMs},
                  {"queue_wait_ms", queueWait},
                  {"held_for_key_ms", heldMs},
                  {"combined_with", static_cast<int>(turn.ids.size())},
                  {"same_app_as_start", sameApp},
                  {"engine", engine(*info.job)}});
    }
  }
  if (formed) signposts().debug(QStringLiteral("paste_turn end"));
  // Comes after the callbacks, as it may begin the next turn or end the queue.
  act(sequencer_.turnFinished(now()));
}

// Keeps a single pending wake, the latest request replacing the one before. A time already past
// gives a delay of 0; 250.4 ms rounds up to 251, while 250.0000000001 stays at 250.
void OrderedQueue::scheduleWake(double at) {
  wake_.reset();
  const double delay = std::max(at - now(), 0.0);
  // Whole milliseconds, never early by a rounding error of the seconds.
  const auto delayMs = static_cast<qint64>(std::ceil(delay * 1000.0 - 1e-6));
  wake_ = Clock::shared().after(std::chrono::milliseconds(std::max<qint64>(delayMs, 0)), [this] {
    wake_.reset();
    act(sequencer_.next(now()));
  });
}

void OrderedQueue::armWatchdog(const QString& id) {
  auto it = infos_.find(id);
  // A timer that is set may be running or have fired already; either way the job gets no second
  // one.
  if (it == infos_.end() || it->second.watchdog) return;
  const int stuckSeconds = env_.config().stuckSeconds;
  // A setting below 1 turns the watchdog off. Otherwise the time counts from arming, which for a
  // job stopped before the queue formed is later than its stop.
  if (stuckSeconds < 1) return;
  it->second.watchdog =
      Clock::shared().after(std::chrono::seconds(stuckSeconds), [this, id] { watchdogFired(id); });
}

void OrderedQueue::watchdogFired(const QString& id) {
  auto it = infos_.find(id);
  if (it == infos_.end()) return;
  // The timer stays in place (not re-armed within the run); it is done.
  const std::shared_ptr<DictationJob> job = it->second.job;
  const QString stage = stageRawValue(it->second.stage);
  env_.track(EventType::dictationQueueStuck,
             {{"session_id", job->sessionId()}, {"stage", stage}, {"engine", engine(*job)}});
  DiagnosticsLog::event(QStringLiteral("QUEUE stuck id=%1 stage=%2").arg(job->sessionId(), stage),
                        DiagnosticsLog::Level::error);
  // The job is only put aside: its entry stays in infos_, so a text that arrives late can still be
  // submitted.
  sequencer_.forceAside(id);
  if (env_.onStuck) env_.onStuck(job);
  // Asks again at once, so a turn that has become possible need not wait for another event.
  act(sequencer_.next(now()));
}

void OrderedQueue::drainIfEmpty() {
  if (drained_) return;
  // A turn at the door has already left both maps, so of these checks only the sequencer's can
  // keep the queue open for it.
  if (!infos_.empty() || !pasteLasts_.empty() || !sequencer_.isEmpty() || heldTurn_) return;
  // Set before the report and the callback, so that the end is announced once even if act runs
  // again.
  drained_ = true;
  wake_.reset();
  if (formed_) {
    const qint64 musicHeldMs =
        AudioInterruptionManager::mode() == AudioInterruptionMode::none ? 0 : AudioInterruptionManager::shared().lastHoldMs();
    env_.track(EventType::dictationQueueDrained,
               {{"jobs", jobsInQueue_},
                {"max_depth", maxDepth_},
                {"duration_ms", millis(now() - formedAt_)},
                {"pasted_late", pastedLate_},
                {"failed", failed_},
                {"empty", empty_},
                {"errors_held", presenter_.errorsHeldCount ? presenter_.errorsHeldCount() : 0},
                {"music_held_ms", musicHeldMs},
                {"combined_pastes", combinedPastes_}});
    if (presenter_.setChipEnabled) presenter_.setChipEnabled(false);
  }
  // Also runs for a lone dictation, which never formed a queue and so sends no drained event and
  // leaves the chip alone.
  onDrained_();
}
