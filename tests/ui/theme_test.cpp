/*
 * Drives a theme's light or dark choice from a fake desktop portal, the application palette or an
 * override, and checks the colours, signal counts and painted pixels that follow. Fixture tests
 * put the portal or palette in place first, then mostly call start() for a scheme and theme of
 * their own, change the source and wait for the result to arrive. The repaint test and the two
 * palette tests use the process-wide shared theme instead, so the overrides they set are cleared
 * again at their end.
 */
#include "platform/portal/color_scheme.h"
#include "tests/support/fake_desktop_portal.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using TestEnvironment::waitUntil;

// Numbers of the portal's color-scheme setting; 0 states no preference and leaves the choice to
// the palette.
constexpr uint kThemeDark = 1;
constexpr uint kThemeLight = 2;
constexpr uint kNoPreference = 0;

// Copies the current application palette and replaces only the window colour, the role the colour
// scheme judges light or dark by when no portal decides.
QPalette paletteWithWindow(const QColor& window) {
  QPalette palette = QApplication::palette();
  palette.setColor(QPalette::Window, window);
  return palette;
}

class ThemeTest : public ::testing::Test {
 protected:
  // The application palette belongs to the whole process, so one left behind would decide the
  // appearance in later tests.
  void TearDown() override { QApplication::setPalette(original_); }

  // A colour scheme and a theme that follows it, once the first read is answered.
  void start() {
    // Call this after the portal is registered or the palette set, because the first read already
    // fixes the starting appearance. The theme is built only once the scheme has settled, so a spy
    // attached afterwards does not count the initial read.
    scheme_ = std::make_unique<ColorScheme>();
    ASSERT_TRUE(waitUntil([&] { return scheme_->isSettled(); }));
    theme_ = std::make_unique<Theme>(*scheme_, Fonts::shared());
  }

  QPalette original_ = QApplication::palette();
  // Declared before the theme built on it: members are destroyed in reverse order, so the theme
  // goes first.
  std::unique_ptr<ColorScheme> scheme_;
  std::unique_ptr<Theme> theme_;
};

TEST_F(ThemeTest, FollowsThePortalAndItsChanges) {
  FakeDesktopPortal portal(kThemeDark);
  ASSERT_TRUE(portal.isRegistered());
  start();
  EXPECT_EQ(theme_->appearance(), Appearance::Dark);
  EXPECT_TRUE(scheme_->followsPortal());
  EXPECT_EQ(theme_->color(ColorToken::brandText), QColor(0xFE, 0xC0, 0x07));
  const QColor darkText = theme_->color(ColorToken::textPrimary);

  QSignalSpy changed(theme_.get(), &Theme::appearanceChanged);
  portal.setColorScheme(kThemeLight);
  ASSERT_TRUE(waitUntil([&] { return changed.count() > 0; }));
  EXPECT_EQ(theme_->appearance(), Appearance::Light);
  EXPECT_EQ(theme_->color(ColorToken::brandText), QColor(0xB3, 0x7A, 0x00));
  EXPECT_NE(theme_->color(ColorToken::textPrimary), darkText);

  // Other keys of the namespace and a repeated value change nothing; a
  // later flip back shows the earlier signals were delivered.
  portal.announce(QStringLiteral("accent-color"), kThemeDark);
  // The accent-color message carried the number for dark, so taking it for the scheme would flip
  // the theme. Light is already current here, so only the next call may raise the count from 1 to
  // 2.
  portal.setColorScheme(kThemeLight);
  portal.setColorScheme(kThemeDark);
  ASSERT_TRUE(waitUntil([&] { return changed.count() > 1; }));
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(theme_->appearance(), Appearance::Dark);
}

