#pragma once

#include <QString>

#include <optional>

// What the indicator presenter asks of the status capsule: its three
// looks, the hide, the toasts, the queue chip and the recording progress.
// BottomStatusIndicator is the real one. Main thread only.
class StatusIndicator {
 public:
  virtual ~StatusIndicator() = default;

  virtual void showListening() = 0;
  virtual void showTranscribing() = 0;
  virtual void showFormatting() = 0;
  // Fades the capsule out; the toast goes too unless `keepToastVisible`.
  virtual void hide(bool keepToastVisible = false) = 0;
  // Plays the error sound when asked, turns a visible capsule red and shows
  // an error toast; without seconds it stays until the next toast or hide.
  virtual void showError(const QString& message, std::optional<double> autoDismissAfter = std::nullopt,
                         bool playSound = true) = 0;
  virtual void showNote(const QString& message, bool isError, double dismissAfter) = 0;
  // Whether a message can be on screen at all (a display with a screen).
  virtual bool canShow() const { return true; }
  // None hides the chip.
  virtual void setQueueChip(std::optional<int> count) = 0;
  // The part of the recording time limit used, drawn while listening.
  virtual void updateProgress(double fraction) = 0;
};
