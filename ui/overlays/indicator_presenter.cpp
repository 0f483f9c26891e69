/*
 * Keeps two facts, whether a recording runs and which job ids are in flight, and derives the
 * capsule's picture and the queue chip from them. Event methods update these facts before they
 * draw, because showTranscribingOrHide and refreshChip read them. When a recording ends, the note
 * about held failures is requested last, after the capsule's new state. State changes also go to
 * the session log with the chip count and the job id.
 */
#include "ui/overlays/indicator_presenter.h"

#include "audio/sound_manager.h"
#include "core/diagnostics_log.h"
#include "dictation/queue_chip_rule.h"
#include "ui/overlays/status_indicator.h"

namespace {

QString chipText(std::optional<int> chip) { return QString::number(chip.value_or(0)); }

}  // namespace

IndicatorPresenter::IndicatorPresenter(StatusIndicator& indicator) : indicator_(indicator) {}

void IndicatorPresenter::traceState(const QString& state, const QString& jobId) const {
  DiagnosticsLog::session(QStringLiteral("PILL state=") + state + QStringLiteral(" chip=") + chipText(shownChip_) +
                          QStringLiteral(" id=") + jobId);
}

void IndicatorPresenter::listening(const QString& jobId) {
  isRecording_ = true;
  indicator_.showListening();
  traceState(QStringLiteral("listening"), jobId);
  refreshChip(jobId);
}

void IndicatorPresenter::liveStarted(const QString& jobId) {
  isRecording_ = true;
  // Continuous dictation shows its own panel instead.
  indicator_.hide(false);
  traceState(QStringLiteral("hidden_live"), jobId);
}

void IndicatorPresenter::liveStopped(const QString& jobId) {
  isRecording_ = false;
  indicator_.hide(false);
  traceState(QStringLiteral("hidden"), jobId);
  showHeldFailures(jobId);
}

void IndicatorPresenter::captureEnded(const QString& jobId) {
  isRecording_ = false;
  inFlight_.insert(jobId);
  indicator_.showTranscribing();
  traceState(QStringLiteral("transcribing"), jobId);
  refreshChip(jobId);
  showHeldFailures(jobId);
}

// Erasing an id that was never in flight does nothing, so a capture can be discarded before
// captureEnded saw it. Other jobs still in the set keep the capsule on transcribing.
void IndicatorPresenter::captureDiscarded(const QString& jobId) {
  isRecording_ = false;
  inFlight_.erase(jobId);
  showTranscribingOrHide(jobId);
  refreshChip(jobId);
  showHeldFailures(jobId);
}

void IndicatorPresenter::formatting(const QString& jobId) {
  if (isRecording_) return;
  indicator_.showFormatting();
  traceState(QStringLiteral("formatting"), jobId);
}

// During a recording only the chip may change here; the listening picture stays.
void IndicatorPresenter::jobSettled(const QString& jobId) {
  inFlight_.erase(jobId);
  if (!isRecording_) showTranscribingOrHide(jobId);
  refreshChip(jobId);
}

void IndicatorPresenter::showTranscribingOrHide(const QString& jobId) {
  if (!inFlight_.empty()) {
    indicator_.showTranscribing();
    traceState(QStringLiteral("transcribing"), jobId);
  } else {
    indicator_.hide(false);
    traceState(QStringLiteral("hidden"), jobId);
  }
}

void IndicatorPresenter::error(const QString& jobId, const QString& message, std::optional<double> autoDismissAfter,
                               bool playSound) {
  // Only the count survives a held error; its message, timeout and sound are dropped. Three
  // failures during one recording therefore end in a single note.
  if (isRecording_) {
    ++heldFailures_;
    DiagnosticsLog::session(QStringLiteral("PILL note=held id=") + jobId + QStringLiteral(" held=") +
                            QString::number(heldFailures_));
    return;
  }
  indicator_.showError(message, autoDismissAfter, playSound);
  traceState(QStringLiteral("error"), jobId);
}

// Carries no job id and is not held back, so it shows even while recording.
void IndicatorPresenter::showError(const QString& message, std::optional<double> autoDismissAfter, bool playSound) {
  indicator_.showError(message, autoDismissAfter, playSound);
}

// False means the capsule could not show the reason and nothing was logged, so the caller must not
// assume the user saw it.
bool IndicatorPresenter::showRefusal(const QString& message) {
  if (!indicator_.canShow()) return false;
  indicator_.showError(message, refusalSeconds, true);
  DiagnosticsLog::session(QStringLiteral("PILL note=refused"));
  return true;
}

void IndicatorPresenter::busyNote(const QString& text, double seconds) {
  if (isRecording_) return;
  SoundManager::shared().playError();
  indicator_.showNote(text, false, seconds);
  DiagnosticsLog::session(QStringLiteral("PILL note=busy chip=") + chipText(shownChip_));
}

void IndicatorPresenter::progress(double fraction) { indicator_.updateProgress(fraction); }

void IndicatorPresenter::shutdown() {
  isRecording_ = false;
  indicator_.hide(false);
}

void IndicatorPresenter::setChipEnabled(bool enabled) {
  chipEnabled_ = enabled;
  refreshChip(std::nullopt);
}

void IndicatorPresenter::refreshChip(const std::optional<QString>& jobId) {
  const std::optional<int> wanted =
      chipEnabled_ ? QueueChipRule::count(isRecording_, static_cast<int>(inFlight_.size())) : std::nullopt;
  // Two empty optionals compare equal, so a hidden chip that stays hidden causes neither a redraw
  // nor a log line. In the log, no chip is written as 0.
  if (wanted == shownChip_) return;
  shownChip_ = wanted;
  indicator_.setQueueChip(wanted);
  DiagnosticsLog::session(QStringLiteral("PILL chip=") + chipText(wanted) + QStringLiteral(" id=") +
                          jobId.value_or(QStringLiteral("-")));
}

void IndicatorPresenter::showHeldFailures(const QString& jobId) {
  if (heldFailures_ == 0) return;
  heldFailures_ = 0;
  indicator_.showNote(heldFailureNote, true, 3.0);
  DiagnosticsLog::session(QStringLiteral("PILL note=failed_shown id=") + jobId);
}
