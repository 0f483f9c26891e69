/*
 * Keeps other audio quiet while at least one holder asks for it: the first hold begins an
 * interruption and the last release undoes it. HoldLedger finds those two edges, MusicHold adds
 * the time held, and AudioInterruptionManager mutes the default sink or pauses players. Muting
 * happens at once, while pausing waits for a measurement whose answer may come too late and is
 * then dropped. Holders and the interruption are tracked apart, since there can be holders with
 * nothing interrupted, as during a meeting; the next acquire then tries again.
 */
#include "audio/audio_interruption_manager.h"

#include "audio/audio_settings.h"
#include "core/diagnostics_log.h"
#include "core/meeting_session_flags.h"
#include "platform/base/clock.h"
#include "platform/base/main_queue.h"
#include "platform/base/shared_instances.h"
#include "platform/desktop/media_players.h"
#include "platform/pulse/audio_output.h"

#include <algorithm>
#include <utility>

namespace {

// A meeting records the speakers too: muting or pausing them would cut the
// other side of the call out of the notes.
bool isMeetingCapturingAudio() { return MeetingSessionFlags::isCapturingMeeting(); }

// Monotonic, so that setting the system clock does not change the measured length of a hold.
double nowMs() { return static_cast<double>(Clock::shared().monotonicNow().count()); }

}  // namespace

// These strings are what AudioSettings stores. Changing one would make a choice already stored
// under it read back as none.
QString rawValue(AudioInterruptionMode mode) {
  switch (mode) {
    case AudioInterruptionMode::none: return QStringLiteral("none");
    case AudioInterruptionMode::mute: return QStringLiteral("mute");
    case AudioInterruptionMode::pause: return QStringLiteral("pause");
  }
  return QStringLiteral("none");
}

// Searches through rawValue(), so the two directions cannot drift apart. The match is exact:
// "mute" gives the mode, "Mute" gives nullopt. A new mode must also be in
// allAudioInterruptionModes to be found.
std::optional<AudioInterruptionMode> audioInterruptionModeFromRawValue(const QString& raw) {
  for (const auto mode : allAudioInterruptionModes) {
    if (rawValue(mode) == raw) return mode;
  }
  return std::nullopt;
}

QString displayName(AudioInterruptionMode mode) {
  switch (mode) {
    case AudioInterruptionMode::none: return QStringLiteral("None");
    case AudioInterruptionMode::mute: return QStringLiteral("Mute");
    case AudioInterruptionMode::pause: return QStringLiteral("Pause");
  }
  return QStringLiteral("None");
}

// Only the step from empty to one holder is a begin. Acquiring A gives begin, then B gives none,
// and A once more gives none and leaves two holders, as the set keeps an id once.
HoldLedger::Transition HoldLedger::acquire(const QUuid& id) {
  const bool wasEmpty = holders.empty();
  holders.insert(id);
  return wasEmpty ? Transition::begin : Transition::none;
}

HoldLedger::Transition HoldLedger::release(const QUuid& id) {
  // The erase count is tested first, so an unknown id on an empty ledger is not taken for an end.
  // With A and B held, releasing A gives none, B gives end, and B again gives none.
  return holders.erase(id) > 0 && holders.empty() ? Transition::end : Transition::none;
}

// The first holder starts the clock and always asks for a begin. A later one asks only if nothing
// is interrupted at that time, which is how an interruption comes back after a meeting.
bool MusicHold::acquire(const QUuid& id, double nowMs, bool isInterrupting) {
  if (ledger.acquire(id) == HoldLedger::Transition::begin) {
    heldBeforeMs = 0;
    beganAtMs = nowMs;
    return true;
  }
  return !isInterrupting;
}

// Only the last release writes lastHoldMs. Begun at 1000, lifted at 4000, begun again at 9000 and
// released at 10500, the hold is 3000 + 1500 = 4500 ms; the 5000 ms between are left out.
bool MusicHold::release(const QUuid& id, double nowMs) {
  if (ledger.release(id) != HoldLedger::Transition::end) return false;
  double total = heldBeforeMs;
  if (beganAtMs) total += std::max(0.0, nowMs - *beganAtMs);
  lastHoldMs = static_cast<std::int64_t>(total);
  beganAtMs.reset();
  heldBeforeMs = 0;
  return true;
}

