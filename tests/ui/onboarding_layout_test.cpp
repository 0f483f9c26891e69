/*
 * Lays out the onboarding widgets without putting them on screen, then checks their geometry,
 * labels and painted pixels. Most widget tests call layOut() first, since sizes and positions mean
 * little before the layout has run, and then read geometry or sample an image from rendered(). The
 * flow layout tests instead set the geometry directly on a small fixture of fixed-size items. The
 * appearance override is global, so the test class clears it after each test. Tests for missing
 * pictures change the resource files before they construct the widget concerned.
 */
#include "ui/kit/labels.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/flow_layout.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_progress_bar.h"
#include "ui/onboarding/onboarding_steps_panel.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Only the widget's own painting and its children are drawn, without the window background, onto a
// transparent image. The alpha of a pixel therefore shows how opaque the widget itself painted it,
// which the button and progress bar tests rely on.
QImage rendered(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  widget.render(&image, {}, {}, QWidget::DrawChildren);
  return image;
}

// Each channel, alpha included, may differ by up to the tolerance, to absorb rounding from
// blending and scaling. With the default of 3, a red of 100 matches 103 but not 104.
bool near(QColor a, QColor b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Lays a widget out at `size` as a shown window would be.
void layOut(QWidget& widget, QSize size) {
  widget.resize(size);
  // This attribute has to be set before show(). The widget then goes through the normal show and
  // layout steps without appearing on the desktop, and processing events delivers the layout
  // requests still waiting.
  widget.setAttribute(Qt::WA_DontShowOnScreen);
  widget.show();
  QCoreApplication::processEvents();
}

class OnboardingLayoutTest : public ::testing::Test {
 protected:
  // The theme is shared by all tests in the process, so an override left behind would change the
  // colours the next one sees.
  void TearDown() override { Theme::shared().setAppearanceOverride(std::nullopt); }

  static QString resource(const QString& name) { return QDir(TestEnvironment::resourcesDir()).filePath(name); }
};

}  // namespace

TEST_F(OnboardingLayoutTest, TheTwoPanelsKeepTheSplitAtAnyWidth) {
  // The left width is rounded and the right panel takes the rest, so no pixel is lost. For 333,
  // 35% is 116.55, giving 117 and 216; for 7 it is 2.45, giving 2 and 5. Zero must give two empty
  // panels.
  for (int width : {960, 1000, 333, 7, 0}) {
    SCOPED_TRACE(width);
    OnboardingTwoPanelLayout layout(new QWidget, new QWidget);
    layOut(layout, {width, 400});
    EXPECT_EQ(layout.left()->geometry(), QRect(0, 0, qRound(width * 0.35), 400));
    EXPECT_EQ(layout.left()->width() + layout.right()->width(), width);
    EXPECT_EQ(layout.right()->x(), layout.left()->width());
  }
  // At the real window width of 960 the left panel gets 336, the width used for the left panels in
  // the tests below.
  OnboardingTwoPanelLayout window(new QWidget, new QWidget);
  layOut(window, {960, 640});
  EXPECT_EQ(window.left()->width(), 336);
  EXPECT_EQ(window.right()->width(), 624);
}

TEST_F(OnboardingLayoutTest, ThePhotoFillsAndDarkensOnlyInTheDarkAppearance) {
  OnboardingBackgroundImage background;
  ASSERT_TRUE(background.showsPhoto());
  layOut(background, {336, 640});
  // The same widget is rendered in both appearances at the same size, so any pixel can be compared
  // with its counterpart.
  Theme::shared().setAppearanceOverride(Appearance::Light);
  const QImage light = rendered(background);
  Theme::shared().setAppearanceOverride(Appearance::Dark);
  const QImage dark = rendered(background);
  // Two points lie near opposite corners and one in the middle. In the dark appearance each colour
  // channel must be 0.55 of the light one, so a red of 200 becomes 110.
  for (QPoint p : {QPoint(5, 5), QPoint(168, 320), QPoint(330, 630)}) {
    SCOPED_TRACE(p.x());
    const QColor l = light.pixelColor(p);
    EXPECT_EQ(l.alpha(), 255);  // filled to the edges
    EXPECT_TRUE(near(dark.pixelColor(p), QColor::fromRgbF(l.redF() * 0.55f, l.greenF() * 0.55f, l.blueF() * 0.55f)))
        << dark.pixelColor(p).name(QColor::HexArgb).toStdString() << " from " << l.name().toStdString();
  }
}

