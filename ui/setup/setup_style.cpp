#include "ui/setup/setup_style.h"

#include "ui/kit/theme.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace {

constexpr const char* kTextColor = "zovedSetupTextColor";

void applyTextColor(QWidget* widget, const ColorSpec& spec) {
  // Only the text roles are the widget's own; the rest follows its parent.
  QPalette palette;
  palette.setResolveMask(0);
  const QColor c = SetupStyle::color(spec);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Active, role, c);
    palette.setColor(QPalette::Inactive, role, c);
  }
  widget->setPalette(palette);
}

void applyTheme(QWidget* root) {
  // Only the roles the theme sets are the root's own; the others (the
  // window colour) keep following the application palette.
  QPalette base;
  base.setResolveMask(0);
  QPalette palette = Theme::shared().widgetPalette(base);
  // Push buttons in the system's control colours.
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Button, SetupStyle::color(SetupStyle::system(SystemColor::ControlBackground)));
    palette.setColor(group, QPalette::ButtonText, SetupStyle::color(SetupStyle::system(SystemColor::Label)));
  }
  root->setPalette(palette);
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (auto spec = SetupStyle::textColor(child)) applyTextColor(child, *spec);
  }
  if (auto spec = SetupStyle::textColor(root)) applyTextColor(root, *spec);
  root->update();
}

}  // namespace

namespace SetupStyle {

QColor color(const ColorSpec& spec) { return Theme::shared().color(spec); }

QFont font(qreal pointSize, QFont::Weight weight) {
  QFont f = QApplication::font();
  // Sizes are the desktop's logical pixels, as the kit's type sizes are.
  f.setPixelSize(qRound(pointSize));
  f.setWeight(weight);
  return f;
}

void followTheme(QWidget* root) {
  applyTheme(root);
  QObject::connect(&Theme::shared(), &Theme::appearanceChanged, root, [root] { applyTheme(root); });
}

void setTextColor(QWidget* widget, const ColorSpec& spec) {
  widget->setProperty(kTextColor, QVariant::fromValue(spec));
  applyTextColor(widget, spec);
}

std::optional<ColorSpec> textColor(const QWidget* widget) {
  const QVariant v = widget->property(kTextColor);
  if (!v.isValid()) return std::nullopt;
  return v.value<ColorSpec>();
}

}  // namespace SetupStyle
