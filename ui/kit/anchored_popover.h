#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

// A small popup window hanging below a widget (the anchor), holding one
// content widget. It closes on Escape, on a press outside it, when its
// owner calls dismiss() (a form's Save) and when the anchor is hidden or
// deleted; whichever way it closes, `onClosed` runs exactly once, so the
// owner clears the state that opened it. The popup deletes itself after
// closing. Main thread only.
//
// An owner whose state lives in one of the anchor's ancestors guards the
// callback with a liveness token: the anchor's deletion may come from that
// owner's own destructor.
class AnchoredPopover : public QWidget {
  Q_OBJECT

 public:
  // Gap between the anchor's bottom edge and the popup.
  static constexpr int kGap = 4;

  // Shows `content` in a popup under `anchor`. The popup takes ownership of
  // the content. With no anchor nothing opens and `onClosed` runs at once.
  static QPointer<AnchoredPopover> open(QWidget* anchor, QWidget* content, std::function<void()> onClosed);

  // Where a popup of `size` goes for an anchor at `anchor` (global
  // coordinates) on a screen area `screen`: centred under the anchor's
  // bottom edge, moved sideways to stay on the screen, and above the anchor
  // when there is no room below.
  static QPoint placement(const QRect& anchor, const QSize& size, const QRect& screen);

  ~AnchoredPopover() override;

  QWidget* anchor() const { return anchor_; }
  QWidget* content() const { return content_; }
  // Closes the popup (runs `onClosed` once).
  void dismiss();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  AnchoredPopover(QWidget* anchor, QWidget* content, std::function<void()> onClosed);
  void place();
  void finish();

  QPointer<QWidget> anchor_;
  QWidget* content_;
  std::function<void()> onClosed_;
  bool finished_ = false;
};