TEST_F(OnboardingLayoutTest, AMissingOrUnreadablePhotoGivesTheFlatPanelColourInBothAppearances) {
  const QString photo = resource(QStringLiteral("background.jpg"));
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable" : "missing");
    // The photo is removed in both rounds. The second round then writes a file that exists but
    // cannot be decoded, and the inner scope closes it before the widget is constructed.
    QFile::remove(photo);
    if (unreadable) {
      QFile file(photo);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("not a jpeg at all");
    }
    OnboardingBackgroundImage background;
    EXPECT_FALSE(background.showsPhoto());
    layOut(background, {100, 100});
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
      Theme::shared().setAppearanceOverride(appearance);
      // The comparison is exact, because a flat colour involves no scaling. The token's colour is
      // used as it is in the dark appearance too, without the darkening applied to the photo.
      EXPECT_EQ(rendered(background).pixelColor(50, 50), Theme::shared().color(ColorToken::onboardingLeftPanel));
    }
  }
}

TEST_F(OnboardingLayoutTest, TheBrandingPanelWithAndWithoutTitleAndLogo) {
  // Collects the label texts in the order findChildren() returns them, so comparing the whole list
  // checks the order as well as the words.
  auto texts = [](const QWidget& panel) {
    QStringList out;
    for (const QLabel* label : panel.findChildren<QLabel*>()) out << label->text();
    return out;
  };
  {
    OnboardingBrandingPanel panel;
    layOut(panel, {336, 640});
    EXPECT_EQ(texts(panel), (QStringList{"Welcome to Zoved", "5\u00D7 faster than typing", "Fully Private",
                                         "Works everywhere"}));
    EXPECT_EQ(panel.findChildren<OnboardingLogoMark*>().size(), 1);
  }
  {
    // Without the title the feature list starts 24 pt under the logo.
    OnboardingBrandingPanel panel(false);
    layOut(panel, {336, 640});
    EXPECT_FALSE(texts(panel).contains("Welcome to Zoved"));
    const auto* logo = panel.findChild<OnboardingLogoMark*>();
    ASSERT_NE(logo, nullptr);
    const auto labels = panel.findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    // The first feature row (28 pt high, its text centred on it).
    const int rowTop = labels.first()->geometry().center().y() - 14;
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge. A
    // difference of 1 is allowed because the centre of a rectangle is rounded to whole pixels.
    EXPECT_NEAR(rowTop - (logo->geometry().bottom() + 1), 24, 1);
  }
  {
    // Without the logo there is no gap where it would be.
    QFile::remove(resource(QStringLiteral("ZovedLogoMark.png")));
    // Both panels are constructed after the logo file has gone, so the only difference left
    // between them is the title.
    OnboardingBrandingPanel withTitle;
    OnboardingBrandingPanel withoutTitle(false);
    layOut(withTitle, {336, 640});
    layOut(withoutTitle, {336, 640});
    EXPECT_TRUE(withTitle.findChildren<OnboardingLogoMark*>().isEmpty());
    EXPECT_EQ(texts(withTitle).size(), 4);
    // Dropping the title must save its own height plus 40 of spacing.
    EXPECT_EQ(withTitle.layout()->sizeHint().height() - withoutTitle.layout()->sizeHint().height(),
              withTitle.findChild<QLabel*>("brandingTitle")->sizeHint().height() + 16 + 24);
  }
}

