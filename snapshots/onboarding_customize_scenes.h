#pragma once

#include <QWidget>

#include <memory>

// Makes the permission service answer with fixed flags instead of asking
// the sound server and the display, so screens that show them render alike
// everywhere.
void installSnapshotPermissions(bool microphone, bool accessibility);

// The permissions-and-keys onboarding screen with both permissions missing,
// and with both granted.
std::unique_ptr<QWidget> makeOnboardingCustomizeMissing();
// Granted, on a sway session.
std::unique_ptr<QWidget> makeOnboardingCustomizeSway();
std::unique_ptr<QWidget> makeOnboardingCustomizeGranted();
