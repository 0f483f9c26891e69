#pragma once

#include "platform/base/notification_center.h"

#include <QPoint>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Timer;
class QVariantAnimation;

// The views the continuous-dictation panel is built from. Fixed dark
// colours: the panel floats over whatever the user works in, in either
// appearance. Main thread only.

// The panel's top-level window: frameless, above other windows, able to
// take the keyboard focus. Undo (Ctrl+Z), redo (Ctrl+Shift+Z), copy, paste,
// cut and select-all are the text view's own shortcuts.
class ContinuousEditorWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ContinuousEditorWindow(QWidget* parent = nullptr);

  // Live resizes by the user, through the corner grip.
  std::function<void()> onLiveResizeStarted;
  std::function<void()> onLiveResizeEnded;
  std::function<void()> onResized;
  // Every move of the window, the panel's own included.
  std::function<void()> onMoved;

  // Without a compositor the transparent corners would show as a dark box:
  // the window is then cut to its rounded shape.
  void setCutToShape(bool cut);

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateMask();

  bool cutToShape_ = false;
};

// The draft's text: plain text, a short yellow caret with a glow, drawn
// steady instead of blinking.
class EditorTextView : public QTextEdit {
  Q_OBJECT

 public:
  explicit EditorTextView(QWidget* parent = nullptr);

  // The caret's height: the font's cap height rounded up, plus 4.
  int caretHeight() const;
  // `lineRect` shortened to the caret's height and moved to sit 2.5 points
  // below the middle of its line; a rectangle no taller is left alone.
  QRectF caretRect(const QRectF& lineRect) const;
  // Empties the draft and restores its paragraph and character style (a
  // drain leaves the characters transparent).
  void resetText();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The rounded dark background with its hairline border. Its border widens
// in move mode; the pulsing yellow border of the formatting animation is
// drawn over it.
class TranslucentPanelView : public QWidget {
  Q_OBJECT

 public:
  static constexpr double cornerRadius = 22.0;

  explicit TranslucentPanelView(QWidget* parent = nullptr);
  ~TranslucentPanelView() override;

  void setMoveModeBorder(bool on);
  bool hasMoveModeBorder() const { return moveModeBorder_; }
  void startFormattingBorder();
  void stopFormattingBorder();
  bool hasFormattingBorder() const { return pulse_ != nullptr; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool moveModeBorder_ = false;
  QVariantAnimation* pulse_ = nullptr;
  double pulseProgress_ = 0.0;  // 0: dimmest, 1: brightest
};

// The strip at the top: a single-click drag moves the window, a double
// click toggles move mode.
class DragHandleView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int stripHeight = 20;

  explicit DragHandleView(QWidget* parent = nullptr);

  std::function<void()> onDragBegan;
  std::function<void()> onDragEnded;
  std::function<void()> onDoubleTap;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QPoint> dragStartScreenPoint_;
  std::optional<QPoint> windowStartOrigin_;
};

// Covers the panel in move mode and catches the click that ends it.
class MoveOverlayView : public QWidget {
  Q_OBJECT

 public:
  explicit MoveOverlayView(QWidget* parent = nullptr);

  std::function<void()> onClickedWithoutDrag;
  // The pointer moved by this much, button pressed or not (while the
  // overlay holds the mouse grab, also outside the panel).
  std::function<void(QPoint)> onPointerMoved;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  std::optional<QPoint> lastPointer_;
};

class VoiceReactiveBars;

// The small voice-bar box under the caret while continuous dictation
// listens. The bars bob one after the other while a chunk is being
// recognised ("transcribing"), and stop bobbing at any other state.
class CaretListeningIndicatorView : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize boxSize{48, 24};

  explicit CaretListeningIndicatorView(QWidget* parent = nullptr);
  ~CaretListeningIndicatorView() override;

  bool isWaving() const { return waveTimer_ != nullptr; }
  VoiceReactiveBars& bars() { return *bars_; }
  // Each bar's upward offset in points at `seconds` into the wave.
  static double waveOffset(double seconds, int bar);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void handleStateChange(const Notification& notification);
  void setWaving(bool on);
  void startWaveTimer();

  std::unique_ptr<VoiceReactiveBars> bars_;
  ObserverToken stateObserver_;
  bool transcribing_ = false;
  std::unique_ptr<Timer> waveTimer_;
  double waveSeconds_ = 0.0;
  std::vector<qreal> paintedHeights_;
};

class QLabel;
class QSizeGrip;

// The panel's content as one view: the background with the draft's text
// view filling it, the placeholder, the drag strip on top, the corner grip
// and the caret indicator inside the text view.
class ContinuousPanelContent : public TranslucentPanelView {
  Q_OBJECT

 public:
  static const QString placeholderText;

  explicit ContinuousPanelContent(QWidget* parent = nullptr);

  EditorTextView* textView() const { return textView_; }
  QLabel* placeholder() const { return placeholder_; }
  DragHandleView* dragHandle() const { return dragHandle_; }
  CaretListeningIndicatorView* caretIndicator() const { return caretIndicator_; }
  QSizeGrip* sizeGrip() const { return sizeGrip_; }

  // Height of the laid-out draft plus the insets and a little air.
  int contentHeight() const;
  // The height an empty draft needs for the placeholder and the indicator.
  int placeholderHeight() const;
  void updatePlaceholderVisibility();
  // Puts the caret indicator just below the caret, inside the text view.
  void updateCaretVisualizerPosition();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutChildren();

  EditorTextView* textView_ = nullptr;
  QLabel* placeholder_ = nullptr;
  DragHandleView* dragHandle_ = nullptr;
  CaretListeningIndicatorView* caretIndicator_ = nullptr;
  QSizeGrip* sizeGrip_ = nullptr;
};