// Banks the time so far and stops the clock. A second lift in a row adds nothing, because
// beganAtMs is already empty.
void MusicHold::liftedForMeeting(double nowMs) {
  if (beganAtMs) heldBeforeMs += std::max(0.0, nowMs - *beganAtMs);
  beganAtMs.reset();
}

void MusicHold::noteInterrupting(double nowMs) {
  // Restarts only a stopped clock that still has holders; a running one keeps its start, so no
  // time is lost.
  if (!beganAtMs && !ledger.holders.empty()) beganAtMs = nowMs;
}

// alive_ holds a pointer to this object and dies with it, so a late detector answer finds its weak
// pointer expired.
AudioInterruptionManager::AudioInterruptionManager()
    : logger_(QStringLiteral("audio-interruption")), alive_(std::make_shared<AudioInterruptionManager*>(this)) {}

AudioInterruptionManager::~AudioInterruptionManager() = default;

AudioInterruptionManager& AudioInterruptionManager::shared() {
  return SharedInstances::get<AudioInterruptionManager>();
}

AudioInterruptionMode AudioInterruptionManager::mode() {
  return AudioSettings::shared().interruptionMode();
}

void AudioInterruptionManager::setMode(AudioInterruptionMode mode) {
  AudioSettings::shared().setInterruptionMode(mode);
}

AudioInterruptionManager::HoldToken AudioInterruptionManager::acquire(const QString& owner) {
  HoldToken token{QUuid::createUuid(), owner};
  // Read before the hold is added: a count above zero tells a renewed begin from a first one,
  // whose clock hold_.acquire() has already started.
  const auto holdersBefore = hold_.ledger.count();
  if (hold_.acquire(token.id, nowMs(), didInterrupt_)) {
    beginInterruption();
    if (holdersBefore > 0 && didInterrupt_) {
      hold_.noteInterrupting(nowMs());
      DiagnosticsLog::session(QStringLiteral("MUSIC hold=rebegin id=%1 holders=%2").arg(owner).arg(holderCount()));
    }
  }
  DiagnosticsLog::session(QStringLiteral("MUSIC hold=acquire id=%1 holders=%2").arg(owner).arg(holderCount()));
  return token;
}

void AudioInterruptionManager::release(const std::optional<HoldToken>& token) {
  // This check keeps a token given back twice, or after releaseAll(), from writing a trace line or
  // ending someone else's interruption.
  if (!token || !hold_.holds(token->id)) return;
  const bool last = hold_.release(token->id, nowMs());
  DiagnosticsLog::session(
      QStringLiteral("MUSIC hold=release id=%1 holders=%2").arg(token->owner).arg(holderCount()));
  if (last) endInterruption();
}

// The holders' tokens stay valid, and the last of them to be released finds nothing left to undo.
// Quieting does not resume by itself after the meeting; it takes another acquire.
void AudioInterruptionManager::liftForMeeting() {
  hold_.liftedForMeeting(nowMs());
  if (holderCount() > 0) DiagnosticsLog::session(QStringLiteral("MUSIC hold=lift holders=%1").arg(holderCount()));
  endInterruption();
}

void AudioInterruptionManager::releaseAll() {
  if (holderCount() == 0 && !didInterrupt_) return;
  // A copy, because each release erases from the set that would otherwise be iterated.
  const std::set<QUuid> holders = hold_.ledger.holders;
  const double now = nowMs();
  for (const QUuid& id : holders) hold_.release(id, now);
  DiagnosticsLog::session(QStringLiteral("MUSIC hold=release-all holders=%1").arg(holderCount()));
  endInterruption();
}

