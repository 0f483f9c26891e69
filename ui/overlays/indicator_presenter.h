#pragma once

#include "dictation/dictation_indicator.h"

#include <QString>

#include <optional>
#include <set>

class StatusIndicator;

// Turns the life events of dictation jobs into what the status capsule
// shows. Several jobs can be alive at once with queued dictation: a
// recording always wins; otherwise the capsule shows transcribing while any
// job is in flight and disappears when none is. Errors that come while the
// user records are held back and shown as one note when the recording
// ends, so an old job's failure never interrupts a new dictation. Main
// thread only.
class IndicatorPresenter : public DictationIndicator {
 public:
  static inline const QString heldFailureNote = QStringLiteral("One dictation could not be turned into text");
  // How long a refused start's reason stays.
  static constexpr double refusalSeconds = 4.0;

  // `indicator` must outlive the presenter.
  explicit IndicatorPresenter(StatusIndicator& indicator);

  void listening(const QString& jobId) override;
  void liveStarted(const QString& jobId) override;
  void liveStopped(const QString& jobId) override;
  void captureEnded(const QString& jobId) override;
  void captureDiscarded(const QString& jobId) override;
  void formatting(const QString& jobId) override;
  void jobSettled(const QString& jobId) override;
  void error(const QString& jobId, const QString& message, std::optional<double> autoDismissAfter,
             bool playSound) override;
  void showError(const QString& message, std::optional<double> autoDismissAfter, bool playSound) override;
  bool showRefusal(const QString& message) override;
  void busyNote(const QString& text, double seconds) override;
  void progress(double fraction) override;
  void shutdown() override;
  void setChipEnabled(bool enabled) override;
  int heldFailureCount() const override { return heldFailures_; }
  bool isRecording() const { return isRecording_; }

  const std::set<QString>& inFlight() const { return inFlight_; }
  std::optional<int> shownChip() const { return shownChip_; }

 private:
  void showTranscribingOrHide(const QString& jobId);
  void refreshChip(const std::optional<QString>& jobId);
  void showHeldFailures(const QString& jobId);
  void traceState(const QString& state, const QString& jobId) const;

  StatusIndicator& indicator_;
  bool isRecording_ = false;
  std::set<QString> inFlight_;
  int heldFailures_ = 0;
  bool chipEnabled_ = false;
  std::optional<int> shownChip_;
};
