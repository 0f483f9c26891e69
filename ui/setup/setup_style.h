#pragma once

#include "ui/kit/tokens.h"

#include <QFont>
#include <QMetaType>

class QWidget;

Q_DECLARE_METATYPE(ColorSpec)

// The setup widgets draw with the system font at fixed sizes and the
// platform's semantic colours (the theme's system colours), through the
// widget palette rather than the kit's painted components.
namespace SetupStyle {

QColor color(const ColorSpec& spec);
inline ColorSpec system(SystemColor c, double opacity = 1.0) { return ColorSpec::ofSystem(c, opacity); }

// The system font at a point size and weight.
QFont font(qreal pointSize, QFont::Weight weight = QFont::Normal);

// Gives `root` the theme's widget palette and keeps it, and every text
// colour set below, in step with the appearance.
void followTheme(QWidget* root);

// The colour of a label's or field's text, kept across appearance changes
// for widgets under a root that follows the theme.
void setTextColor(QWidget* widget, const ColorSpec& spec);
// The colour last set by setTextColor, if any.
std::optional<ColorSpec> textColor(const QWidget* widget);

}  // namespace SetupStyle
