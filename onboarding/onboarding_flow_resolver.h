#pragma once

#include "core/onboarding_flow_config.h"

#include <QList>

// What the user already has, as the onboarding window sees it when it starts.
// The permission flags are the last known ones, not a fresh system query.
struct OnboardingUserState {
  bool isSignedIn = false;
  bool isModelAvailable = false;  // the selected speech model is on this device
  bool isMicrophoneAuthorized = false;
  bool isAccessibilityAuthorized = false;
  bool isMeetingsFeatureEnabled = false;

  // The sign-in and model state as they are now; the permission flags and the
  // meetings switch come from their owners.
  static OnboardingUserState current(bool isMicrophoneAuthorized, bool isAccessibilityAuthorized,
                                     bool isMeetingsFeatureEnabled);
};

// Decides which screens of a loaded flow to show. A first-time user sees the
// whole flow; a returning user only the screens whose prerequisite is missing.
namespace OnboardingFlowResolver {

// The entries to show, sorted by order. Changes nothing; logs the returning
// user's flow.
QList<OnboardingFlowConfig::ScreenEntry> resolve(const QList<OnboardingFlowConfig::ScreenEntry>& screens,
                                                 bool isFirstTime, const OnboardingUserState& state);

}  // namespace OnboardingFlowResolver
