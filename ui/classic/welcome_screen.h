#pragma once

#include "ui/classic/classic_screen.h"

#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;
class SetupSymbol;

// The first classic screen: the application's icon, a welcome, three
// features and "Get Started", which completes the screen.
class WelcomeScreen final : public ClassicOnboardingScreen {
  Q_OBJECT

 public:
  explicit WelcomeScreen(QWidget* parent = nullptr);

  QString screenId() const override;
  QString displayName() const override;
  bool canGoBack() const override { return false; }
  // Sends "onboarding_view_loaded" each time.
  void willAppear() override;

  void getStartedClicked();

  QScrollArea* scrollView() const { return scrollView_; }
  QWidget* contentView() const { return contentView_; }
  // The bundle's icon, or null when the symbol stands in.
  QLabel* logoImageView() const { return logoImage_; }
  SetupSymbol* logoSymbolView() const { return logoSymbol_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  QWidget* featuresStackView() const { return featuresStack_; }
  QPushButton* getStartedButton() const { return getStartedButton_; }

 private:
  QScrollArea* scrollView_;
  QWidget* contentView_;
  QLabel* logoImage_ = nullptr;
  SetupSymbol* logoSymbol_ = nullptr;
  QLabel* titleLabel_;
  QLabel* subtitleLabel_;
  QWidget* featuresStack_;
  QPushButton* getStartedButton_;
};
