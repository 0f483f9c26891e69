#pragma once

#include "ui/onboarding/onboarding_screen.h"
#include "platform/base/notification_center.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class OnboardingPrimaryButton;
class Timer;
class ZovedChangeButton;
class ZovedKeyChip;
class QHBoxLayout;

// The brand dot of the offer-bar miniature: it fades between full and 35 %
// opacity, 0.9 s each way, unless the desktop turned animations off.
class PulsingDot : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal diameter = 8;
  static constexpr qreal dimmedOpacity = 0.35;
  static constexpr int halfPeriodMilliseconds = 900;

  // `reduceMotion` none: the desktop's setting (Qt's general UI effects).
  explicit PulsingDot(std::optional<bool> reduceMotion = std::nullopt, QWidget* parent = nullptr);
  ~PulsingDot() override;

  bool reducesMotion() const { return reduceMotion_; }
  // The opacity drawn now.
  qreal currentOpacity() const;
  // The eased opacity `elapsed` after the pulse started.
  static qreal opacityAt(std::chrono::milliseconds elapsed);

  QSize sizeHint() const override { return {int(diameter), int(diameter)}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool reduceMotion_;
  std::optional<std::chrono::milliseconds> startedAt_;
  std::unique_ptr<Timer> frameTimer_;
};

// A picture of the bar offered when a call starts, drawn at 88 % of its real
// 296 × 48 size; nothing in it reacts to the pointer.
class OfferBarMiniature : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal realWidth = 296;
  static constexpr qreal realHeight = 48;
  static constexpr qreal scale = 0.88;

  explicit OfferBarMiniature(QWidget* parent = nullptr);

  PulsingDot* dot() const { return dot_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRectF barRect() const;  // in real-size coordinates
  QPointF toWidget(QPointF real) const;

  PulsingDot* dot_;
  std::optional<QImage> logoMask_;  // alpha only; coloured when painted
};

// The meeting-notes introduction: what the notes do, a miniature of the
// call offer, the optional meeting hotkey and a reminder to tell the others
// on the call. It changes nothing but that hotkey (through the capture
// window) and sends no event; Continue always completes.
class OnboardingMeetingsView : public QWidget {
  Q_OBJECT

 public:
  OnboardingMeetingsView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent = nullptr);

  // The meeting hotkey's chip text, "Not set" when there is none.
  static QString meetingHotkeyLabel();
  const QString& hotkeyLabel() const { return hotkeyLabel_; }

  // The widgets, for tests and snapshots.
  ZovedKeyChip* keyChip() const { return keyChip_; }
  ZovedChangeButton* changeButton() const { return changeButton_; }
  OnboardingPrimaryButton* continueButton() const { return continueButton_; }
  OfferBarMiniature* miniature() const { return miniature_; }

  // What "Change" does: the meeting key's capture window.
  QDialog* openKeyWindow();

 private:
  QWidget* makeRightPanel();
  QWidget* makeStartBlock();
  void refreshHotkey();

  std::shared_ptr<OnboardingViewModel> viewModel_;
  QString hotkeyLabel_;
  QHBoxLayout* chipRow_ = nullptr;
  ZovedKeyChip* keyChip_ = nullptr;
  ZovedChangeButton* changeButton_ = nullptr;
  OnboardingPrimaryButton* continueButton_ = nullptr;
  OfferBarMiniature* miniature_ = nullptr;
  ObserverToken bindingObserver_;
};
