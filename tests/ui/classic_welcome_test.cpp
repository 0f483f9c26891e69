/*
 * Checks the classic welcome page in three respects: the events it sends, the ways its button can
 * be pressed, and where its parts lie at several window sizes. Positions are compared in the
 * content view's coordinates, because the page sits in a scroll area and may be taller than what
 * is visible. Telemetry is recorded by an object that each test creates before its screen. The
 * logo test depends on order, since it writes an icon file between building two screens.
 */
#include "ui/classic/welcome_screen.h"

#include "tests/support/test_environment.h"
#include "tests/ui/recorded_telemetry.h"
#include "ui/setup/setup_symbol.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The page's rectangle of a child of the content view.
QRect inContent(const WelcomeScreen& screen, QWidget* child) {
  // mapTo() needs the content view to be an ancestor of the child. The result does not change when
  // the page is scrolled.
  return QRect(child->mapTo(screen.contentView(), QPoint(0, 0)), child->size());
}

}  // namespace

TEST(ClassicWelcomeScreen, AnswersTheContractAndSendsOneViewEventPerShowing) {
  RecordedTelemetry telemetry;
  WelcomeScreen screen;
  // The calls go through the base class, as a caller that knows only the onboarding contract would
  // make them.
  OnboardingScreen& contract = screen;
  EXPECT_EQ(contract.screenId(), "welcome");
  EXPECT_EQ(contract.displayName(), "Welcome");
  EXPECT_FALSE(contract.canGoBack());
  EXPECT_TRUE(contract.canProceed());
  EXPECT_EQ(contract.view(), &screen);

  contract.willAppear();
  contract.willDisappear();
  contract.willAppear();
  const auto loaded = telemetry.named("onboarding_view_loaded");
  // Two appearances with a disappearance between them give two events; willDisappear() adds none
  // under this name.
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0], (QVariantMap{{"screen", "welcome"}}));
}

TEST(ClassicWelcomeScreen, GetStartedLogsAndSendsItsEventThenCompletes) {
  RecordedTelemetry telemetry;
  WelcomeScreen screen;
  {
    // Without a completion: the log line and the event, nothing else.
    LogCapture logs;
    // No callback is set yet, so the click must also work with an empty completion.
    screen.getStartedButton()->click();
    EXPECT_TRUE(logs.contains("Get Started clicked"));
    EXPECT_EQ(telemetry.names(), QStringList{"onboarding_welcome_get_started_clicked"});
    EXPECT_TRUE(telemetry.events.back().properties.isEmpty());
  }
  QStringList seenAtCompletion;
  int backs = 0;
  // The names are copied at the moment of completion. Two entries, one per click, mean the second
  // event was already out; completing first would have left one.
  screen.setOnComplete([&] { seenAtCompletion = telemetry.names(); });
  screen.setOnBack([&] { ++backs; });
  screen.getStartedButton()->click();
  EXPECT_EQ(seenAtCompletion.size(), 2) << "the event is sent before the screen completes";
  EXPECT_EQ(backs, 0);
}

TEST(ClassicWelcomeScreen, ReturnInTheWindowPressesGetStarted) {
  WelcomeScreen screen;
  int completions = 0;
  screen.setOnComplete([&] { ++completions; });
  screen.resize(800, 600);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  QApplication::setActiveWindow(&screen);
  // Key shortcuts and default buttons work in the active window, so the key has to wait for
  // activation.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
  QTest::keyClick(&screen, Qt::Key_Return);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return completions == 1; }));
}

