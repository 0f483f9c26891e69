#pragma once

#include "ui/kit/tokens.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>

#include <optional>

class ColorScheme;
class Fonts;

// The tokens resolved for the current appearance, which follows the
// desktop's colour scheme. Painting code asks for colours in paintEvent, so
// an appearance change needs a repaint and no rebuilt widget; windows
// repaint on appearanceChanged().
class Theme : public QObject {
  Q_OBJECT

 public:
  static Theme& shared();

  // Follows `scheme` and takes its faces from `fonts`; both must outlive
  // the theme (the shared ones do: they are older services).
  Theme(ColorScheme& scheme, const Fonts& fonts);
  Theme();  // the shared colour scheme and fonts

  Appearance appearance() const { return appearance_; }
  bool isDark() const { return appearance_ == Appearance::Dark; }

  QColor color(ColorToken token) const { return resolve(colorSpec(token), appearance_); }
  QColor color(const ColorSpec& spec) const { return resolve(spec, appearance_); }
  QFont font(TypeToken token) const;

  // Pins the appearance whatever the desktop says, or follows it again with
  // nullopt; for rendering screens in both appearances.
  void setAppearanceOverride(std::optional<Appearance> appearance);

  // `base` with the colours Qt draws widgets in (field text and
  // placeholders, field backgrounds, buttons, selections, disabled text)
  // taken from the tokens. The window colour stays `base`'s: the colour
  // scheme's fallback reads the desktop's.
  QPalette widgetPalette(const QPalette& base) const;
  // Keeps the application palette in widgetPalette() from now on, so text
  // that Qt draws stays readable on the kit's painted surfaces in both
  // appearances.
  void followInApplicationPalette();

 Q_SIGNALS:
  void appearanceChanged();

 private:
  void follow();

  ColorScheme& scheme_;
  const Fonts& fonts_;
  Appearance appearance_ = Appearance::Light;
  std::optional<Appearance> override_;
};
