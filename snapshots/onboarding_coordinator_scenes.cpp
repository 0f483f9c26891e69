/*
 * Builds the placeholder onboarding screen over a fresh view model and pins it to the keyboard
 * shortcut window's standard size, whatever that constant holds.
 */
#include "snapshots/onboarding_coordinator_scenes.h"

#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/onboarding/onboarding_placeholder_view.h"

std::unique_ptr<QWidget> makeOnboardingPlaceholderScreen() {
  auto view = std::make_unique<OnboardingPlaceholderView>(QStringLiteral("PTT Test"),
                                                          std::make_shared<OnboardingViewModel>());
  view->setFixedSize(KeyboardShortcutWindow::standardSize);
  return view;
}