TEST_F(OnboardingLayoutTest, PrimaryButtonStates) {
  // A button responds only when it is enabled and not loading. Its opacity follows the enabled
  // flag alone, so a loading button keeps its full colour but ignores clicks.
  struct Case {
    bool enabled;
    bool loading;
    bool responds;
    qreal fillOpacity;
  };
  const Case cases[] = {
      {true, false, true, 1.0},
      {false, false, false, 0.4},
      {true, true, false, 1.0},
      {false, true, false, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << ", loading " << c.loading);
    int runs = 0;
    OnboardingPrimaryButton button(QStringLiteral("Continue"), c.enabled, c.loading, std::nullopt, [&] { ++runs; });
    layOut(button, {240, 40});
    // One simulated mouse click and one direct click() call cover both ways in, so a responding
    // button runs its action twice and the others never.
    QTest::mouseClick(&button, Qt::LeftButton);
    button.click();
    EXPECT_EQ(runs, c.responds ? 2 : 0);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    // The fill: the brand amber at full or 0.4 opacity, whether busy or not.
    Theme::shared().setAppearanceOverride(Appearance::Light);
    // The sample is taken close to the left edge at half height, clear of the centred title, so it
    // reads the fill alone.
    const QColor fill = rendered(button).pixelColor(6, 20);
    EXPECT_NEAR(fill.alphaF(), c.fillOpacity, 0.01);
    // Opacity was checked separately, so the colour is rebuilt without its alpha and compared with
    // the brand colour on its own.
    QColor brand = Theme::shared().color(ColorToken::brand);
    EXPECT_TRUE(near(QColor(fill.red(), fill.green(), fill.blue()), brand)) << fill.name().toStdString();
    // The spinner takes room beside the title only while loading.
    OnboardingPrimaryButton idle(QStringLiteral("Continue"), c.enabled, false);
    // The idle button has the same title and enabled state, so any extra width comes from loading.
    EXPECT_EQ(button.sizeHint().width() > idle.sizeHint().width(), c.loading);
  }
}

TEST_F(OnboardingLayoutTest, APressedButtonShowsAt85Percent) {
  OnboardingPrimaryButton button(QStringLiteral("Continue"));
  layOut(button, {240, 40});
  // Press and release are sent separately, so the button can be rendered while it is held down.
  // The release must bring back full opacity.
  QTest::mousePress(&button, Qt::LeftButton);
  ASSERT_TRUE(button.isDown());
  EXPECT_NEAR(rendered(button).pixelColor(6, 20).alphaF(), 0.85, 0.01);
  QTest::mouseRelease(&button, Qt::LeftButton);
  EXPECT_NEAR(rendered(button).pixelColor(6, 20).alphaF(), 1.0, 0.01);
}

TEST_F(OnboardingLayoutTest, APrimaryButtonWithAMaximumWidthIsCentredElseSpansThePanel) {
  QWidget panel;
  auto* column = new QVBoxLayout(&panel);
  column->setContentsMargins(0, 0, 0, 0);
  auto* narrow = new OnboardingPrimaryButton(QStringLiteral("Get Started"), true, false, 200);
  auto* wide = new OnboardingPrimaryButton(QStringLiteral("Continue"));
  // The alignment keeps the narrow button at its maximum of 200 and centres it, at x = (600 - 200)
  // / 2 = 200. The other button is added without an alignment and so fills the column.
  column->addWidget(narrow, 0, Qt::AlignHCenter);
  column->addWidget(wide);
  layOut(panel, {600, 200});
  EXPECT_EQ(narrow->width(), 200);
  EXPECT_EQ(narrow->x(), 200);
  EXPECT_EQ(wide->width(), 600);
}

