/*
 * Checks that the design tokens give the colours, lengths and type styles in the tables below.
 * Colour tests follow one path: colorSpec turns a token into a spec, resolve turns the spec into a
 * QColor for one appearance, and expectColor compares it with a hex value and an opacity. Tokens
 * built on system colours have no hex value here, so they are compared with a base token, with
 * systemColor or with their own other appearance. The tests keep no state between them.
 */
#include "ui/kit/tokens.h"

#include <QColor>

#include <gtest/gtest.h>

#include <string>

namespace {

// An expected colour, with rgb written as 0xRRGGBB and alpha from 0 to 1. The literals leave the
// top byte of the QRgb at zero, so the opacity is held in alpha alone.
struct Rgba {
  QRgb rgb;
  double alpha;
};

// HexRgb prints no alpha, so it is appended; otherwise two colours that differ only in opacity
// would read the same in a failure message.
std::string describe(const QColor& color) {
  return color.name(QColor::HexRgb).toStdString() + " alpha " + std::to_string(color.alphaF());
}

void expectColor(const QColor& actual, Rgba expected, const std::string& what) {
  // QColor::rgb() fills the alpha byte with 0xFF while the table literals have 0x00 there, so
  // without the mask 0xFFFEC007 would not equal 0xFEC007.
  EXPECT_EQ(actual.rgb() & RGB_MASK, expected.rgb & RGB_MASK)
      << what << ": " << describe(actual) << ", expected " << QColor(expected.rgb).name().toStdString();
  // The tolerance is half a step of an 8-bit alpha plus a little for rounding, about 0.00206. An
  // opacity of 0.12 kept in 8 bits becomes 31/255, about 0.12157, which is 0.00157 off and passes;
  // an error of a whole step, about 0.0039, fails.
  EXPECT_NEAR(actual.alphaF(), expected.alpha, 0.5 / 255.0 + 1e-4) << what << ": " << describe(actual);
}

QColor light(ColorToken token) { return resolve(colorSpec(token), Appearance::Light); }
QColor dark(ColorToken token) { return resolve(colorSpec(token), Appearance::Dark); }
std::string nameOf(ColorToken token) { return std::string(colorTokenName(token)); }

// Fixed colours, their opacity variants and the light/dark pairs, as listed
// in the design tables.
TEST(DesignTokens, FixedAndPairedColoursHaveTheirValuesInBothAppearances) {
  using C = ColorToken;
  struct Case {
    ColorToken token;
    Rgba light;
    Rgba dark;
  };
  const Case cases[] = {
      {C::brand, {0xFEC007, 1}, {0xFEC007, 1}},
      {C::brandTint, {0xFEC007, 0.12}, {0xFEC007, 0.12}},
      {C::brandText, {0xB37A00, 1}, {0xFEC007, 1}},
      {C::semanticLimitedTime, {0xFEC007, 1}, {0xFEC007, 1}},
      {C::semanticLimitedTimeBackground, {0xFEC007, 0.12}, {0xFEC007, 0.12}},
      {C::semanticLimitedTimeBorder, {0xFEC007, 0.30}, {0xFEC007, 0.30}},
      {C::badgePremiumText, {0x161616, 1}, {0x161616, 1}},
      {C::statBlue, {0x6EC1E4, 1}, {0x6EC1E4, 1}},
      {C::statBlueTint, {0x6EC1E4, 0.15}, {0x6EC1E4, 0.15}},
      {C::statPurple, {0x9B7EF0, 1}, {0x9B7EF0, 1}},
      {C::statPurpleTint, {0x9B7EF0, 0.15}, {0x9B7EF0, 0.15}},
      {C::onboardingLeftPanel, {0xFCFAF2, 1}, {0xFCFAF2, 1}},
      {C::sidebarBackground, {0x000000, 0.015}, {0x000000, 0.12}},
      {C::sidebarEdgeShadow, {0x000000, 0.03}, {0x000000, 0.18}},
      {C::settingsChangeForeground, {0x0DB894, 1}, {0x3AD6B5, 1}},
      {C::settingsChangeBackground, {0xEAF7F3, 1}, {0x1C342F, 1}},
      {C::settingsChangeBorder, {0xBDE8DD, 1}, {0x194C41, 1}},
      {C::settingsMuteIconBackground, {0xFEF3E2, 1}, {0xFEF3E2, 1}},
      {C::settingsMuteIconForeground, {0xE8A020, 1}, {0xE8A020, 1}},
      {C::destructiveTintBackground, {0xFFEDED, 1}, {0x3C2121, 1}},
      {C::destructiveForeground, {0xDC3535, 1}, {0xDC3535, 1}},
  };
  for (const Case& c : cases) {
    expectColor(light(c.token), c.light, nameOf(c.token) + " light");
    expectColor(dark(c.token), c.dark, nameOf(c.token) + " dark");
  }
}

// The semantic states and the selected navigation item are system colours
// at an opacity: same hue as the base in each appearance, alpha scaled.
TEST(DesignTokens, OpacityVariantsScaleTheirBaseInEachAppearance) {
  using C = ColorToken;
  struct Case {
    ColorToken variant;
    ColorToken base;
    double opacity;
  };
  const Case cases[] = {
      {C::semanticSuccessBackgroundSoft, C::semanticSuccess, 0.12},
      {C::semanticSuccessBackgroundMuted, C::semanticSuccess, 0.10},
      {C::semanticSuccessBorderSoft, C::semanticSuccess, 0.30},
      {C::semanticWarningBackgroundSoft, C::semanticWarning, 0.12},
      {C::semanticWarningBorderSoft, C::semanticWarning, 0.30},
      {C::semanticErrorBackgroundSoft, C::semanticError, 0.12},
      {C::semanticErrorBorderSoft, C::semanticError, 0.30},
      {C::semanticInfoBackgroundSoft, C::semanticInfo, 0.12},
      {C::semanticInfoBorderSoft, C::semanticInfo, 0.30},
  };
  for (const Case& c : cases) {
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
      const QColor base = resolve(colorSpec(c.base), appearance);
      // The alpha expected below is the bare opacity, which is right only for an opaque base: with
      // a base at 0.5, a variant scaled by 0.12 would come out at 0.06. ASSERT ends the test, as
      // the comparisons after it would mean nothing.
      ASSERT_DOUBLE_EQ(base.alphaF(), 1.0) << nameOf(c.base);
      // Base and variant are resolved in the same appearance, so a variant tied to the light hue
      // passes the first round and fails the dark one.
      expectColor(resolve(colorSpec(c.variant), appearance), {base.rgb(), c.opacity}, nameOf(c.variant));
    }
  }
  const QColor selected = systemColor(SystemColor::SelectedControl, Appearance::Dark);
  expectColor(dark(C::activeNavBackground), {selected.rgb(), 0.40}, "activeNavBackground");
}

