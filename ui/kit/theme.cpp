/*
 * Holds the current appearance and resolves design tokens against it. Desktop changes and
 * overrides both end in follow(), the one place that updates the appearance after construction and
 * emits appearanceChanged(). widgetPalette() carries the same tokens into a Qt palette, and
 * followInApplicationPalette() reapplies it on each change.
 */
#include "ui/kit/theme.h"

#include "platform/base/shared_instances.h"
#include "platform/portal/color_scheme.h"
#include "ui/kit/fonts.h"

#include <QApplication>

Theme& Theme::shared() { return SharedInstances::get<Theme>(); }

Theme::Theme() : Theme(ColorScheme::shared(), Fonts::shared()) {}

Theme::Theme(ColorScheme& scheme, const Fonts& fonts) : scheme_(scheme), fonts_(fonts) {
  // Set directly rather than through follow(), so construction emits no signal.
  appearance_ = scheme_.isDark() ? Appearance::Dark : Appearance::Light;
  connect(&scheme_, &ColorScheme::schemeChanged, this, &Theme::follow);
}

QFont Theme::font(TypeToken token) const { return fonts_.font(token); }

void Theme::setAppearanceOverride(std::optional<Appearance> appearance) {
  override_ = appearance;
  follow();
}

void Theme::follow() {
  // A pinned appearance wins: with Dark pinned, a desktop switch to light still gives Dark and
  // ends at the next line without a signal.
  const Appearance next = override_.value_or(scheme_.isDark() ? Appearance::Dark : Appearance::Light);
  if (next == appearance_) return;
  // Stored before the signal, since listeners read colours from the theme while handling it.
  appearance_ = next;
  Q_EMIT appearanceChanged();
}

namespace {

// Blends `top` by its alpha and returns an opaque colour, treating `under` as opaque. Black at 5 %
// over grey 236 gives about 224.
QColor over(const QColor& top, const QColor& under) {
  const double a = top.alphaF();
  const auto mix = [a](double t, double u) { return t * a + u * (1.0 - a); };
  return QColor::fromRgbF(float(mix(top.redF(), under.redF())), float(mix(top.greenF(), under.greenF())),
                          float(mix(top.blueF(), under.blueF())));
}

}  // namespace

QPalette Theme::widgetPalette(const QPalette& base) const {
  // Roles that are not set below, Window among them, keep the values of `base`.
  QPalette palette = base;
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, color(ColorToken::textPrimary));
    palette.setColor(group, QPalette::Base, color(ColorToken::formFieldBackground));
    palette.setColor(group, QPalette::AlternateBase, color(ColorToken::cardBackground));
    palette.setColor(group, QPalette::Text, color(ColorToken::textPrimary));
    palette.setColor(group, QPalette::PlaceholderText, color(ColorToken::textTertiary));
    // Styles shade a button from this colour and drop its alpha on the way
    // (a faint raised fill came out black or white under its text): opaque,
    // over the appearance's own background, as the window may be the
    // desktop's other one.
    palette.setColor(group, QPalette::Button,
                     over(color(ColorToken::surfaceRaised), color(ColorToken::contentBackground)));
    palette.setColor(group, QPalette::ButtonText, color(ColorToken::textPrimary));
    palette.setColor(group, QPalette::Mid, color(ColorToken::border));
    palette.setColor(group, QPalette::Highlight, color(ColorToken::brand));
    palette.setColor(group, QPalette::HighlightedText, Qt::white);
  }
  // Disabled is outside the loop above, so only these three roles change for it.
  palette.setColor(QPalette::Disabled, QPalette::Text, color(ColorToken::controlDisabledForeground));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, color(ColorToken::controlDisabledForeground));
  palette.setColor(QPalette::Disabled, QPalette::Base, color(ColorToken::controlDisabledFill));
  return palette;
}

void Theme::followInApplicationPalette() {
  const auto apply = [this] { QApplication::setPalette(widgetPalette(QApplication::palette())); };
  connect(this, &Theme::appearanceChanged, this, apply);
  // The signal comes only with a change, so the present appearance has to be applied here.
  apply();
}