TEST_F(OnboardingLayoutTest, ProgressBarFillsSegmentsUpToTheCurrentStep) {
  struct Case {
    int step;
    int total;
    int filled;
  };
  // The step counts from zero, so step + 1 segments are filled, limited to the range from 0 to the
  // total. Step 0 fills 1, step 9 fills 10, step 25 still fills 10, and -1 fills none.
  const Case cases[] = {{0, 10, 1}, {1, 10, 2}, {9, 10, 10}, {10, 10, 10}, {25, 10, 10}, {-1, 10, 0}, {3, 0, 0}};
  Theme::shared().setAppearanceOverride(Appearance::Light);
  const QColor brand = Theme::shared().color(ColorToken::brand);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.step << " of " << c.total);
    OnboardingProgressBar bar(c.step, c.total);
    layOut(bar, {200, 3});
    const QImage image = rendered(bar);
    int filled = 0;
    for (int i = 0; i < c.total; ++i) {
      // Sampling the centre of each segment keeps clear of the gaps and of softened edges.
      const QPoint centre = bar.segmentRect(i).center().toPoint();
      filled += near(image.pixelColor(centre), brand) ? 1 : 0;
    }
    EXPECT_EQ(filled, c.filled);
    // With no segments the loop above checks nothing, so the middle row of the 3-pixel bar is
    // scanned to prove that nothing was painted.
    if (c.total == 0) {
      bool blank = true;
      for (int x = 0; x < 200; ++x) blank = blank && image.pixelColor(x, 1).alpha() == 0;
      EXPECT_TRUE(blank);
    }
  }
  // Ten segments in 200 pt share what the nine 6 pt gaps leave.
  OnboardingProgressBar bar(0, 10);
  layOut(bar, {200, 3});
  // The width is (200 - 9 × 6) / 10 = 14.6. The last segment starts at 9 × 20.6 = 185.4 and ends
  // exactly at 200.
  EXPECT_DOUBLE_EQ(bar.segmentRect(0).width(), 14.6);
  EXPECT_DOUBLE_EQ(bar.segmentRect(9).right(), 200);
  EXPECT_EQ(bar.height(), 3);
}

namespace {

// The host owns the layout and the items, so the raw pointers stay valid as long as the fixture
// does. The host is declared first because the layout is constructed with it as parent.
struct FlowFixture {
  QWidget host;
  FlowLayout* flow;
  std::vector<QWidget*> items;

  FlowFixture(qreal spacing, qreal lineSpacing, std::initializer_list<QSize> sizes)
      : flow(new FlowLayout(spacing, lineSpacing, &host)) {
    for (QSize size : sizes) {
      auto* item = new QWidget(&host);
      item->setFixedSize(size);
      flow->addWidget(item);
      items.push_back(item);
    }
  }
};

}  // namespace

