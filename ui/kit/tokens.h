#pragma once

#include <QColor>
#include <QFont>
#include <QRgb>

#include <array>
#include <span>
#include <string_view>

// The dashboard's visual vocabulary: named colours, spacing steps, corner
// radii and type styles. Plain data, resolved for an appearance by `Theme`
// when painting, so a light/dark flip needs a repaint and nothing else.

enum class Appearance { Light, Dark };

// The desktop's own colours as this kit draws them, one value per
// appearance; tokens built on them follow the appearance by themselves.
enum class SystemColor {
  WindowBackground,
  ControlBackground,
  TextBackground,
  TertiaryFill,
  SelectedControl,
  Separator,
  Label,
  SecondaryLabel,
  TertiaryLabel,
  QuaternaryLabel,
  Green,
  Orange,
  Red,
  Blue,
  Link,
};

enum class ColorToken {
  // brand and accents
  brand,
  brandTint,
  brandText,
  semanticLimitedTime,
  semanticLimitedTimeBackground,
  semanticLimitedTimeBorder,
  badgePremiumText,
  badgePremiumBackground,
  statBlue,
  statBlueTint,
  statPurple,
  statPurpleTint,
  // surfaces, lines and text
  contentBackground,
  onboardingRightPanel,
  onboardingLeftPanel,
  cardBackground,
  formFieldBackground,
  surfaceRaised,
  meetUnattributedBubble,
  controlDisabledFill,
  activeNavBackground,
  border,
  textPrimary,
  textSecondary,
  controlDisabledForeground,
  textTertiary,
  textQuaternary,
  sidebarBackground,
  sidebarEdgeShadow,
  // semantic states
  semanticSuccess,
  semanticSuccessBackgroundSoft,
  semanticSuccessBackgroundMuted,
  semanticSuccessBorderSoft,
  semanticWarning,
  semanticWarningBackgroundSoft,
  semanticWarningBorderSoft,
  semanticError,
  semanticErrorBackgroundSoft,
  semanticErrorBorderSoft,
  semanticInfo,
  semanticInfoBackgroundSoft,
  semanticInfoBorderSoft,
  // settings controls and destructive actions
  settingsChangeForeground,
  settingsChangeBackground,
  settingsChangeBorder,
  settingsMuteIconBackground,
  settingsMuteIconForeground,
  destructiveTintBackground,
  destructiveForeground,
};
inline constexpr int kColorTokenCount = static_cast<int>(ColorToken::destructiveForeground) + 1;

// One colour definition: a fixed colour, a system colour or a light/dark
// pair, times an opacity that multiplies its alpha.
struct ColorSpec {
  enum class Kind { Fixed, System, Pair };
  Kind kind = Kind::Fixed;
  QRgb light = 0;  // Fixed: the colour; Pair: the light member (with alpha)
  QRgb dark = 0;   // Pair: the dark member
  SystemColor system = SystemColor::Label;
  double opacity = 1.0;

  static constexpr ColorSpec fixed(QRgb rgb, double opacity = 1.0) {
    return {Kind::Fixed, rgb, rgb, SystemColor::Label, opacity};
  }
  static constexpr ColorSpec ofSystem(SystemColor color, double opacity = 1.0) {
    return {Kind::System, 0, 0, color, opacity};
  }
  static constexpr ColorSpec pair(QRgb light, QRgb dark, double opacity = 1.0) {
    return {Kind::Pair, light, dark, SystemColor::Label, opacity};
  }
  constexpr ColorSpec at(double factor) const {
    ColorSpec spec = *this;
    spec.opacity *= factor;
    return spec;
  }
  friend constexpr bool operator==(const ColorSpec&, const ColorSpec&) = default;
};

// A black or white with an alpha in [0, 1], for the pairs built from grey levels.
constexpr QRgb greyAlpha(int level, double alpha) {
  return qRgba(level, level, level, static_cast<int>(alpha * 255.0 + 0.5));
}

ColorSpec colorSpec(ColorToken token);
std::string_view colorTokenName(ColorToken token);
// The system colour's value in an appearance, alpha included.
QColor systemColor(SystemColor color, Appearance appearance);
// A definition resolved for an appearance; the opacity multiplies the alpha.
QColor resolve(const ColorSpec& spec, Appearance appearance);

struct ColorPair {
  ColorSpec first;
  ColorSpec second;
};
// Icon tiles of settings rows: (background, foreground).
std::span<const ColorPair> settingsIconPalette();
// Speakers of a meeting transcript: (bubble, name).
std::span<const ColorPair> meetSpeakerPalette();

// Spacing steps in logical pixels (the points of a 1x screen).
namespace Spacing {
inline constexpr qreal xxs = 4;
inline constexpr qreal sm = 8;
inline constexpr qreal md = 12;
inline constexpr qreal lg = 16;
inline constexpr qreal xl = 20;
inline constexpr qreal xxl = 24;
inline constexpr qreal xxxl = 28;
inline constexpr qreal xxxxl = 32;
inline constexpr qreal xxxxxl = 36;
inline constexpr qreal xxxxxxl = 40;
inline constexpr qreal sectionGap = 24;
inline constexpr qreal sidebar = 16;
inline constexpr qreal sidebarH = 16;
inline constexpr qreal cardV = 20;
inline constexpr qreal cardH = 20;
inline constexpr qreal contentV = 28;
inline constexpr qreal contentH = 32;
inline constexpr qreal contentTop = 40;
inline constexpr qreal contentBottom = 28;
inline constexpr qreal navStackSpacing = 4;
inline constexpr qreal navGap = 8;
inline constexpr qreal navSectionTop = 8;
inline constexpr qreal navPaddingH = 8;
inline constexpr qreal navItemPaddingV = 8;
inline constexpr qreal cardGap = 12;
inline constexpr qreal navItemPaddingH = 12;
inline constexpr qreal keyChipPaddingH = 8;
inline constexpr qreal keyChipPaddingV = 4;
inline constexpr qreal statCardIconToLabel = 12;
inline constexpr qreal statCardLabelToValue = 4;
inline constexpr qreal formSectionLabelInsetH = 4;
}  // namespace Spacing

// Corner radii in logical pixels; shapes drawn with them use squircle corners.
namespace Radius {
inline constexpr qreal sm = 6;
inline constexpr qreal md = 8;
inline constexpr qreal icon = 10;
inline constexpr qreal lg = 12;
inline constexpr qreal sidebar = 14;
inline constexpr qreal logoMark = 7;
inline constexpr qreal pill = 20;
}  // namespace Radius

enum class TypeToken {
  title,
  sectionHeading,
  logoName,
  statValue,
  body,
  bodyMedium,
  button,
  caption,
  micro,
  badgeLabel,
  statLabel,
  sectionLabel,
  keyChipMono,
  codeChip,
  bannerAction,
  avatarInitial,
};
inline constexpr int kTypeTokenCount = static_cast<int>(TypeToken::avatarInitial) + 1;

// Which face a type style is drawn in.
enum class FaceRole {
  Display,    // headings and figures; drawn in Inter (see fonts.h)
  Text,       // Inter
  Monospace,  // the packaged monospaced face
  System,     // the application's default font
};

struct TypeSpec {
  std::string_view face;  // the intended face's PostScript name, or empty for the system font
  FaceRole role;
  qreal size;  // logical pixels
  QFont::Weight weight;
};

TypeSpec typeSpec(TypeToken token);
std::string_view typeTokenName(TypeToken token);
