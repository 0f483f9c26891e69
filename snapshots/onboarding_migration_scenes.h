#pragma once

#include <QWidget>

#include <memory>

// The engine prompt of users who never chose an engine: for the fast tier
// and for the retired advanced model.
std::unique_ptr<QWidget> makeEngineMigrationWindow();
std::unique_ptr<QWidget> makeEngineMigrationWindowRetiredModel();
// The illustrated walk-throughs, held still: push-to-talk on its first
// slide, hands-free on its second.
std::unique_ptr<QWidget> makeOnboardingCarouselPushToTalk();
std::unique_ptr<QWidget> makeOnboardingCarouselHandsFree();