TEST(DesignTokens, SystemColourTokensChangeWithTheAppearance) {
  using C = ColorToken;
  for (ColorToken token : {C::contentBackground, C::cardBackground, C::formFieldBackground, C::surfaceRaised,
                           C::activeNavBackground, C::border, C::textPrimary, C::textSecondary, C::textTertiary,
                           C::textQuaternary, C::semanticSuccess, C::semanticWarning, C::semanticError,
                           C::semanticInfo}) {
    EXPECT_NE(light(token), dark(token)) << nameOf(token);
  }
  // Text reads on its background in both appearances.
  EXPECT_LT(light(C::textPrimary).lightness(), light(C::contentBackground).lightness());
  EXPECT_GT(dark(C::textPrimary).lightness(), dark(C::contentBackground).lightness());
}

TEST(DesignTokens, TokensNamedTheSameAreTheSameColour) {
  using C = ColorToken;
  const std::vector<std::vector<ColorToken>> groups = {
      {C::brand, C::semanticLimitedTime},
      {C::brandTint, C::semanticLimitedTimeBackground},
      {C::contentBackground, C::onboardingRightPanel},
      {C::surfaceRaised, C::meetUnattributedBubble, C::controlDisabledFill},
      {C::textSecondary, C::controlDisabledForeground},
  };
  for (const auto& group : groups) {
    for (ColorToken token : group) {
      EXPECT_EQ(colorSpec(token), colorSpec(group.front())) << nameOf(token);
      EXPECT_EQ(dark(token), dark(group.front())) << nameOf(token);
    }
  }
  // Each entry is a pair with the background first and the foreground second, so the tint is
  // looked for in first and the solid colour in second.
  const auto icons = settingsIconPalette();
  EXPECT_EQ(icons[0].second, colorSpec(C::brand));
  EXPECT_EQ(icons[0].first, colorSpec(C::brandTint));
}

