/*
 * Gives a classic screen its themed background and runs the owner's complete, back and skip
 * actions, doing nothing for one that is unset.
 */
#include "ui/classic/classic_screen.h"

#include "ui/classic/classic_style.h"

ClassicOnboardingScreen::ClassicOnboardingScreen(QWidget* parent) : QWidget(parent) {
  ClassicStyle::makeScreenRoot(this);
}

void ClassicOnboardingScreen::runOnComplete() const {
  if (auto action = onComplete_) action();
}

void ClassicOnboardingScreen::runOnBack() const {
  if (auto action = onBack_) action();
}

void ClassicOnboardingScreen::runOnSkip() const {
  if (auto action = onSkip_) action();
}
