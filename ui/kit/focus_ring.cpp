#include "ui/kit/focus_ring.h"

#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QWidget>

namespace {

constexpr qreal kRingWidth = 2;
constexpr qreal kKeylineWidth = 1;
constexpr char kKeyboardFocusProperty[] = "zovedKeyboardFocus";

// Watches one widget's focus, and for a styled control paints the ring over
// what the style drew; a child of that widget, so it goes with it.
class FocusFollower : public QObject {
 public:
  explicit FocusFollower(QWidget* widget) : QObject(widget) {
    setObjectName(QString::fromLatin1(kFollowerName));
    widget->installEventFilter(this);
  }

  static FocusFollower* of(const QWidget* widget) {
    return widget->findChild<FocusFollower*>(QString::fromLatin1(kFollowerName), Qt::FindDirectChildrenOnly);
  }

  bool paintsOver = false;

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::FocusIn:
        switch (static_cast<QFocusEvent*>(event)->reason()) {
          case Qt::TabFocusReason:
          case Qt::BacktabFocusReason:
          case Qt::ShortcutFocusReason: widget->setProperty(kKeyboardFocusProperty, true); break;
          // The window came back, or a menu closed: the focus is where it was.
          case Qt::ActiveWindowFocusReason:
          case Qt::PopupFocusReason: break;
          default: widget->setProperty(kKeyboardFocusProperty, false); break;
        }
        widget->update();
        break;
      case QEvent::FocusOut: widget->update(); break;
      // The pointer took over from the keyboard.
      case QEvent::MouseButtonPress:
        if (widget->property(kKeyboardFocusProperty).toBool()) {
          widget->setProperty(kKeyboardFocusProperty, false);
          widget->update();
        }
        break;
      case QEvent::Paint: {
        if (!paintsOver || inPaint_) break;
        // The style paints first, the ring goes over it.
        inPaint_ = true;
        watched->event(event);
        inPaint_ = false;
        QPainter painter(widget);
        FocusRing::paint(painter, widget, widget->rect(), Radius::sm);
        return true;
      }
      default: break;
    }
    return false;
  }

 private:
  static constexpr char kFollowerName[] = "zovedFocusFollower";
  bool inPaint_ = false;
};

}  // namespace

namespace FocusRing {

void follow(QWidget* widget) {
  if (!FocusFollower::of(widget)) new FocusFollower(widget);
}

void paintOver(QWidget* styled) {
  follow(styled);
  FocusFollower::of(styled)->paintsOver = true;
}

bool isShown(const QWidget* widget) { return widget->hasFocus() && widget->property(kKeyboardFocusProperty).toBool(); }

void paint(QPainter& painter, QWidget* widget, const QRectF& shape, qreal radius, Under under) {
  follow(widget);
  if (!isShown(widget)) return;
  const Theme& theme = Theme::shared();
  painter.save();
  painter.setOpacity(1);
  Painting::strokeInside(painter, shape, radius, theme.color(ColorToken::brand), kRingWidth);
  // The keyline carries the ring across a brand-coloured fill, where the
  // ring itself vanishes, and tells it from a brand-coloured selection.
  const ColorToken keyline = under == Under::brandFill ? ColorToken::badgePremiumText : ColorToken::textPrimary;
  Painting::strokeInside(painter, shape.adjusted(kRingWidth, kRingWidth, -kRingWidth, -kRingWidth),
                         std::max<qreal>(0, radius - kRingWidth), theme.color(keyline), kKeylineWidth);
  painter.restore();
}

}  // namespace FocusRing
