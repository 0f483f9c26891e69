#pragma once

#include "platform/base/log.h"
#include "ui/classic/classic_screen.h"

#include <QPixmap>
#include <QString>

#include <array>
#include <optional>

class BrandingHeaderView;
class OnboardingCardView;
class QLabel;
class QPushButton;
class QScrollArea;
class UserSessionManager;

// The classic "How to Use" step: a card that greets the user by first name
// and shows push-to-talk in four numbered steps, with Back and Continue.
class TutorialScreen : public ClassicOnboardingScreen {
  Q_OBJECT

 public:
  explicit TutorialScreen(QWidget* parent = nullptr);

  QString screenId() const override;
  QString displayName() const override { return QStringLiteral("How to Use"); }
  bool canGoBack() const override { return true; }
  void willAppear() override;

  // The greeting for a stored first name: "Hello there," without one.
  static QString greeting(const QString& firstName);
  // The picture of step `number` (1 to 4), the push-to-talk drawing of that
  // step among the resources; none when it is missing or unreadable.
  static std::optional<QPixmap> stepImage(int number);

  void backClicked();
  void continueClicked();

  QScrollArea* scrollView() const { return scrollView_; }
  BrandingHeaderView* brandingHeader() const { return brandingHeader_; }
  QWidget* cardView() const { return cardView_; }
  QLabel* greetingLabel() const { return greetingLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  QPushButton* backButton() const { return backButton_; }
  QPushButton* continueButton() const { return continueButton_; }
  const std::array<OnboardingCardView*, 4>& stepCards() const { return stepCards_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void updateGreeting();

  Log logger_{QStringLiteral("TutorialScreen")};
  UserSessionManager& sessionManager_;
  QScrollArea* scrollView_;
  QWidget* contentView_;
  BrandingHeaderView* brandingHeader_;
  QWidget* cardView_;
  QLabel* greetingLabel_;
  QLabel* subtitleLabel_;
  QPushButton* backButton_;
  QPushButton* continueButton_;
  std::array<OnboardingCardView*, 4> stepCards_{};
};
