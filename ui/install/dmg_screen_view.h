#pragma once

#include "ui/install/dmg_screen_model.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class OnboardingPrimaryButton;
class PointerTextButton;
class QVBoxLayout;
class TokenLabel;

// The move screen's own button: its title on a raised rounded fill.
class DMGSecondaryButton : public QAbstractButton {
  Q_OBJECT

 public:
  DMGSecondaryButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The picture above the texts: this copy's icon, an arrow, the
// destination folder; one element for assistive technology.
class DMGMoveHint : public QWidget {
  Q_OBJECT

 public:
  explicit DMGMoveHint(const QString& destination, QWidget* parent = nullptr);

  static constexpr qreal iconSide = 64;
  static constexpr qreal arrowSide = 22;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QPixmap> appIcon_;
};

// The screen that asks to move the application into the Applications
// folder, drawn from its model and redrawn when the phase or the skip
// permission changes. It changes the phase itself only to ask for and to
// leave the skip confirmation; everything else goes to the model's actions.
class DMGScreenView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int screenWidth = 520;

  explicit DMGScreenView(std::shared_ptr<DMGScreenModel> model, QWidget* parent = nullptr);
  ~DMGScreenView() override;

  const std::shared_ptr<DMGScreenModel>& model() const { return model_; }

  // The parts, for tests and snapshots. The default button is the one
  // Return presses (none while the skip is being confirmed).
  DMGMoveHint* moveHint() const { return hint_; }
  TokenLabel* titleLabel() const { return title_; }
  TokenLabel* bodyLabel() const { return body_; }
  QAbstractButton* defaultButton() const;
  QAbstractButton* notNowButton() const { return notNow_; }
  // The visible button with this title, or none.
  QAbstractButton* button(const QString& title) const;
  // The titles of the visible buttons, top to bottom, left to right.
  QStringList visibleButtonTitles() const;
  // The texts of the phase's labels (introduction, steps, warning), in order.
  QStringList phaseTexts() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuildPhase();
  void updateNotNow();
  QWidget* buttonRow(const QList<QAbstractButton*>& buttons);

  std::shared_ptr<DMGScreenModel> model_;
  DMGMoveHint* hint_;
  TokenLabel* title_;
  TokenLabel* body_;
  QWidget* phaseArea_ = nullptr;
  QVBoxLayout* phaseLayout_ = nullptr;
  QPointer<OnboardingPrimaryButton> primary_;
  QAbstractButton* notNow_;
};
