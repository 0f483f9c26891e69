#pragma once

#include <QWidget>

#include <memory>

// The welcome screen: its first phase, the sign-in e-mail step, and the code
// step after a refused code.
std::unique_ptr<QWidget> makeOnboardingWelcome();
std::unique_ptr<QWidget> makeOnboardingSignInEmail();
std::unique_ptr<QWidget> makeOnboardingSignInCodeError();
// The layout pieces: the branding panel in the two-panel window, the primary
// button's states, progress bars at several steps, the steps panel.
std::unique_ptr<QWidget> makeOnboardingTwoPanelBranding();
std::unique_ptr<QWidget> makeOnboardingPrimaryButtons();
std::unique_ptr<QWidget> makeOnboardingProgressBars();
std::unique_ptr<QWidget> makeOnboardingStepsPanel();