// The early returns leave didInterrupt_ false, so that a later acquire during the same hold tries
// again.
void AudioInterruptionManager::beginInterruption() {
  const auto current = mode();
  if (current == AudioInterruptionMode::none) return;
  if (isMeetingCapturingAudio()) {
    logger_.info(QStringLiteral("🔇 Skipping audio interruption — meeting recording active"));
    return;
  }
  logger_.info(QStringLiteral("🔇 Beginning audio interruption (mode=%1)").arg(rawValue(current)));
  if (current == AudioInterruptionMode::pause) {
    pausedPlayers_.clear();
    // Raised before the measurement starts, since beginPauseOtherAudio() records this number to
    // recognise its own answer.
    ++pauseGeneration_;
    beginPauseOtherAudio();
  } else {
    AudioOutput& output = AudioOutput::shared();
    const std::optional<QByteArray> sink = output.defaultOutputName();
    if (!sink) {
      // The output cannot be reached: nothing is muted, so the end unmutes nothing.
      logger_.error(QStringLiteral("Failed to get default output device"));
    } else {
      mutedSink_ = sink;
      const std::optional<bool> muted = output.isOutputMuted(*sink);
      if (!muted) logger_.error(QStringLiteral("Failed to read mute state"));
      // Read before muting, or it would only show our own mute. If it cannot be read, the sink
      // counts as not muted, so the end unmutes it rather than leaving the user without sound.
      previousMuteState_ = muted.value_or(false);
      setOutputMuted(*sink, true);
    }
  }
  didInterrupt_ = true;
}

// Undoes what the begin did, whatever the mode is now: a mode changed
// during a dictation must not leave the speakers muted or players paused.
void AudioInterruptionManager::endInterruption() {
  if (!didInterrupt_) return;
  didInterrupt_ = false;
  logger_.info(QStringLiteral("🔊 Ending audio interruption (mode=%1)").arg(rawValue(mode())));
  if (const std::optional<QByteArray> sink = std::exchange(mutedSink_, std::nullopt)) {
    const bool wasMuted = std::exchange(previousMuteState_, std::nullopt).value_or(false);
    // A sink the user had muted before the begin stays muted.
    if (!wasMuted) setOutputMuted(*sink, false);
  }
  ++pauseGeneration_;  // a measurement still running is ignored
  if (!pausedPlayers_.isEmpty()) {
    MediaPlayers::shared().resume(std::exchange(pausedPlayers_, {}));
    logger_.info(QStringLiteral("▶️ Pause mode: resumed other audio"));
  }
}

void AudioInterruptionManager::beginPauseOtherAudio() {
  const auto generation = pauseGeneration_;
  audioActivityDetector_.isOtherAudioPlaying(
      [weak = std::weak_ptr<AudioInterruptionManager*>(alive_), generation](bool playing) {
        MainQueue::async([weak, generation, playing] {
          const auto alive = weak.lock();
          if (!alive) return;
          AudioInterruptionManager& self = **alive;
          // If a begin set the generation to 5 and the hold ended before the answer, the end made
          // it 6, so the answer carrying 5 is dropped and no player is paused with nobody left to
          // resume it.
          if (self.pauseGeneration_ != generation) return;
          if (isMeetingCapturingAudio()) {
            self.logger_.info(QStringLiteral("⏸️ Pause mode: meeting started during measurement — not pausing"));
          } else if (playing) {
            // Players are asked by name, so only those that play get paused.
            self.pausedPlayers_ = MediaPlayers::shared().pausePlaying();
            self.logger_.info(QStringLiteral("⏸️ Pause mode: paused other audio"));
          } else {
            self.logger_.info(QStringLiteral("⏸️ Pause mode: no audible audio, leaving it paused"));
          }
        });
      });
}

// Failures are only logged, so callers go on as if the change had been made.
void AudioInterruptionManager::setOutputMuted(const QByteArray& sink, bool muted) {
  switch (AudioOutput::shared().setOutputMuted(sink, muted)) {
    case AudioOutput::MuteResult::done: return;
    case AudioOutput::MuteResult::noSuchOutput:
      // Unplugged or unloaded since: there is nothing left to unmute.
      logger_.info(QStringLiteral("Output %1 is gone; nothing to %2")
                       .arg(QString::fromUtf8(sink), muted ? QStringLiteral("mute") : QStringLiteral("unmute")));
      return;
    case AudioOutput::MuteResult::failed:
      logger_.error(QStringLiteral("Failed to set mute state (%1)")
                        .arg(muted ? QStringLiteral("mute") : QStringLiteral("unmute")));
      return;
  }
}
