/*
 * Hands out the launcher that SharedInstances holds; makeShared builds the default one, which only
 * counts requests.
 */
#include "ui/dashboard/onboarding_launcher.h"

#include "platform/base/shared_instances.h"

OnboardingLauncher& OnboardingLauncher::shared() { return SharedInstances::get<OnboardingLauncher>(); }

std::unique_ptr<OnboardingLauncher> OnboardingLauncher::makeShared() { return std::make_unique<OnboardingLauncher>(); }
