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

// Watches one widget's focus; a child of that widget, so it goes with it.
class FocusFollower : public QObject {
 public:
  explicit FocusFollower(QWidget* widget) : QObject(widget) {
    setObjectName(QStringLiteral("zovedFocusFollower"));
    widget->installEventFilter(this);
  }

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
      default: break;
    }
    return false;
  }
};

// Paints the ring over a styled control, once the style has painted it.
class RingOverStyle : public QObject {
 public:
  explicit RingOverStyle(QWidget* widget) : QObject(widget) {
    setObjectName(QStringLiteral("zovedRingOverStyle"));
    widget->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || inPaint_) return false;
    auto* widget = static_cast<QWidget*>(watched);
    inPaint_ = true;
    watched->event(event);
    inPaint_ = false;
    QPainter painter(widget);
    FocusRing::paint(painter, widget, widget->rect(), Radius::sm);
    return true;
  }

 private:
  bool inPaint_ = false;
};

}  // namespace

namespace FocusRing {

void follow(QWidget* widget) {
  if (widget->findChild<FocusFollower*>(QStringLiteral("zovedFocusFollower"), Qt::FindDirectChildrenOnly)) return;
  new FocusFollower(widget);
}

void paintOver(QWidget* styled) {
  follow(styled);
  if (styled->findChild<RingOverStyle*>(QStringLiteral("zovedRingOverStyle"), Qt::FindDirectChildrenOnly)) return;
  new RingOverStyle(styled);
}

bool isShown(const QWidget* widget) { return widget->hasFocus() && widget->property(kKeyboardFocusProperty).toBool(); }

void paint(QPainter& painter, QWidget* widget, const QRectF& shape, qreal radius) {
  follow(widget);
  if (!isShown(widget)) return;
  const Theme& theme = Theme::shared();
  painter.save();
  painter.setOpacity(1);
  Painting::strokeInside(painter, shape, radius, theme.color(ColorToken::brand), kRingWidth);
  // The keyline is the text colour on brand: it carries the ring across a
  // brand-coloured fill, where the ring itself would vanish.
  Painting::strokeInside(painter, shape.adjusted(kRingWidth, kRingWidth, -kRingWidth, -kRingWidth),
                         std::max<qreal>(0, radius - kRingWidth), theme.color(ColorToken::badgePremiumText),
                         kKeylineWidth);
  painter.restore();
}

}  // namespace FocusRing
