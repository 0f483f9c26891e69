#pragma once

// The quiet download of the fast on-device speech model at the launch after a
// user chose the cloud engine during onboarding, so that the on-device
// fallback of cloud recognition has a model. One attempt per mark.
namespace OnboardingModelPrefetch {

// Marks a download as pending for the next launch.
void markCloudOnboarded();

// At launch: consumes the mark and, unless remote configuration turns it off
// or the model is present or downloading, starts the download; returns at
// once. Main thread.
void runPendingAttemptIfNeeded();

}  // namespace OnboardingModelPrefetch
