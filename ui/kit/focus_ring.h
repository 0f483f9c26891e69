#pragma once

#include <QRectF>

#include <functional>

class QPainter;
class QWidget;

// The keyboard focus of the kit's painted controls: a brand-coloured ring
// with a keyline in the text colour inside it, so it shows on light and
// dark surfaces, beside a brand-coloured selection and on brand-filled
// buttons. It shows only while the focus came from the keyboard (Tab,
// Backtab, a shortcut); a click that focuses a control leaves none, as the
// styles' focus frames do. Switching windows away and back keeps whatever
// the control showed.
namespace FocusRing {

// Follows `widget`'s focus: repaints it as the focus comes and goes and
// remembers whether the keyboard brought it. Calling it again does nothing.
void follow(QWidget* widget);

// Whether `widget` has the focus and the keyboard brought it.
bool isShown(const QWidget* widget);

// What the ring lies on: its keyline takes the text colour there, so the
// ring stays apart from a brand-coloured border or fill.
enum class Under { surface, brandFill };

// Paints the ring along the inside of `shape` (continuous corners of
// `radius`) while isShown(widget); otherwise nothing. A widget that paints
// it is followed from its first paint on, if not before.
void paint(QPainter& painter, QWidget* widget, const QRectF& shape, qreal radius, Under under = Under::surface);

// For a control that Qt's style paints (a push button): paints the ring
// over what the style drew, since the style marks the focus of some
// buttons (a default or flat one) not at all. Follows it too.
void paintOver(QWidget* styled);

}  // namespace FocusRing
