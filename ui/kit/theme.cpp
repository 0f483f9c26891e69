#include "ui/kit/theme.h"

#include "platform/color_scheme.h"
#include "platform/shared_instances.h"
#include "ui/kit/fonts.h"

Theme& Theme::shared() { return SharedInstances::get<Theme>(); }

Theme::Theme() : Theme(ColorScheme::shared(), Fonts::shared()) {}

Theme::Theme(ColorScheme& scheme, const Fonts& fonts) : scheme_(scheme), fonts_(fonts) {
  appearance_ = scheme_.isDark() ? Appearance::Dark : Appearance::Light;
  connect(&scheme_, &ColorScheme::schemeChanged, this, &Theme::follow);
}

QFont Theme::font(TypeToken token) const { return fonts_.font(token); }

void Theme::setAppearanceOverride(std::optional<Appearance> appearance) {
  override_ = appearance;
  follow();
}

void Theme::follow() {
  const Appearance next = override_.value_or(scheme_.isDark() ? Appearance::Dark : Appearance::Light);
  if (next == appearance_) return;
  appearance_ = next;
  Q_EMIT appearanceChanged();
}
