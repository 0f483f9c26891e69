#pragma once

#include "ui/overlays/overlay_palette.h"
#include "ui/overlays/status_indicator.h"

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Timer;
class QLabel;

// The capsule of one screen: a 120 × 20 pill centred in a 248 × 60 window
// (room for the shadow and, on either side, the queue chip). Listening
// shows voice bars over a fill of the recording time used; transcribing and
// formatting show three pulsing dots in a tinted, glowing pill. Painted, so
// it also works as a child widget (the snapshots). Main thread only.
class IndicatorContentView : public QWidget {
  Q_OBJECT

 public:
  enum class Mode { listening, transcribing, formatting };

  static constexpr QSize windowSize{248, 60};
  static constexpr QSizeF capsuleSize{120, 20};
  static constexpr qreal chipGap = 4;
  static constexpr qreal chipDotSize = 5;
  static constexpr qreal chipPadding = 6;
  static constexpr std::chrono::milliseconds frameInterval{33};

  // `reduceMotion` none: the desktop's setting (Qt's general UI effects).
  explicit IndicatorContentView(std::optional<bool> reduceMotion = std::nullopt, QWidget* parent = nullptr);
  ~IndicatorContentView() override;

  void setMode(Mode mode, const QColor& color, std::optional<QColor> glowColor = std::nullopt);
  void setGlow(std::optional<QColor> color);
  void setChip(std::optional<int> count);
  // Already clamped to 0…1.
  void setProgress(double fraction);
  // Drops the bars, the dots and the glow.
  void clearActivity();

  QRectF capsuleRect() const;
  std::optional<Mode> mode() const { return mode_; }
  std::optional<QColor> glow() const { return glow_; }
  QColor activityColor() const { return color_; }
  qreal progressWidth() const { return capsuleSize.width() * progress_; }
  // Empty when the chip is hidden.
  QRectF chipRect() const;
  std::optional<int> chip() const { return chip_; }
  VoiceReactiveBars* voiceBars() const { return bars_; }
  bool hasFrameTimer() const { return frameTimer_ != nullptr; }
  // Without a compositor the window's transparent margin would show as a
  // dark box: the window is then cut to the capsule and chip.
  void setCutToShape(bool cut);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // 0.3…1 for a pulse of 0.6 s each way that began `delay` after the mode.
  double pulse(double periodSeconds, double delaySeconds) const;
  void placeBars();
  void updateFrameTimer();
  void updateMask();

  bool reduceMotion_;
  bool cutToShape_ = false;
  std::optional<Mode> mode_;
  QColor color_;
  std::optional<QColor> glow_;
  std::optional<int> chip_;
  double progress_ = 0;
  QPointer<VoiceReactiveBars> bars_;
  std::chrono::milliseconds animationStart_{0};
  std::unique_ptr<Timer> frameTimer_;
};

// The 280 × 44 text toast above the capsule: white text for an error,
// warning orange for a note, at most two lines.
class ToastContentView : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize size{280, 44};

  explicit ToastContentView(QWidget* parent = nullptr);

  // As the capsule's: cut to the rounded shape without a compositor.
  void setCutToShape(bool cut);

  void setMessage(const QString& message, bool isError);
  QString message() const;
  QColor textColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
  bool isError_ = false;
};

// The on-screen status capsule: one capsule window and, for a message, one
// toast window per screen, centred at the bottom of each screen's available
// area, above other windows, never taking the focus or the mouse. The
// presenter drives its states; other subsystems call showError(). One per
// process. Main thread only.
class BottomStatusIndicator : public QObject, public StatusIndicator {
  Q_OBJECT

 public:
  enum class State { hidden, listening, transcribing, formatting };

  static constexpr std::chrono::milliseconds hideFade{200};
  static constexpr std::chrono::milliseconds toastFade{300};
  static constexpr int toastBottomMargin = 28;

  // The available areas of the screens, in the system's order; the
  // default reads QGuiApplication's screens.
  using ScreenAreas = std::function<std::vector<QRect>()>;

  explicit BottomStatusIndicator(ScreenAreas screens = {}, std::optional<bool> reduceMotion = std::nullopt);
  ~BottomStatusIndicator() override;

  static BottomStatusIndicator& shared();

  void showListening() override;
  void showTranscribing() override;
  void showFormatting() override;
  void hide(bool keepToastVisible = false) override;
  void showError(const QString& message, std::optional<double> autoDismissAfter = std::nullopt,
                 bool playSound = true) override;
  void showNote(const QString& message, bool isError, double dismissAfter) override;
  bool canShow() const override { return !screens_().empty(); }
  void setQueueChip(std::optional<int> count) override;
  void updateProgress(double fraction) override;

  State currentState() const { return currentState_; }
  std::optional<int> chipCount() const { return chipCount_; }
  const std::vector<QPointer<IndicatorContentView>>& windows() const { return windows_; }
  const std::vector<QPointer<ToastContentView>>& toastWindows() const { return toastWindows_; }
  bool hasToastTimer() const { return toastDismissTimer_ != nullptr; }

  // Where the windows go on a screen with this available area.
  static QRect capsuleGeometry(const QRect& available);
  static QRect toastGeometry(const QRect& available);

 private:
  void show(State state);
  void ensureWindowsCreated();
  void stopAndRemoveWindows();
  void showToast(const QString& message, bool persistent, bool isError, double dismissAfter);
  void hideToast();
  static void raise(QWidget& window);
  static void fadeOut(std::vector<QWidget*> windows, std::chrono::milliseconds duration,
                      std::unique_ptr<Timer>& timer, std::function<void()> done);

  ScreenAreas screens_;
  std::optional<bool> reduceMotion_;
  std::optional<int> chipCount_;
  std::vector<QPointer<IndicatorContentView>> windows_;
  std::vector<QPointer<ToastContentView>> toastWindows_;
  std::vector<QPointer<ToastContentView>> fadingToasts_;
  std::unique_ptr<Timer> toastDismissTimer_;
  std::unique_ptr<Timer> hideTimer_;
  std::unique_ptr<Timer> toastFadeTimer_;
  State currentState_ = State::hidden;
};