TEST_F(OnboardingLayoutTest, FlowLayoutMeasures) {
  struct Case {
    const char* name;
    std::initializer_list<QSize> items;
    // Without a value there is no limit, and all items go on one row.
    std::optional<qreal> width;
    QSizeF expected;
  };
  // Two items of 100 with a gap of 16 make 216, which still fits a limit of 216, so only the third
  // wraps and the height is 20 + 8 + 20 = 48. An item wider than the limit gets a row of its own,
  // and the reported width is held to the limit: 200, not 300.
  const Case cases[] = {
      {"no items", {}, 300, {0, 0}},
      {"no width: one row", {{50, 20}, {70, 30}, {40, 10}}, std::nullopt, {50 + 16 + 70 + 16 + 40, 30}},
      {"exact fit, then a new row", {{100, 20}, {100, 20}, {100, 20}}, 216, {216, 20 + 8 + 20}},
      {"one item wider than the limit", {{300, 20}}, 200, {200, 20}},
      {"an oversized item after another", {{50, 20}, {300, 30}}, 200, {200, 20 + 8 + 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowFixture fixture(16, 8, c.items);
    EXPECT_EQ(fixture.flow->sizeThatFits(c.width), c.expected);
  }
}

TEST_F(OnboardingLayoutTest, FlowLayoutPlacesRowsLeftAlignedAndTopAligned) {
  FlowFixture fixture(16, 8, {{100, 20}, {100, 40}, {100, 20}, {300, 10}, {30, 10}});
  // The origin is not zero, to show that rows are placed relative to the rectangle. The second row
  // starts at 5 + 40 + 8 = 53, the third at 53 + 20 + 8 = 81 and the last at 81 + 10 + 8 = 99. The
  // spare height stays empty below them.
  fixture.flow->setGeometry(QRect(10, 5, 216, 500));
  const std::vector<QRect> expected = {
      {10, 5, 100, 20},   {126, 5, 100, 40},  // the first row fills the width exactly
      {10, 53, 100, 20},                      // below the taller item plus the line spacing
      {10, 81, 300, 10},                      // alone on its row, running past the width
      {10, 99, 30, 10},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(fixture.items[i]->geometry(), expected[i]) << i;
  }
  // The last row ends at 109. The height does not include the origin's 5, leaving 104.
  EXPECT_EQ(fixture.flow->heightForWidth(216), 109 - 5);
}

TEST_F(OnboardingLayoutTest, StepsPanelCardsChipsAndWrapping) {
  const QString longText = QStringLiteral(
      "A step whose explanation runs on for much longer than one line of the narrow left panel can hold at once.");
  std::vector<OnboardingStep> steps = {
      {0, "keyboard", QStringLiteral("Hold the key"), QStringLiteral("Press and hold."), QStringLiteral("Right Ctrl")},
      {1, "mic.fill", QStringLiteral("Speak"), longText, std::nullopt},
      {2, "text.badge.checkmark", QStringLiteral("Release"), QStringLiteral("Done."), QStringLiteral("Fn")},
  };
  // The footer is the long text twice over, so it needs more than two lines at this width.
  OnboardingStepsPanel panel(QStringLiteral("Try it"), QStringLiteral("Three steps"), steps, longText + longText);
  layOut(panel, {336, 640});

  const auto cards = panel.findChildren<QWidget*>("stepCard");
  ASSERT_EQ(cards.size(), 3);
  // No chip and no empty frame for the step without one; every card keeps the full width.
  EXPECT_EQ(cards[0]->findChildren<QWidget*>("stepKeyChip").size(), 1);
  EXPECT_TRUE(cards[1]->findChildren<QWidget*>("stepKeyChip").isEmpty());
  // Each card is the panel width less a margin of 24 on both sides, 288 in all, whether or not it
  // has a chip.
  for (QWidget* card : cards) EXPECT_EQ(card->width(), 336 - 2 * 24);

  // Long texts wrap instead of being cut: each label is as tall as its text needs.
  for (const QLabel* label : panel.findChildren<QLabel*>()) {
    if (!label->wordWrap()) continue;
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  }
  const auto* footer = panel.findChild<QLabel*>("stepsFooter");
  ASSERT_NE(footer, nullptr);
  // More than two line heights proves that the footer really wrapped, which the loop above alone
  // would not show.
  EXPECT_GT(footer->height(), 2 * footer->fontMetrics().height());
  EXPECT_EQ(footer->geometry().bottom() + 1, 640 - 24);  // pushed to the foot
}

TEST_F(OnboardingLayoutTest, AnEmptyStepsPanelKeepsHeaderAndFooter) {
  OnboardingStepsPanel panel(QStringLiteral("Try it"), QStringLiteral("Nothing to do"), {}, QStringLiteral("Private."));
  layOut(panel, {336, 640});
  EXPECT_TRUE(panel.findChildren<QWidget*>("stepCard").isEmpty());
  const auto* footer = panel.findChild<QLabel*>("stepsFooter");
  ASSERT_NE(footer, nullptr);
  EXPECT_EQ(footer->geometry().bottom() + 1, 640 - 24);
  // Only the title, the subtitle and the footer remain, so no label is left behind by the absent
  // steps.
  EXPECT_EQ(panel.findChildren<QLabel*>().size(), 3);
}