TEST(DesignTokens, SettingsIconPaletteHasFourEntries) {
  const auto palette = settingsIconPalette();
  ASSERT_EQ(palette.size(), 4u);
  // Rows hold the background, then the foreground, and serve both appearances. There are three for
  // a palette of four because the last entry is a system colour; the loop stops at 3 to stay
  // inside this table.
  const Rgba expected[][2] = {
      {{0xFEC007, 0.12}, {0xFEC007, 1}},
      {{0x9B7EF0, 0.15}, {0x9B7EF0, 1}},
      {{0x6EC1E4, 0.15}, {0x6EC1E4, 1}},
  };
  for (size_t i = 0; i < 3; ++i) {
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
      expectColor(resolve(palette[i].first, appearance), expected[i][0], "background " + std::to_string(i));
      expectColor(resolve(palette[i].second, appearance), expected[i][1], "foreground " + std::to_string(i));
    }
  }
  // The last entry is the system orange, and its background that orange at 12 %.
  EXPECT_EQ(palette[3].second, colorSpec(ColorToken::semanticWarning));
  // The orange is read from the token in the dark appearance, the same one its background is
  // resolved in. The token differs between appearances, so mixing them would compare two hues.
  const QColor orange = dark(ColorToken::semanticWarning);
  expectColor(resolve(palette[3].first, Appearance::Dark), {orange.rgb(), 0.12}, "background 3");
}

TEST(DesignTokens, MeetSpeakerBubblesAreTheirNameColourAt12PercentInEachAppearance) {
  // One row per speaker, with the name colour for light first and for dark second. The bubbles
  // need no table, being the same rgb at 0.12: row 0 gives 0x2563C8 at 12 % in light and 0x7AAAF5
  // at 12 % in dark.
  const Rgba names[][2] = {
      {{0x2563C8, 1}, {0x7AAAF5, 1}}, {{0x7050D2, 1}, {0xAC98FF, 1}}, {{0xA0690A, 1}, {0xE6B45A, 1}},
      {{0x1E8246, 1}, {0x6ECD8C, 1}}, {{0x0A7D87, 1}, {0x5AC8CD, 1}}, {{0xBE3278, 1}, {0xF08CBE, 1}},
      {{0xC35514, 1}, {0xF5965A, 1}}, {{0x55647D, 1}, {0xA0AFC8, 1}},
  };
  const auto palette = meetSpeakerPalette();
  ASSERT_EQ(palette.size(), 8u);
  for (size_t i = 0; i < palette.size(); ++i) {
    const std::string what = "speaker " + std::to_string(i);
    expectColor(resolve(palette[i].second, Appearance::Light), names[i][0], what + " name, light");
    expectColor(resolve(palette[i].second, Appearance::Dark), names[i][1], what + " name, dark");
    expectColor(resolve(palette[i].first, Appearance::Light), {names[i][0].rgb, 0.12}, what + " bubble, light");
    // The dark bubble comes from the dark name, not the light one.
    expectColor(resolve(palette[i].first, Appearance::Dark), {names[i][1].rgb, 0.12}, what + " bubble, dark");
  }
}

