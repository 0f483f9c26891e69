/*
 * Builds the engine prompt windows and the onboarding carousels. The prompts come complete from
 * EngineMigrationCoordinator and are only wrapped in an owning pointer, while each carousel is
 * placed on a panel that paints the onboarding background.
 */
#include "snapshots/onboarding_migration_scenes.h"

#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/engine_migration_coordinator.h"
#include "ui/onboarding/onboarding_carousel.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {

// The onboarding's right-hand panel behind a carousel.
class CarouselPanel : public QWidget {
 public:
  // The colour is looked up on each paint, so a repaint is enough when the appearance changes.
  // qOverload<>() picks the update() that takes no arguments.
  CarouselPanel() { connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Theme::shared().color(ColorToken::onboardingRightPanel));
  }
};

std::unique_ptr<QWidget> carousel(const QString& title, const QString& subtitle,
                                  const std::vector<CarouselSlide>& slides, int initialSlide) {
  auto panel = std::make_unique<CarouselPanel>();
  auto* layout = new QVBoxLayout(panel.get());
  layout->setContentsMargins(40, 40, 40, 24);
  auto* view = new OnboardingCarousel(title, subtitle, slides, OnboardingCarousel::defaultAutoPlayInterval,
                                      initialSlide, panel.get());
  // An autoplay interval is passed above, so the carousel is stopped here to keep the picture on
  // initialSlide.
  view->holdStill();
  layout->addWidget(view);
  // Less the margins, the carousel gets 520 - 40 - 40 = 440 across and 440 - 40 - 24 = 376 down.
  panel->setFixedSize(520, 440);
  return panel;
}

}  // namespace

std::unique_ptr<QWidget> makeEngineMigrationWindow() {
  return std::unique_ptr<QWidget>(EngineMigrationCoordinator::makeWindow(QStringLiteral("fast")));
}

std::unique_ptr<QWidget> makeEngineMigrationWindowRetiredModel() {
  return std::unique_ptr<QWidget>(EngineMigrationCoordinator::makeWindow(QStringLiteral("advanced")));
}

std::unique_ptr<QWidget> makeOnboardingCarouselPushToTalk() {
  return carousel(QStringLiteral("Try push-to-talk"), QStringLiteral("Hold the key, speak, let go."),
                  OnboardingSlides::pttSteps(), 0);
}

// Slides are counted from 0, so the 1 passed here opens the second.
std::unique_ptr<QWidget> makeOnboardingCarouselHandsFree() {
  return carousel(QStringLiteral("Try hands-free"), QStringLiteral("Start and stop with a double tap."),
                  OnboardingSlides::handsfreeSteps(), 1);
}
