#pragma once

#include <QWidget>

#include <memory>

// The push-to-talk and hands-free practice screens, waiting, listening (a
// voice level on the bars) and after a successful practice.
std::unique_ptr<QWidget> makeOnboardingPracticePttIdle();
std::unique_ptr<QWidget> makeOnboardingPracticePttSway();
std::unique_ptr<QWidget> makeOnboardingPracticePttListening();
std::unique_ptr<QWidget> makeOnboardingPracticePttComplete();
std::unique_ptr<QWidget> makeOnboardingPracticeHandsfreeIdle();
std::unique_ptr<QWidget> makeOnboardingPracticeHandsfreeListening();
std::unique_ptr<QWidget> makeOnboardingPracticeHandsfreeComplete();
// The practice card alone in both accents, idle and listening.
std::unique_ptr<QWidget> makeDictationActionCards();
