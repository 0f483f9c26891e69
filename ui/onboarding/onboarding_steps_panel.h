#pragma once

#include "ui/kit/symbols.h"
#include "ui/onboarding/onboarding_layout.h"

#include <QString>

#include <optional>
#include <vector>

// One instruction card of the steps panel.
struct OnboardingStep {
  int id = 0;
  SymbolName icon;
  QString title;
  QString body;                   // one or more lines
  std::optional<QString> keyChip;  // a key shown at the card's right end
};

// The left column of the practice screens: a title, a subtitle, the step
// cards and a footer note with a lock, over the onboarding photo. Shows
// what it is given and nothing else.
class OnboardingStepsPanel : public OnboardingBackgroundImage {
  Q_OBJECT

 public:
  OnboardingStepsPanel(const QString& title, const QString& subtitle, std::vector<OnboardingStep> steps,
                       const QString& footer, QWidget* parent = nullptr);

  const std::vector<OnboardingStep>& steps() const { return steps_; }

 private:
  std::vector<OnboardingStep> steps_;
};
