#pragma once

#include <QWidget>

// The row of thin segments at the foot of every onboarding screen: segments
// 0 to `currentStep` are filled. Each screen passes its own fixed position.
class OnboardingProgressBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal segmentHeight = 3;

  OnboardingProgressBar(int currentStep, int totalSteps, QWidget* parent = nullptr);

  int currentStep() const { return currentStep_; }
  int totalSteps() const { return totalSteps_; }
  // Segments 0 to currentStep are filled: none for a negative step, all
  // from totalSteps - 1 on.
  bool isSegmentFilled(int index) const;
  // Where segment `index` is drawn at the bar's current size.
  QRectF segmentRect(int index) const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr qreal segmentSpacing = 6;

  int currentStep_;
  int totalSteps_;
};