TEST(DesignTokens, SpacingRunsInStepsOfFourAndRadiiHaveTheirValues) {
  const qreal scale[] = {Spacing::xxs, Spacing::sm,   Spacing::md,    Spacing::lg,     Spacing::xl,
                         Spacing::xxl, Spacing::xxxl, Spacing::xxxxl, Spacing::xxxxxl, Spacing::xxxxxxl};
  // Step i is 4 * (i + 1), so xxs is 4, sm is 8 and the tenth, xxxxxxl, is 40; the order of the
  // array is part of the check. Whole numbers this small are exact in floating point, so plain
  // equality is enough.
  for (size_t i = 0; i < std::size(scale); ++i) EXPECT_EQ(scale[i], 4.0 * (i + 1)) << "step " << i;

  const std::pair<qreal, qreal> named[] = {
      {Spacing::sectionGap, 24},
      {Spacing::sidebar, 16},
      {Spacing::sidebarH, 16},
      {Spacing::cardV, 20},
      {Spacing::cardH, 20},
      {Spacing::contentV, 28},
      {Spacing::contentH, 32},
      {Spacing::contentTop, 40},
      {Spacing::contentBottom, 28},
      {Spacing::navStackSpacing, 4},
      {Spacing::navGap, 8},
      {Spacing::navSectionTop, 8},
      {Spacing::navPaddingH, 8},
      {Spacing::navItemPaddingV, 8},
      {Spacing::cardGap, 12},
      {Spacing::navItemPaddingH, 12},
      {Spacing::keyChipPaddingH, 8},
      {Spacing::keyChipPaddingV, 4},
      {Spacing::statCardIconToLabel, 12},
      {Spacing::statCardLabelToValue, 4},
      {Spacing::formSectionLabelInsetH, 4},
      {Radius::sm, 6},
      {Radius::md, 8},
      {Radius::icon, 10},
      {Radius::lg, 12},
      {Radius::sidebar, 14},
      {Radius::logoMark, 7},
      {Radius::pill, 20},
  };
  // A failure prints the position and not the name: entry 7 is contentTop, counting from zero. A
  // row inserted above shifts the numbers after it.
  for (size_t i = 0; i < std::size(named); ++i) EXPECT_EQ(named[i].first, named[i].second) << "entry " << i;
}

TEST(DesignTokens, TypeStylesHaveTheirFaceSizeAndWeight) {
  using T = TypeToken;
  using W = QFont::Weight;
  struct Case {
    TypeToken token;
    FaceRole role;
    qreal size;
    QFont::Weight weight;
  };
  const Case cases[] = {
      {T::title, FaceRole::Display, 20, W::Bold},
      {T::sectionHeading, FaceRole::Display, 15, W::DemiBold},
      {T::logoName, FaceRole::Text, 28, W::DemiBold},
      {T::statValue, FaceRole::Display, 25, W::DemiBold},
      {T::body, FaceRole::Text, 13, W::Normal},
      {T::bodyMedium, FaceRole::Text, 13, W::Medium},
      {T::button, FaceRole::Text, 12.5, W::Medium},
      {T::caption, FaceRole::Text, 12, W::Normal},
      {T::micro, FaceRole::Text, 11, W::Normal},
      {T::badgeLabel, FaceRole::Text, 10.5, W::Bold},
      {T::statLabel, FaceRole::Text, 10.5, W::Normal},
      {T::sectionLabel, FaceRole::Text, 10.5, W::DemiBold},
      {T::keyChipMono, FaceRole::Monospace, 11, W::Medium},
      {T::codeChip, FaceRole::Monospace, 12, W::DemiBold},
      {T::bannerAction, FaceRole::System, 12.5, W::Medium},
      {T::avatarInitial, FaceRole::Display, 18, W::Bold},
  };
  // Ties the table to the number of type tokens at compile time, so a new token without a new row
  // here does not build.
  static_assert(std::size(cases) == kTypeTokenCount);
  for (const Case& c : cases) {
    const TypeSpec spec = typeSpec(c.token);
    const std::string name(typeTokenName(c.token));
    EXPECT_EQ(spec.role, c.role) << name;
    EXPECT_EQ(spec.size, c.size) << name;
    EXPECT_EQ(spec.weight, c.weight) << name;
  }
}

}  // namespace
