#include "ui/classic/base_onboarding_screen.h"

#include "ui/classic/classic_style.h"
#include "ui/setup/setup_cards.h"

#include <QGridLayout>
#include <QVBoxLayout>

BaseOnboardingScreen::BaseOnboardingScreen(QWidget* parent)
    // Owned from the start: a screen whose view is never built still frees them.
    : QWidget(parent), brandingHeader_(new BrandingHeaderView(this)), contentContainer_(new QWidget(this)) {}

QWidget* BaseOnboardingScreen::view() {
  // Built on first use, so a subclass's setupContent() runs on the finished
  // object rather than from this class's constructor.
  if (!viewLoaded_) {
    viewLoaded_ = true;
    setupBaseUI();
  }
  return this;
}

void BaseOnboardingScreen::setupBaseUI() {
  ClassicStyle::makeScreenRoot(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 40, 0, 0);
  layout->setSpacing(30);
  brandingHeader_->setFixedHeight(70);
  layout->addWidget(brandingHeader_, 0, Qt::AlignHCenter);
  layout->addWidget(contentContainer_, 1);
  setupContent();
}

void BaseOnboardingScreen::proceedToNext() {
  if (auto action = onComplete_) action();
}

void BaseOnboardingScreen::goBack() {
  if (!canGoBack()) return;
  if (auto action = onBack_) action();
}
