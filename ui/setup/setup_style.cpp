#include "ui/setup/setup_style.h"

#include "ui/kit/theme.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace {

constexpr const char* kTextColor = "zovedSetupTextColor";

void applyTextColor(QWidget* widget, const ColorSpec& spec) {
  QPalette palette = widget->palette();
  const QColor c = SetupStyle::color(spec);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Active, role, c);
    palette.setColor(QPalette::Inactive, role, c);
  }
  widget->setPalette(palette);
}

void applyTheme(QWidget* root) {
  root->setPalette(Theme::shared().widgetPalette(QApplication::palette()));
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
  f.setPointSizeF(pointSize);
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
