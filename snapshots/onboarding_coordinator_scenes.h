#pragma once

#include <QWidget>

#include <memory>

// A screen of the onboarding window whose layout is not built yet, as the
// window shows it (960 × 640).
std::unique_ptr<QWidget> makeOnboardingPlaceholderScreen();
