#pragma once

#include <memory>

// What the dashboard asks of onboarding: whether it is running, to bring its
// window forward, and to start it. Onboarding installs its own launcher
// (SharedInstances::install<OnboardingLauncher>); until then the default
// one only counts what it was asked, so callers can be checked.
class OnboardingLauncher {
 public:
  static OnboardingLauncher& shared();
  static std::unique_ptr<OnboardingLauncher> makeShared();

  virtual ~OnboardingLauncher() = default;

  virtual bool isInProgress() const { return false; }
  virtual void focusWindow() { ++focusRequests; }
  // With `forceFirstTimeFlow` false, a user who finished onboarding before
  // gets the returning-user flow.
  virtual void start(bool forceFirstTimeFlow) {
    ++startRequests;
    lastForceFirstTimeFlow = forceFirstTimeFlow;
  }

  int focusRequests = 0;
  int startRequests = 0;
  bool lastForceFirstTimeFlow = false;
};
