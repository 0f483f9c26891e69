#pragma once

#include <QString>

#include <optional>

// What the dictation controller tells the on-screen status indicator about
// its jobs, each named by the job's session identifier ("-" for none). The
// shell installs the real one (the overlays' presenter); this base ignores
// everything, so the controller runs the same without a display. Main
// thread only.
class DictationIndicator {
 public:
  virtual ~DictationIndicator() = default;

  // Capture started (also for the pre-roll before the hold threshold).
  virtual void listening(const QString& jobId) { (void)jobId; }
  virtual void liveStarted(const QString& jobId) { (void)jobId; }
  virtual void liveStopped(const QString& jobId) { (void)jobId; }
  // The capture went to recognition.
  virtual void captureEnded(const QString& jobId) { (void)jobId; }
  // The capture was thrown away (released too soon, cancelled).
  virtual void captureDiscarded(const QString& jobId) { (void)jobId; }
  virtual void formatting(const QString& jobId) { (void)jobId; }
  // Pasted, found empty, dropped or failed; a failure's error follows.
  virtual void jobSettled(const QString& jobId) { (void)jobId; }
  // A job's error: held back while the user records.
  virtual void error(const QString& jobId, const QString& message, std::optional<double> autoDismissAfter,
                     bool playSound) {
    (void)jobId, (void)message, (void)autoDismissAfter, (void)playSound;
  }
  // An error of no job, shown at once whatever is recording.
  virtual void showError(const QString& message, std::optional<double> autoDismissAfter, bool playSound) {
    (void)message, (void)autoDismissAfter, (void)playSound;
  }
  // Why a press or toggle started no dictation; false when nothing could
  // show it (the controller then hands it to the desktop's notifications).
  virtual bool showRefusal(const QString& message) {
    (void)message;
    return false;
  }
  // The queue refused a press.
  virtual void busyNote(const QString& text, double seconds) { (void)text, (void)seconds; }
  // The part of the recording time limit used, 0…1.
  virtual void progress(double fraction) { (void)fraction; }
  virtual void shutdown() {}
  // The ordered queue serves queued dictations (true) or has drained.
  virtual void setChipEnabled(bool enabled) { (void)enabled; }
  // Errors held back and not shown yet (the queue's drain report).
  virtual int heldFailureCount() const { return 0; }
};
