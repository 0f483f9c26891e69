/*
 * Defines the values behind the colour and type tokens and turns a colour description into a
 * QColor. Tokens index straight into constant tables, so the row order has to match the enums;
 * compile-time checks guard the colour and type tables. A ColorSpec stays unresolved until
 * resolve() is given an appearance: it picks the fixed, system or light/dark value and then
 * applies the opacity. Derived tints are built from the same named specs as their full colours, so
 * changing a base colour moves its tints too.
 */
#include "ui/kit/tokens.h"

namespace {

using C = ColorToken;

// Kept as raw values as well as specs, because a light/dark pair needs the raw value: the dark
// member of brandText is kBrand itself.
constexpr QRgb kBrand = qRgb(0xFE, 0xC0, 0x07);
constexpr QRgb kStatBlue = qRgb(0x6E, 0xC1, 0xE4);
constexpr QRgb kStatPurple = qRgb(0x9B, 0x7E, 0xF0);

// Building blocks for the tables below. The fixed ones look the same in both appearances; those
// made from a SystemColor are looked up in kSystem when resolved, so they change with the
// appearance. Several tokens use one block, so editing it changes every token built on it, tints
// included.
constexpr ColorSpec brand = ColorSpec::fixed(kBrand);
constexpr ColorSpec statBlue = ColorSpec::fixed(kStatBlue);
constexpr ColorSpec statPurple = ColorSpec::fixed(kStatPurple);
constexpr ColorSpec green = ColorSpec::ofSystem(SystemColor::Green);
constexpr ColorSpec orange = ColorSpec::ofSystem(SystemColor::Orange);
constexpr ColorSpec red = ColorSpec::ofSystem(SystemColor::Red);
constexpr ColorSpec blue = ColorSpec::ofSystem(SystemColor::Blue);
constexpr ColorSpec surfaceRaised = ColorSpec::ofSystem(SystemColor::TertiaryFill);
constexpr ColorSpec contentBackground = ColorSpec::ofSystem(SystemColor::WindowBackground);
constexpr ColorSpec textSecondary = ColorSpec::ofSystem(SystemColor::SecondaryLabel);

// One row of the colour table. The token repeats the row's position so that tableInOrder() can
// compare the two; lookups use only the position.
struct Entry {
  ColorToken token;
  std::string_view name;
  ColorSpec spec;
};

// Tokens that are "the same as" another share its definition, so they stay equal.
constexpr std::array<Entry, kColorTokenCount> kColors{{
    {C::brand, "brand", brand},
    {C::brandTint, "brandTint", brand.at(0.12)},
    {C::brandText, "brandText", ColorSpec::pair(qRgb(0xB3, 0x7A, 0x00), kBrand)},
    {C::semanticLimitedTime, "semanticLimitedTime", brand},
    {C::semanticLimitedTimeBackground, "semanticLimitedTimeBackground", brand.at(0.12)},
    {C::semanticLimitedTimeBorder, "semanticLimitedTimeBorder", brand.at(0.30)},
    {C::badgePremiumText, "badgePremiumText", ColorSpec::fixed(qRgb(0x16, 0x16, 0x16))},
    {C::badgePremiumBackground, "badgePremiumBackground", brand},
    {C::statBlue, "statBlue", statBlue},
    {C::statBlueTint, "statBlueTint", statBlue.at(0.15)},
    {C::statPurple, "statPurple", statPurple},
    {C::statPurpleTint, "statPurpleTint", statPurple.at(0.15)},

    {C::contentBackground, "contentBackground", contentBackground},
    {C::onboardingRightPanel, "onboardingRightPanel", contentBackground},
    {C::onboardingLeftPanel, "onboardingLeftPanel", ColorSpec::fixed(qRgb(0xFC, 0xFA, 0xF2))},
    {C::cardBackground, "cardBackground", ColorSpec::ofSystem(SystemColor::ControlBackground)},
    {C::formFieldBackground, "formFieldBackground", ColorSpec::ofSystem(SystemColor::TextBackground)},
    {C::surfaceRaised, "surfaceRaised", surfaceRaised},
    {C::meetUnattributedBubble, "meetUnattributedBubble", surfaceRaised},
    {C::controlDisabledFill, "controlDisabledFill", surfaceRaised},
    {C::activeNavBackground, "activeNavBackground", ColorSpec::ofSystem(SystemColor::SelectedControl, 0.40)},
    {C::border, "border", ColorSpec::ofSystem(SystemColor::Separator)},
    {C::textPrimary, "textPrimary", ColorSpec::ofSystem(SystemColor::Label)},
    {C::textSecondary, "textSecondary", textSecondary},
    {C::controlDisabledForeground, "controlDisabledForeground", textSecondary},
    {C::textTertiary, "textTertiary", ColorSpec::ofSystem(SystemColor::TertiaryLabel)},
    {C::textQuaternary, "textQuaternary", ColorSpec::ofSystem(SystemColor::QuaternaryLabel)},
    {C::sidebarBackground, "sidebarBackground", ColorSpec::pair(greyAlpha(0, 0.015), greyAlpha(0, 0.12))},
    {C::sidebarEdgeShadow, "sidebarEdgeShadow", ColorSpec::pair(greyAlpha(0, 0.03), greyAlpha(0, 0.18))},

    {C::semanticSuccess, "semanticSuccess", green},
    {C::semanticSuccessBackgroundSoft, "semanticSuccessBackgroundSoft", green.at(0.12)},
    {C::semanticSuccessBackgroundMuted, "semanticSuccessBackgroundMuted", green.at(0.10)},
    {C::semanticSuccessBorderSoft, "semanticSuccessBorderSoft", green.at(0.30)},
    {C::semanticWarning, "semanticWarning", orange},
    {C::semanticWarningBackgroundSoft, "semanticWarningBackgroundSoft", orange.at(0.12)},
    {C::semanticWarningBorderSoft, "semanticWarningBorderSoft", orange.at(0.30)},
    {C::semanticError, "semanticError", red},
    {C::semanticErrorBackgroundSoft, "semanticErrorBackgroundSoft", red.at(0.12)},
    {C::semanticErrorBorderSoft, "semanticErrorBorderSoft", red.at(0.30)},
    {C::semanticInfo, "semanticInfo", blue},
    {C::semanticInfoBackgroundSoft, "semanticInfoBackgroundSoft", blue.at(0.12)},
    {C::semanticInfoBorderSoft, "semanticInfoBorderSoft", blue.at(0.30)},

    {C::settingsChangeForeground, "settingsChangeForeground",
     ColorSpec::pair(qRgb(0x0D, 0xB8, 0x94), qRgb(0x3A, 0xD6, 0xB5))},
    {C::settingsChangeBackground, "settingsChangeBackground",
     ColorSpec::pair(qRgb(0xEA, 0xF7, 0xF3), qRgb(0x1C, 0x34, 0x2F))},
    {C::settingsChangeBorder, "settingsChangeBorder", ColorSpec::pair(qRgb(0xBD, 0xE8, 0xDD), qRgb(0x19, 0x4C, 0x41))},
    {C::settingsMuteIconBackground, "settingsMuteIconBackground", ColorSpec::fixed(qRgb(0xFE, 0xF3, 0xE2))},
    {C::settingsMuteIconForeground, "settingsMuteIconForeground", ColorSpec::fixed(qRgb(0xE8, 0xA0, 0x20))},
    {C::destructiveTintBackground, "destructiveTintBackground",
     ColorSpec::pair(qRgb(0xFF, 0xED, 0xED), qRgb(0x3C, 0x21, 0x21))},
    {C::destructiveForeground, "destructiveForeground", ColorSpec::fixed(qRgb(0xDC, 0x35, 0x35))},
}};

// Lookups trust that row i describes token i, and this proves it. A row left out in the middle
// shifts the later ones and fails at the gap. One left out at the end leaves a zero-filled row,
// whose token 0 differs from its index, so it fails as well.
constexpr bool tableInOrder() {
  for (int i = 0; i < kColorTokenCount; ++i)
    if (static_cast<int>(kColors[i].token) != i) return false;
  return true;
}
// A new token therefore needs its row at the same place in the table as in the enum, or the build
// stops here.
static_assert(tableInOrder(), "the colour table lists every token once, in enum order");

// One desktop colour in both appearances. The values carry their own alpha: qRgb() gives an opaque
// colour, while the fills, separator and labels are greys with partial alpha.
struct SystemEntry {
  QRgb light;
  QRgb dark;
};

// The desktop colours this kit draws with, close to the common light and
// dark desktop themes, so both appearances look the same on every desktop.
constexpr SystemEntry kSystem[] = {
    /* WindowBackground  */ {qRgb(0xEC, 0xEC, 0xEC), qRgb(0x32, 0x32, 0x32)},
    /* ControlBackground */ {qRgb(0xFF, 0xFF, 0xFF), qRgb(0x1E, 0x1E, 0x1E)},
    /* TextBackground    */ {qRgb(0xFF, 0xFF, 0xFF), qRgb(0x1E, 0x1E, 0x1E)},
    /* TertiaryFill      */ {greyAlpha(0x00, 0.05), greyAlpha(0xFF, 0.05)},
    /* SelectedControl   */ {qRgb(0xB3, 0xD7, 0xFF), qRgb(0x3F, 0x63, 0x8B)},
    /* Separator         */ {greyAlpha(0x00, 0.10), greyAlpha(0xFF, 0.10)},
    /* Label             */ {greyAlpha(0x00, 0.85), greyAlpha(0xFF, 0.85)},
    /* SecondaryLabel    */ {greyAlpha(0x00, 0.50), greyAlpha(0xFF, 0.55)},
    /* TertiaryLabel     */ {greyAlpha(0x00, 0.26), greyAlpha(0xFF, 0.25)},
    /* QuaternaryLabel   */ {greyAlpha(0x00, 0.10), greyAlpha(0xFF, 0.10)},
    /* Green             */ {qRgb(0x28, 0xCD, 0x41), qRgb(0x32, 0xD7, 0x4B)},
    /* Orange            */ {qRgb(0xFF, 0x95, 0x00), qRgb(0xFF, 0x9F, 0x0A)},
    /* Red               */ {qRgb(0xFF, 0x3B, 0x30), qRgb(0xFF, 0x45, 0x3A)},
    /* Blue              */ {qRgb(0x00, 0x7A, 0xFF), qRgb(0x0A, 0x84, 0xFF)},
    /* Link              */ {qRgb(0x00, 0x68, 0xDA), qRgb(0x41, 0x9C, 0xFF)},
};
// Compares only the number of rows, with Link as the last enumerator. Rows carry no token, so two
// swapped rows would still compile: keep their order equal to the SystemColor enum by hand, with
// the comment at the start of each row as the guide.
static_assert(std::size(kSystem) == static_cast<size_t>(SystemColor::Link) + 1);

// Each pair holds a faint tint first and the full colour second. The orange pair comes from a
// system colour and shifts slightly between appearances; the other three are fixed.
const std::array<ColorPair, 4> kSettingsIconPalette{{
    {brand.at(0.12), brand},
    {statPurple.at(0.15), statPurple},
    {statBlue.at(0.15), statBlue},
    {orange.at(0.12), orange},
}};

// Makes a speaker's tint and name colour from one light/dark pair, so the two stay in the same
// hue. For the first speaker in the light appearance, the name is an opaque 25 63 C8 and the tint
// is that colour at alpha 0.12. In the dark appearance both switch to 7A AA F5.
constexpr ColorPair speaker(QRgb light, QRgb dark) {
  const ColorSpec name = ColorSpec::pair(light, dark);
  return {name.at(0.12), name};
}

// Each speaker has a darker colour for the light appearance and a brighter one for the dark. The
// position is the only thing that identifies an entry, so reordering the rows changes the colour
// found at a given index.
const std::array<ColorPair, 8> kMeetSpeakerPalette{{
    speaker(qRgb(0x25, 0x63, 0xC8), qRgb(0x7A, 0xAA, 0xF5)),
    speaker(qRgb(0x70, 0x50, 0xD2), qRgb(0xAC, 0x98, 0xFF)),
    speaker(qRgb(0xA0, 0x69, 0x0A), qRgb(0xE6, 0xB4, 0x5A)),
    speaker(qRgb(0x1E, 0x82, 0x46), qRgb(0x6E, 0xCD, 0x8C)),
    speaker(qRgb(0x0A, 0x7D, 0x87), qRgb(0x5A, 0xC8, 0xCD)),
    speaker(qRgb(0xBE, 0x32, 0x78), qRgb(0xF0, 0x8C, 0xBE)),
    speaker(qRgb(0xC3, 0x55, 0x14), qRgb(0xF5, 0x96, 0x5A)),
    speaker(qRgb(0x55, 0x64, 0x7D), qRgb(0xA0, 0xAF, 0xC8)),
}};

using T = TypeToken;
using W = QFont::Weight;

// One row of the type table, with the token repeated for typesInOrder() just as in the colour
// table.
struct TypeEntry {
  TypeToken token;
  std::string_view name;
  TypeSpec spec;
};

constexpr std::array<TypeEntry, kTypeTokenCount> kTypes{{
    {T::title, "title", {"Satoshi-Bold", FaceRole::Display, 20, W::Bold}},
    {T::sectionHeading, "sectionHeading", {"Satoshi-SemiBold", FaceRole::Display, 15, W::DemiBold}},
    {T::logoName, "logoName", {"Inter-SemiBold", FaceRole::Text, 28, W::DemiBold}},
    {T::statValue, "statValue", {"Satoshi-SemiBold", FaceRole::Display, 25, W::DemiBold}},
    {T::body, "body", {"Inter-Regular", FaceRole::Text, 13, W::Normal}},
    {T::bodyMedium, "bodyMedium", {"Inter-Medium", FaceRole::Text, 13, W::Medium}},
    {T::button, "button", {"Inter-Medium", FaceRole::Text, 12.5, W::Medium}},
    {T::caption, "caption", {"Inter-Regular", FaceRole::Text, 12, W::Normal}},
    {T::micro, "micro", {"Inter-Regular", FaceRole::Text, 11, W::Normal}},
    {T::badgeLabel, "badgeLabel", {"Inter-Bold", FaceRole::Text, 10.5, W::Bold}},
    {T::statLabel, "statLabel", {"Inter-Regular", FaceRole::Text, 10.5, W::Normal}},
    {T::sectionLabel, "sectionLabel", {"Inter-SemiBold", FaceRole::Text, 10.5, W::DemiBold}},
    {T::keyChipMono, "keyChipMono", {"SF Mono", FaceRole::Monospace, 11, W::Medium}},
    {T::codeChip, "codeChip", {"", FaceRole::Monospace, 12, W::DemiBold}},
    {T::bannerAction, "bannerAction", {"", FaceRole::System, 12.5, W::Medium}},
    {T::avatarInitial, "avatarInitial", {"Satoshi-Bold", FaceRole::Display, 18, W::Bold}},
}};

// The same proof as for the colours. If the caption and micro rows were swapped, index 7 would
// hold micro, whose value is 8, and the build would fail.
constexpr bool typesInOrder() {
  for (int i = 0; i < kTypeTokenCount; ++i)
    if (static_cast<int>(kTypes[i].token) != i) return false;
  return true;
}
static_assert(typesInOrder(), "the type table lists every style once, in enum order");

}  // namespace

