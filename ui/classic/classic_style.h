#pragma once

#include "ui/kit/tokens.h"

#include <QColor>
#include <QFont>
#include <Qt>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

// The classic screens' look: named faces with the system font as fallback,
// and a root that fills with the control background in either theme.
namespace ClassicStyle {

// The brand yellow of the main view's subtitle.
inline const QColor brandYellow{254, 192, 7};

// A named face such as "Satoshi-Bold" or "Inter-Medium" at a size (logical
// pixels); the system font of that size and weight when the face is not
// installed.
QFont namedFont(const QString& faceName, qreal size);

// A plain label in a font and a system colour that follows the theme; its
// text cannot be selected.
QLabel* label(const QString& text, const QFont& font, SystemColor color = SystemColor::Label,
              QWidget* parent = nullptr);
// A push button at least 32 high, of a fixed width when `width` is positive,
// that Return does not press unless it is made the default.
QPushButton* button(const QString& title, int width = 0, QWidget* parent = nullptr);
// The same in a font of its own.
QPushButton* button(const QString& title, int width, const QFont& font);

// Fills `screen` with `scroll` showing `content`: no frame, vertical
// scrolling as needed, the content as wide as the view unless `horizontal`
// lets it scroll, and the screen's fill showing through.
void fillWithScrollArea(QWidget* screen, QScrollArea* scroll, QWidget* content,
                        Qt::ScrollBarPolicy horizontal = Qt::ScrollBarAlwaysOff);

// Paints `widget`'s rounded frame: a 1 px border inside its edge and the fill.
void paintFrame(QWidget* widget, const ColorSpec& border, const ColorSpec& fill, qreal radius);

// Fills `root` with the control background and keeps it, and every text
// colour set through SetupStyle::setTextColor below it, in step with the
// appearance.
void makeScreenRoot(QWidget* root);

}  // namespace ClassicStyle

// A plain rounded panel in the control background, e.g. a screen's card.
class ClassicFrame : public QWidget {
 public:
  ClassicFrame(const ColorSpec& border, qreal radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorSpec border_;
  qreal radius_;
};
