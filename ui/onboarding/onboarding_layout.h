#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// The pieces every onboarding screen is built from.

namespace OnboardingLayout {
inline constexpr qreal leftPanelFraction = 0.35;
inline constexpr qreal rightPanelFraction = 0.65;
inline constexpr qreal bottomStripHeight = 120;
}  // namespace OnboardingLayout

// The window split 35 / 65 into a left and a right panel; takes ownership of
// both.
class OnboardingTwoPanelLayout : public QWidget {
  Q_OBJECT

 public:
  OnboardingTwoPanelLayout(QWidget* left, QWidget* right, QWidget* parent = nullptr);

  QWidget* left() const { return left_; }
  QWidget* right() const { return right_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* left_;
  QWidget* right_;
};

// The onboarding photo, or a flat colour when it cannot be loaded.
class OnboardingBackgroundImage : public QWidget {
  Q_OBJECT

 public:
  explicit OnboardingBackgroundImage(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The standard left panel: logo mark, optional title, three feature rows.
class OnboardingBrandingPanel : public OnboardingBackgroundImage {
  Q_OBJECT

 public:
  explicit OnboardingBrandingPanel(bool showTitle = true, QWidget* parent = nullptr);
};

// The amber call-to-action button of every right panel.
class OnboardingPrimaryButton : public QAbstractButton {
  Q_OBJECT

 public:
  OnboardingPrimaryButton(const QString& title, bool isEnabled = true, bool isLoading = false,
                          std::optional<qreal> maxWidth = std::nullopt, std::function<void()> action = {},
                          QWidget* parent = nullptr);

  bool isEnabledState() const { return isEnabled_; }
  void setEnabledState(bool enabled);
  bool isLoading() const { return isLoading_; }
  void setLoading(bool loading);
  std::optional<qreal> maxWidth() const { return maxWidth_; }
  void setAction(std::function<void()> action) { action_ = std::move(action); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyInteractivity();

  bool isEnabled_;
  bool isLoading_;
  std::optional<qreal> maxWidth_;
  std::function<void()> action_;
};