// The index is not range-checked, so the token has to be a real enumerator and not a number cast
// to one. The result is a description without an appearance; pass it to resolve() to get a colour
// that can be painted.
ColorSpec colorSpec(ColorToken token) { return kColors[static_cast<size_t>(token)].spec; }

// The view points at a string literal in the table, so it stays valid for the whole run of the
// program.
std::string_view colorTokenName(ColorToken token) { return kColors[static_cast<size_t>(token)].name; }

QColor systemColor(SystemColor color, Appearance appearance) {
  const SystemEntry& entry = kSystem[static_cast<size_t>(color)];
  // fromRgba() keeps the alpha stored in the table. The QColor constructor that takes a QRgb
  // ignores it and would turn the light TertiaryFill, black at 5 %, into solid black.
  return QColor::fromRgba(appearance == Appearance::Dark ? entry.dark : entry.light);
}

// Works in two steps: choose the base colour by kind, then scale its alpha. Theme::color() calls
// this on every request with its current appearance and keeps no result, which is why a repaint
// alone picks up a change.
QColor resolve(const ColorSpec& spec, Appearance appearance) {
  QColor color;
  switch (spec.kind) {
    // A fixed colour is stored in the light member and ignores the appearance.
    case ColorSpec::Kind::Fixed:
      color = QColor::fromRgba(spec.light);
      break;
    case ColorSpec::Kind::System:
      color = systemColor(spec.system, appearance);
      break;
    case ColorSpec::Kind::Pair:
      // Anything but dark takes the light member.
      color = QColor::fromRgba(appearance == Appearance::Dark ? spec.dark : spec.light);
      break;
  }
  // Multiplies rather than replaces, so a colour that is already translucent gets fainter. An
  // opaque colour with opacity 0.12 ends at alpha 0.12, while one stored at 0.10 with opacity 0.5
  // ends at 0.05. An opacity of exactly 1 leaves the stored alpha untouched.
  if (spec.opacity != 1.0) color.setAlphaF(static_cast<float>(color.alphaF() * spec.opacity));
  return color;
}

// A view of the constant array, with nothing copied. Take the number of entries from the span, so
// a longer or shorter palette needs no change in the code that reads it.
std::span<const ColorPair> settingsIconPalette() { return kSettingsIconPalette; }

std::span<const ColorPair> meetSpeakerPalette() { return kMeetSpeakerPalette; }

// Returns a copy of the row's spec; typesInOrder() is what makes the plain index correct, and the
// token must be a real enumerator here too.
TypeSpec typeSpec(TypeToken token) { return kTypes[static_cast<size_t>(token)].spec; }

std::string_view typeTokenName(TypeToken token) { return kTypes[static_cast<size_t>(token)].name; }