TEST_F(ThemeTest, AnOverridePinsTheAppearanceUntilCleared) {
  FakeDesktopPortal portal(kThemeLight);
  ASSERT_TRUE(portal.isRegistered());
  start();
  QSignalSpy changed(theme_.get(), &Theme::appearanceChanged);

  theme_->setAppearanceOverride(Appearance::Dark);
  EXPECT_EQ(theme_->appearance(), Appearance::Dark);
  // Checked without waiting: the override has to emit within the call, unlike portal changes,
  // which arrive through the event loop.
  EXPECT_EQ(changed.count(), 1);
  theme_->setAppearanceOverride(Appearance::Dark);
  EXPECT_EQ(changed.count(), 1);

  // The desktop's own changes do not move a pinned appearance.
  portal.setColorScheme(kThemeDark);
  // Waits on the scheme, since a pinned theme gives no signal to wait for. Each change has to
  // arrive before the next is sent, or the checks below could pass before anything was delivered.
  ASSERT_TRUE(waitUntil([&] { return scheme_->isDark(); }));
  portal.setColorScheme(kThemeLight);
  ASSERT_TRUE(waitUntil([&] { return !scheme_->isDark(); }));
  EXPECT_EQ(theme_->appearance(), Appearance::Dark);
  EXPECT_EQ(changed.count(), 1);

  // The scheme stands at light by now, so clearing the pin moves dark to light and makes the
  // second signal.
  theme_->setAppearanceOverride(std::nullopt);
  EXPECT_EQ(theme_->appearance(), Appearance::Light);
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(ThemeTest, ReadsAPortalThatHasOnlyTheOlderReadMethod) {
  FakeDesktopPortal portal(kThemeDark, /*readOne=*/false);
  ASSERT_TRUE(portal.isRegistered());
  start();
  EXPECT_EQ(theme_->appearance(), Appearance::Dark);
  // A dark palette would give the same appearance, so the read count shows that the portal was
  // asked.
  EXPECT_GE(portal.reads(), 1);
}

TEST_F(ThemeTest, WithoutAPortalThePaletteDecidesAndIsFollowed) {
  QApplication::setPalette(paletteWithWindow(QColor(0x2A, 0x2A, 0x2A)));
  start();
  EXPECT_FALSE(scheme_->followsPortal());
  EXPECT_EQ(theme_->appearance(), Appearance::Dark);

  QSignalSpy changed(theme_.get(), &Theme::appearanceChanged);
  QApplication::setPalette(paletteWithWindow(QColor(0xEF, 0xEF, 0xEF)));
  ASSERT_TRUE(waitUntil([&] { return changed.count() > 0; }));
  EXPECT_EQ(theme_->appearance(), Appearance::Light);
}

TEST_F(ThemeTest, NoPreferenceFromThePortalLeavesItToThePalette) {
  QApplication::setPalette(paletteWithWindow(QColor(0x20, 0x20, 0x20)));
  FakeDesktopPortal portal(kNoPreference);
  ASSERT_TRUE(portal.isRegistered());
  start();
  // Qt's own platform theme may ask the same portal too, so only a lower bound.
  EXPECT_GE(portal.reads(), 1);
  EXPECT_EQ(theme_->appearance(), Appearance::Dark);

  // A stated preference wins over the palette, and withdrawing it hands back.
  QSignalSpy changed(theme_.get(), &Theme::appearanceChanged);
  // Portal and palette disagree on purpose: light from the portal is signal 1, and falling back to
  // the dark palette is signal 2.
  portal.setColorScheme(kThemeLight);
  ASSERT_TRUE(waitUntil([&] { return changed.count() == 1; }));
  EXPECT_EQ(theme_->appearance(), Appearance::Light);
  portal.setColorScheme(kNoPreference);
  ASSERT_TRUE(waitUntil([&] { return changed.count() == 2; }));
  EXPECT_EQ(theme_->appearance(), Appearance::Dark);
}

// Paints its background from the theme when painted, as kit widgets do.
class Swatch : public QWidget {
 public:
  explicit Swatch(Theme& theme) : theme_(theme) {
    // update() is overloaded; the empty qOverload picks the version without arguments, which
    // schedules a repaint of the whole widget.
    connect(&theme_, &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The colour is looked up at each paint and not stored, so a repaint alone is enough to show a
    // new appearance.
    painter.fillRect(rect(), theme_.color(ColorToken::settingsChangeBackground));
  }

 private:
  Theme& theme_;
};

TEST_F(ThemeTest, SharedThemeRepaintsOpenWidgetsWithoutRebuildingThem) {
  FakeDesktopPortal portal(kThemeLight);
  ASSERT_TRUE(portal.isRegistered());
  ASSERT_TRUE(waitUntil([] { return ColorScheme::shared().isSettled(); }));
  Theme& theme = Theme::shared();
  ASSERT_EQ(theme.appearance(), Appearance::Light);

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  // Created without a parent; the layout hands it to the window, which deletes it.
  auto* swatch = new Swatch(theme);
  swatch->setFixedSize(40, 20);
  auto* field = new QLineEdit;
  layout->addWidget(swatch);
  layout->addWidget(field);
  window.show();
  field->setText(QStringLiteral("typed before the flip"));
  field->setCursorPosition(5);
  // grab() paints the swatch anew, so the pixel shows the colour the theme gives at that moment.
  const auto pixel = [&] { return swatch->grab().toImage().pixelColor(10, 10); };
  EXPECT_EQ(pixel(), QColor(0xEA, 0xF7, 0xF3));

  portal.setColorScheme(kThemeDark);
  ASSERT_TRUE(waitUntil([&] { return theme.appearance() == Appearance::Dark; }));
  EXPECT_EQ(pixel(), QColor(0x1C, 0x34, 0x2F));
  EXPECT_EQ(field->text(), QStringLiteral("typed before the flip"));
  EXPECT_EQ(field->cursorPosition(), 5);
}

}  // namespace

// Text that Qt draws (a field's text, its placeholder) follows the theme
// through the application palette; the window colour stays the desktop's,
// which the colour scheme falls back on.
TEST(ThemePalette, TheApplicationPaletteFollowsTheAppearanceButKeepsTheWindowColour) {
  Theme& theme = Theme::shared();
  // Taken before the theme touches the palette, to compare with at the end.
  const QColor desktopWindow = QApplication::palette().color(QPalette::Window);
  theme.setAppearanceOverride(Appearance::Light);
  theme.followInApplicationPalette();
  EXPECT_EQ(QApplication::palette().color(QPalette::Text), theme.color(ColorToken::textPrimary));

  theme.setAppearanceOverride(Appearance::Dark);
  QLineEdit field;
  // The expected colours are resolved from the token for dark directly, so they do not depend on
  // the theme's own state.
  EXPECT_EQ(field.palette().color(QPalette::Text), resolve(colorSpec(ColorToken::textPrimary), Appearance::Dark));
  EXPECT_EQ(field.palette().color(QPalette::PlaceholderText),
            resolve(colorSpec(ColorToken::textTertiary), Appearance::Dark));
  EXPECT_EQ(field.palette().color(QPalette::Base),
            resolve(colorSpec(ColorToken::formFieldBackground), Appearance::Dark));
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), desktopWindow);
  theme.setAppearanceOverride(std::nullopt);
}

// Stock buttons (a message box's) are shaded from the palette's button
// colour: it must be opaque, and its text readable on it, in both
// appearances whatever the desktop's window colour.
TEST(ThemePalette, StockButtonsAreOpaqueAndTheirTextReadable) {
  Theme& theme = Theme::shared();
  for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    theme.setAppearanceOverride(appearance);
    // A white and a nearly black desktop under both appearances also covers the pairs that clash,
    // such as a dark theme on a white desktop.
    for (const QColor window : {QColor(Qt::white), QColor(0x20, 0x20, 0x20)}) {
      QPalette desktop;
      desktop.setColor(QPalette::Window, window);
      const QPalette palette = theme.widgetPalette(desktop);
      const QColor button = palette.color(QPalette::Active, QPalette::Button);
      const QColor text = palette.color(QPalette::Active, QPalette::ButtonText);
      EXPECT_EQ(button.alpha(), 255);
      // Lightness runs from 0 to 255; a button at 230, for example, needs text below 110 or the
      // check fails.
      EXPECT_GT(std::abs(button.lightness() - text.lightness()), 120)
          << (appearance == Appearance::Dark ? "dark " : "light ") << window.name().toStdString();
    }
  }
  theme.setAppearanceOverride(std::nullopt);
}
