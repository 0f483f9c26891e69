/*
 * Supplies the shared look of the classic screens: fonts found by face name, themed labels and
 * buttons, a scrolling page, a rounded frame and a filled root. Frames resolve their colours at
 * each paint, while the root stores its fill in the palette and so sets it again on every
 * appearance change.
 */
#include "ui/classic/classic_style.h"

#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"
#include "ui/setup/setup_style.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// The match is exact and case-sensitive; any other style, or a face without a dash, gives Normal.
QFont::Weight classicWeightOf(const QString& style) {
  if (style == QLatin1String("Bold")) return QFont::Bold;
  if (style == QLatin1String("SemiBold")) return QFont::DemiBold;
  if (style == QLatin1String("Medium")) return QFont::Medium;
  return QFont::Normal;
}

}  // namespace

namespace ClassicStyle {

// Splits at the first dash: "Satoshi-Bold" becomes the family "Satoshi" in weight Bold.
QFont namedFont(const QString& faceName, qreal size) {
  const qsizetype dash = faceName.indexOf(QLatin1Char('-'));
  const QString family = dash < 0 ? faceName : faceName.left(dash);
  const QFont::Weight weight = classicWeightOf(dash < 0 ? QString() : faceName.mid(dash + 1));
  QString installed;
  // Inter goes by the family name Fonts reports; the font database is asked only when there is
  // none.
  if (family == QLatin1String("Inter")) installed = Fonts::shared().textFamily();
  if (installed.isEmpty() && QFontDatabase::families().contains(family)) installed = family;
  // Size and weight are set on the system font first, so they hold even when no family replaces
  // it.
  QFont font = SetupStyle::font(size, weight);
  if (!installed.isEmpty()) font.setFamily(installed);
  return font;
}

QLabel* label(const QString& text, const QFont& font, SystemColor color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  SetupStyle::setTextColor(label, SetupStyle::system(color));
  return label;
}

QPushButton* button(const QString& title, int width, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  if (width > 0) button->setFixedWidth(width);
  button->setMinimumHeight(32);
  button->setAutoDefault(false);
  return button;
}

QPushButton* button(const QString& title, int width, const QFont& font) {
  // Made without a parent, so the caller or a layout has to take ownership.
  QPushButton* made = button(title, width);
  made->setFont(font);
  return made;
}

// `screen` must not have a layout yet. It ends up owning `scroll`, which in turn owns `content`.
void fillWithScrollArea(QWidget* screen, QScrollArea* scroll, QWidget* content, Qt::ScrollBarPolicy horizontal) {
  auto* layout = new QVBoxLayout(screen);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(horizontal);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setWidgetResizable(true);
  scroll->setWidget(content);
  // After setWidget, which turns the content's fill on.
  content->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  layout->addWidget(scroll);
}

void paintFrame(QWidget* widget, const ColorSpec& border, const ColorSpec& fill, qreal radius) {
  QPainter p(widget);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(SetupStyle::color(border), 1.0));
  p.setBrush(SetupStyle::color(fill));
  // The pen is centred on the path, so half a pixel of inset keeps the whole border inside: a 100
  // px wide widget is outlined from 0.5 to 99.5.
  p.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void makeScreenRoot(QWidget* root) {
  SetupStyle::followTheme(root);
  // Runs after the theme's palette is applied, so the fill is the root's own.
  const auto fill = [root] {
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, SetupStyle::color(SetupStyle::system(SystemColor::ControlBackground)));
    root->setPalette(palette);
  };
  QObject::connect(&Theme::shared(), &Theme::appearanceChanged, root, fill);
  root->setAutoFillBackground(true);
  // The signal reports changes only, so the first fill is done by hand.
  fill();
}

}  // namespace ClassicStyle

ClassicFrame::ClassicFrame(const ColorSpec& border, qreal radius, QWidget* parent)
    : QWidget(parent), border_(border), radius_(radius) {}

void ClassicFrame::paintEvent(QPaintEvent*) {
  ClassicStyle::paintFrame(this, border_, SetupStyle::system(SystemColor::ControlBackground), radius_);
}
