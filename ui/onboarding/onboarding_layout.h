#pragma once

#include "ui/kit/symbols.h"
#include "ui/kit/tokens.h"

#include <QAbstractButton>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Timer;

// The pieces every onboarding screen is built from.

namespace OnboardingLayout {
inline constexpr qreal leftPanelFraction = 0.35;
inline constexpr qreal rightPanelFraction = 0.65;
inline constexpr qreal bottomStripHeight = 120;

// The heading face of the onboarding screens at `size` logical pixels.
QFont displayFont(qreal size, qreal tracking = 0);
// The application's plain font at `size` logical pixels (the form fields).
QFont systemFont(qreal size);

// The onboarding photo and the logo mark from the resources; none when the
// file is missing or cannot be decoded. Read anew at every call.
std::optional<QImage> loadBackgroundPhoto();
std::optional<QImage> loadLogoMark();
}  // namespace OnboardingLayout

// The window split 35 / 65 into a left and a right panel; takes ownership of
// both.
class OnboardingTwoPanelLayout : public QWidget {
  Q_OBJECT

 public:
  OnboardingTwoPanelLayout(QWidget* left, QWidget* right, QWidget* parent = nullptr);

  QWidget* left() const { return left_; }
  QWidget* right() const { return right_; }

  // The left panel's share of `width`; the right panel gets the rest.
  static int leftWidth(int width);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* left_;
  QWidget* right_;
};

// The onboarding photo, scaled to fill and cropped, darkened by black at
// 45 % in the dark appearance; a flat colour when it cannot be loaded.
class OnboardingBackgroundImage : public QWidget {
  Q_OBJECT

 public:
  explicit OnboardingBackgroundImage(QWidget* parent = nullptr);

  bool showsPhoto() const { return photo_.has_value(); }
  static constexpr qreal darkOverlayOpacity = 0.45;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QImage> photo_;
  QPixmap scaled_;  // the photo at the last painted size (no colour in it)
};

// The logo mark in a square, clipped to rounded corners.
class OnboardingLogoMark : public QWidget {
  Q_OBJECT

 public:
  OnboardingLogoMark(QImage image, qreal side, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

// The standard left panel: logo mark, optional title, three feature rows.
class OnboardingBrandingPanel : public OnboardingBackgroundImage {
  Q_OBJECT

 public:
  explicit OnboardingBrandingPanel(bool showTitle = true, QWidget* parent = nullptr);

  struct Feature {
    SymbolName icon;
    QString text;
  };
  // The feature rows every branding side shows, in order.
  static const std::vector<Feature>& features();
};

// Buttons of the onboarding screens show their label at 85 % while pressed
// and the pointing hand while hovered, and are pressed from the keyboard
// too (makeClickable).
namespace PointerButtonStyle {
inline constexpr qreal pressedOpacity = 0.85;
// Sets the cursor; painting reads pressedOpacity through labelOpacity().
void apply(QAbstractButton* button);
qreal labelOpacity(const QAbstractButton* button);
}  // namespace PointerButtonStyle

// A text-only button in the pointer style, padded by `insets` (horizontal,
// vertical); the whole padded rectangle takes clicks. Disabled, its text
// fades.
class PointerTextButton : public QAbstractButton {
  Q_OBJECT

 public:
  PointerTextButton(const QString& title, TypeToken type, ColorSpec color, QSizeF insets = {},
                    QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorSpec color_;
  QSizeF insets_;
};

// The amber call-to-action button of every right panel. Disabled it dims;
// loading it keeps its colour, shows a spinner and ignores clicks.
class OnboardingPrimaryButton : public QAbstractButton {
  Q_OBJECT

 public:
  OnboardingPrimaryButton(const QString& title, bool isEnabled = true, bool isLoading = false,
                          std::optional<qreal> maxWidth = std::nullopt, std::function<void()> action = {},
                          QWidget* parent = nullptr);
  ~OnboardingPrimaryButton() override;

  bool isEnabledState() const { return isEnabled_; }
  void setEnabledState(bool enabled);
  bool isLoading() const { return isLoading_; }
  void setLoading(bool loading);
  std::optional<qreal> maxWidth() const { return maxWidth_; }
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  // The fill's opacity: 0.4 when disabled, else 1.
  qreal fillOpacity() const { return isEnabled_ ? 1.0 : 0.4; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  static constexpr qreal spinnerSide = 14;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void applyInteractivity();
  void updateSpinnerTimer();

  bool isEnabled_;
  bool isLoading_;
  std::optional<qreal> maxWidth_;
  std::function<void()> action_;
  std::unique_ptr<Timer> spinnerTimer_;
};

class QVBoxLayout;

// The right panel's surface: the panel colour, following the appearance.
class OnboardingPanelSurface : public QWidget {
  Q_OBJECT

 public:
  explicit OnboardingPanelSurface(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A right panel whose content scrolls above a fixed foot. `stack()` is the
// scrolling column (the screen's side margins, `topMargin` above);
// `column()` is the outer one, which takes the foot (buttons, progress bar)
// below the scrolling part.
class OnboardingScrollingPanel : public OnboardingPanelSurface {
  Q_OBJECT

 public:
  OnboardingScrollingPanel(qreal sideMargin, qreal spacing, qreal topMargin = Spacing::contentTop,
                           QWidget* parent = nullptr);

  QVBoxLayout* column() const { return column_; }
  QWidget* content() const { return content_; }
  QVBoxLayout* stack() const { return stack_; }

 private:
  QVBoxLayout* column_;
  QWidget* content_;
  QVBoxLayout* stack_;
};