TEST(ClassicWelcomeScreen, PageFillsTheVisibleAreaAndKeepsItsPlacesAtAnySize) {
  WelcomeScreen screen;
  EXPECT_EQ(screen.titleLabel()->text(), "Welcome to Zoved");
  EXPECT_EQ(screen.subtitleLabel()->text(), "Private & fast voice dictation for Linux");
  // The three features in order, as one left-aligned block.
  QStringList features;
  // findChildren() follows the object tree and not the screen, so this compares the order in which
  // the labels sit in the tree.
  for (QLabel* label : screen.featuresStackView()->findChildren<QLabel*>()) features << label->text();
  EXPECT_EQ(features, (QStringList{"5x faster than typing", "Fully Private", "Works everywhere"}));

  // The shortest size comes last on purpose: the scroll bar check after the loop relies on the
  // window still being 320 high.
  for (const QSize size : {QSize(900, 1000), QSize(800, 600), QSize(420, 320)}) {
    SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    screen.resize(size);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    QApplication::processEvents();
    const QWidget* viewport = screen.scrollView()->viewport();
    const QRect page = screen.contentView()->rect();
    EXPECT_EQ(page.width(), viewport->width());
    EXPECT_GE(page.height(), viewport->height());

    const QRect button = inContent(screen, screen.getStartedButton());
    EXPECT_EQ(button.width(), 120);
    // right() is the last pixel inside a rectangle. With both sides measured that way the
    // difference is the true margin: on a page 800 wide, 799 - 759 = 40.
    EXPECT_EQ(page.right() - button.right(), 40);
    EXPECT_EQ(page.bottom() - button.bottom(), 30);

    QWidget* logo = screen.logoImageView() ? static_cast<QWidget*>(screen.logoImageView()) : screen.logoSymbolView();
    const QRect logoRect = inContent(screen, logo);
    EXPECT_EQ(logoRect.size(), QSize(80, 80));
    // On a page 600 high the centre should be at 300 - 140 = 160. An 80-pixel logo has no middle
    // pixel, hence the tolerance of one.
    EXPECT_NEAR(logoRect.center().y(), page.height() / 2 - 140, 1);
    // At a height of 320 the centre would be at 20 and the top at -20, so the page has to be
    // taller than the window there.
    EXPECT_GE(logoRect.top(), 0);
    const QRect title = inContent(screen, screen.titleLabel());
    // bottom() is the last row of the logo, so 1 leads to the edge and 20 is the gap: a logo on
    // rows 120 to 199 puts the title at 220.
    EXPECT_EQ(title.top(), logoRect.bottom() + 1 + 20);
    const QRect featuresRect = inContent(screen, screen.featuresStackView());
    EXPECT_NEAR(featuresRect.center().x(), page.center().x(), 1);
    EXPECT_LT(featuresRect.bottom(), button.top()) << "nothing overlaps the button";
    // The rows' icons share one left edge.
    const auto icons = screen.featuresStackView()->findChildren<SetupSymbol*>();
    ASSERT_EQ(icons.size(), 3);
    EXPECT_EQ(icons[0]->x(), icons[1]->x());
    EXPECT_EQ(icons[1]->x(), icons[2]->x());
  }
  // Too short a window scrolls rather than squeezing.
  EXPECT_GT(screen.scrollView()->verticalScrollBar()->maximum(), 0);
}

TEST(ClassicWelcomeScreen, LogoIsTheBundleIconWhenThereElseTheBlueSymbol) {
  {
    WelcomeScreen screen;
    // Exactly one of the two logo views exists, and the other accessor returns null; callers have
    // to check which one they have.
    ASSERT_NE(screen.logoSymbolView(), nullptr);
    EXPECT_EQ(screen.logoImageView(), nullptr);
    EXPECT_EQ(screen.logoSymbolView()->symbol(), SymbolName("waveform.circle.fill"));
    EXPECT_EQ(screen.logoSymbolView()->color(), ColorSpec::ofSystem(SystemColor::Blue));
    EXPECT_EQ(screen.logoSymbolView()->accessibleName(), "Zoved");
  }
  QImage icon(64, 64, QImage::Format_ARGB32);
  icon.fill(Qt::red);
  // The file must be written before the second screen is built, and after the first, which has to
  // find none.
  ASSERT_TRUE(icon.save(QDir(TestEnvironment::resourcesDir()).filePath("icon.png")));
  WelcomeScreen screen;
  EXPECT_EQ(screen.logoSymbolView(), nullptr);
  ASSERT_NE(screen.logoImageView(), nullptr);
  // A pixmap that is not null shows that the file was decoded and not merely found.
  EXPECT_FALSE(screen.logoImageView()->pixmap().isNull());
}
