#pragma once

#include <QColor>
#include <QFont>
#include <QString>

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

// Fills `root` with the control background and keeps it, and every text
// colour set through SetupStyle::setTextColor below it, in step with the
// appearance.
void makeScreenRoot(QWidget* root);

}  // namespace ClassicStyle
