#pragma once

#include "ui/kit/tokens.h"

#include <QColor>
#include <QFont>
#include <QObject>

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

 Q_SIGNALS:
  void appearanceChanged();

 private:
  void follow();

  ColorScheme& scheme_;
  const Fonts& fonts_;
  Appearance appearance_ = Appearance::Light;
  std::optional<Appearance> override_;
};
