#pragma once

#include "ui/kit/tokens.h"

#include <QWidget>

#include <memory>

class Timer;

// A ring that fills with a fraction, shows an orbiting dot while nothing
// has arrived yet, and an orange cross on failure.
class CircularProgressView : public QWidget {
  Q_OBJECT

 public:
  explicit CircularProgressView(QWidget* parent = nullptr);
  ~CircularProgressView() override;

  double progress() const { return progress_; }
  void setProgress(double progress);
  bool isAnimating() const { return isAnimating_; }
  void setAnimating(bool animating);
  bool showError() const { return showError_; }
  void setShowError(bool show);
  qreal lineWidth() const { return lineWidth_; }
  void setLineWidth(qreal width);
  ColorSpec progressColor() const { return progressColor_; }
  void setProgressColor(ColorSpec color);

  void reset();

  // Whether the dot's timer runs (it runs while animating, below 1 and
  // without error).
  bool isTicking() const { return timer_ != nullptr; }
  // Whether the orbiting dot is drawn now.
  bool drawsDot() const { return !showError_ && isAnimating_ && progress_ < 0.01; }
  double rotationAngle() const { return rotationAngle_; }
  // Stops the dot where it is, for still renders; a later change of the
  // progress or the animation starts it again.
  void holdStill();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateTimer();
  void tick();

  double progress_ = 0;
  bool isAnimating_ = true;
  bool showError_ = false;
  qreal lineWidth_ = 8;
  ColorSpec progressColor_ = colorSpec(ColorToken::brand);
  double rotationAngle_ = 0;
  std::unique_ptr<Timer> timer_;
};
