#pragma once

#include "core/onboarding_flow_config.h"

// Turns the onboarding section of the remote configuration into the flow the
// onboarding window walks through. Stateless; never fails.
class OnboardingConfigLoader {
 public:
  static OnboardingConfigLoader& shared();

  // The flow from the current remote document (the cached copy until a fetch
  // replaces it; the built-in flow before any document exists).
  OnboardingFlowConfig loadConfig() const;

  // The same rules applied to a given section: unknown screens are dropped, an
  // empty result falls back to the built-in flow, and the engine choice is
  // added when the service left it out.
  static OnboardingFlowConfig loadConfig(const OnboardingFlowConfig& section);
};
