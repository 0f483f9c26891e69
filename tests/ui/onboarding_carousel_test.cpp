/*
 * Checks how the carousel steps, how its dots select a slide, and how an illustration is loaded,
 * recoloured and drawn. Carousel tests build one hidden with make(), show it, which starts the
 * stepping, and then move a manual clock, so a step at 3500 ms can be told from one at 3499 ms
 * without real waiting. The remaining tests use AnimatedSVGView directly, by load count, by
 * rewritten SVG text or by rendered pixels. Drawings that a test brings itself are written to the
 * resources before a view asks for them.
 */
#include "ui/onboarding/onboarding_carousel.h"

#include "platform/base/bundle.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "ui/kit/labels.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/animated_svg_view.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

QStringList slideNames(const std::vector<CarouselSlide>& slides) {
  QStringList names;
  for (const CarouselSlide& slide : slides) names << slide.svgName;
  return names;
}

// Empty when there is no illustration widget, as with a carousel without slides.
QString shownName(const OnboardingCarousel& carousel) {
  return carousel.illustration() ? carousel.illustration()->svgName() : QString();
}

// Writes `bytes` as `<name>.svg` under the resources' "resources/images".
void writeNestedIllustration(const QString& name, const QByteArray& bytes) {
  const QDir images(QDir(Bundle::main().resourcesDir()).filePath(QStringLiteral("resources/images")));
  // mkpath() also succeeds when the directory exists already, so several tests may write here. The
  // assertions end just this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(QDir().mkpath(images.path()));
  QFile file(images.filePath(name + QStringLiteral(".svg")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The bytes are flushed when `file` is closed on leaving the function, so the caller can load
  // the drawing right afterwards.
  file.write(bytes);
}

// The fills of the document's `text` elements, in order, with their depth
// (the root is 1).
QStringList textFills(const QByteArray& svg) {
  QStringList out;
  QXmlStreamReader reader(svg);
  int depth = 0;
  // atEnd() also becomes true on a parse error, so malformed input ends the loop with the fills
  // found up to there.
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      // Raised before the element is recorded: a text directly under the root gets depth 2, one
      // inside a group gets 3.
      ++depth;
      if (reader.name() == u"text") {
        // A text without a fill still makes an entry, "2:" for example, so positions in the list
        // stay aligned with the document.
        out << QStringLiteral("%1:%2").arg(depth).arg(reader.attributes().value(QStringLiteral("fill")));
      }
    } else if (reader.isEndElement()) {
      --depth;
    }
  }
  return out;
}

// Pixels within a step or two of `colour`.
int pixelsNear(const QImage& image, QRgb colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      // Requiring full opacity leaves out the blended edges of glyphs. The tolerance is 3 per
      // channel, so 0x16 (22) accepts 19 to 25.
      if (qAlpha(p) == 255 && std::abs(qRed(p) - qRed(colour)) <= 3 && std::abs(qGreen(p) - qGreen(colour)) <= 3 &&
          std::abs(qBlue(p) - qBlue(colour)) <= 3) {
        ++count;
      }
    }
  }
  return count;
}

class OnboardingCarouselTest : public ::testing::Test {
 protected:
  // Installed before a carousel exists, so that its interval is measured on this clock from the
  // start.
  void SetUp() override { clock_ = &installManualClock(); }
  // The theme is shared by the whole process; an override left behind would colour the tests that
  // follow.
  void TearDown() override { Theme::shared().setAppearanceOverride(std::nullopt); }

  // Returned hidden: the initial slide is applied on show(), and until then the index stays 0.
  std::unique_ptr<OnboardingCarousel> make(std::vector<CarouselSlide> slides, int initialSlide = 0) {
    auto carousel = std::make_unique<OnboardingCarousel>(
        QStringLiteral("Try push-to-talk"), QStringLiteral("Hold, speak, release."), std::move(slides),
        OnboardingCarousel::defaultAutoPlayInterval, initialSlide);
    carousel->resize(480, 420);
    return carousel;
  }

  // Not owned here; installManualClock() hands out a reference.
  ManualClock* clock_ = nullptr;
};

}  // namespace

TEST_F(OnboardingCarouselTest, EveryBuiltInSlideHasAnAnimatedIllustration) {
  EXPECT_EQ(slideNames(OnboardingSlides::pttSteps()),
            (QStringList{"ptt_step1_menubar", "ptt_step2_editor_hotkey", "ptt_step3_speaking", "ptt_step4_text_appears"}));
  EXPECT_EQ(slideNames(OnboardingSlides::handsfreeSteps()),
            (QStringList{"hf_step1_doubletap_start", "hf_step2_speak_freely", "hf_step3_doubletap_stop"}));
  for (const auto* list : {&OnboardingSlides::pttSteps(), &OnboardingSlides::handsfreeSteps()}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const CarouselSlide& slide = list->at(i);
      SCOPED_TRACE(slide.svgName.toStdString());
      // Ids count from 0 and labels from 1, so the slide at index 0 has id 0 and reads "STEP 1".
      EXPECT_EQ(slide.id, static_cast<int>(i));
      EXPECT_EQ(slide.stepLabel, QStringLiteral("STEP %1").arg(i + 1));
      AnimatedSVGView view(slide.svgName);
      EXPECT_TRUE(view.hasIllustration());
      EXPECT_TRUE(view.isAnimated());
      // Held still it is the same drawing without its animation.
      view.holdStill();
      EXPECT_TRUE(view.hasIllustration());
      EXPECT_FALSE(view.isAnimated());
    }
  }
}

TEST_F(OnboardingCarouselTest, StepsEveryIntervalAndWrapsAround) {
  auto carousel = make(OnboardingSlides::pttSteps());
  carousel->show();
  EXPECT_TRUE(carousel->isAutoPlaying());
  // Starts with the slide on display, so four steps over four slides give five entries, the last
  // one back at 0.
  std::vector<int> seen{carousel->currentIndex()};
  for (int i = 0; i < 4; ++i) {
    // 3499 ms must change nothing and one more must step, which pins the interval to exactly 3500
    // ms in each round.
    clock_->advance(3499ms);
    EXPECT_EQ(carousel->currentIndex(), seen.back()) << "stepped early";
    clock_->advance(1ms);
    seen.push_back(carousel->currentIndex());
    EXPECT_EQ(carousel->pager()->current(), carousel->currentIndex());
    EXPECT_EQ(shownName(*carousel), OnboardingSlides::pttSteps().at(static_cast<std::size_t>(seen.back())).svgName);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 0}));
  // One illustration at a time: the old ones are gone.
  TestEnvironment::processEvents();
  // Replaced views can outlive the step until the event loop runs, hence the turn just before
  // counting.
  EXPECT_EQ(carousel->findChildren<AnimatedSVGView*>().size(), 1);
}

TEST_F(OnboardingCarouselTest, AClickOnADotShowsThatSlideAndRestartsTheInterval) {
  auto carousel = make(OnboardingSlides::pttSteps());
  carousel->show();
  // Puts the click in the middle of an interval. Had the click not restarted it, the next step
  // would come 1500 ms later, well within the 3499 ms checked below.
  clock_->advance(2s);
  OnboardingPagerDots* pager = carousel->pager();
  QTest::mouseClick(pager, Qt::LeftButton, {}, pager->dotRect(2).center().toPoint());
  EXPECT_EQ(carousel->currentIndex(), 2);
  EXPECT_EQ(shownName(*carousel), "ptt_step3_speaking");
  // A full interval after the click, not after the last step.
  clock_->advance(3499ms);
  EXPECT_EQ(carousel->currentIndex(), 2);
  clock_->advance(1ms);
  EXPECT_EQ(carousel->currentIndex(), 3);

  // A click between dots or elsewhere selects nothing.
  const QRectF first = pager->dotRect(0);
  // Three pixels right of the first dot's edge, at the height of its centre.
  QTest::mouseClick(pager, Qt::LeftButton, {}, QPoint(qRound(first.right() + 3), qRound(first.center().y())));
  EXPECT_EQ(carousel->currentIndex(), 3);
}

TEST_F(OnboardingCarouselTest, StartsAtTheInitialSlideOnAppearingAndStandsStillWhileHidden) {
  auto carousel = make(OnboardingSlides::handsfreeSteps(), 2);
  EXPECT_EQ(carousel->currentIndex(), 0);
  EXPECT_FALSE(carousel->isAutoPlaying());
  carousel->show();
  EXPECT_EQ(carousel->currentIndex(), 2);
  EXPECT_EQ(shownName(*carousel), "hf_step3_doubletap_stop");

  // Slide 2 is the last of three, so one interval wraps to 0.
  clock_->advance(3500ms);
  EXPECT_EQ(carousel->currentIndex(), 0);
  carousel->hide();
  EXPECT_FALSE(carousel->isAutoPlaying());
  // More than five intervals; a timer still running would have moved the index.
  clock_->advance(20s);
  EXPECT_EQ(carousel->currentIndex(), 0);

  // Appearing again starts over at the initial slide.
  carousel->show();
  EXPECT_EQ(carousel->currentIndex(), 2);
  EXPECT_TRUE(carousel->isAutoPlaying());
}

TEST_F(OnboardingCarouselTest, OddListsNeitherCrashNorStep) {
  // A start outside the list starts at the first slide.
  auto outside = make(OnboardingSlides::handsfreeSteps(), 7);
  outside->show();
  EXPECT_EQ(outside->currentIndex(), 0);

  // With no slides there is no index to select: even 0 is out of range, and 10 s of clock time
  // must not step either.
  auto empty = make({});
  empty->show();
  EXPECT_FALSE(empty->isAutoPlaying());
  EXPECT_EQ(empty->illustration(), nullptr);
  EXPECT_EQ(empty->pager()->count(), 0);
  empty->selectSlide(0);
  clock_->advance(10s);
  EXPECT_EQ(empty->currentIndex(), 0);
}

TEST_F(OnboardingCarouselTest, AMissingIllustrationLeavesTheAreaEmptyAndTheRestShowing) {
  // The bytes 0xFF and 0xFE cannot occur in UTF-8, so the file exists but its text cannot be
  // decoded.
  const QByteArray notUtf8("<svg xmlns=\"http://www.w3.org/2000/svg\"><text>\xff\xfe</text></svg>");
  ASSERT_NO_FATAL_FAILURE(writeNestedIllustration(QStringLiteral("not_utf8"), notUtf8));
  ASSERT_NO_FATAL_FAILURE(writeNestedIllustration(
      QStringLiteral("nested_only"),
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#f00"/></svg>)"));
  struct Case {
    QString name;
    bool shows;
  };
  const Case cases[] = {{"no_such_illustration", false}, {"not_utf8", false}, {"nested_only", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    auto carousel = make({{0, c.name, "STEP 1", "Heading", "Body"}, {1, "ptt_step3_speaking", "STEP 2", "", ""}});
    carousel->show();
    // The widget is there even when it has nothing to draw; hasIllustration() is what tells the
    // two apart.
    ASSERT_NE(carousel->illustration(), nullptr);
    EXPECT_EQ(carousel->illustration()->hasIllustration(), c.shows);
    EXPECT_TRUE(carousel->titleLabel()->isVisible());
    EXPECT_TRUE(carousel->subtitleLabel()->isVisible());
    EXPECT_EQ(carousel->pager()->count(), 2);
  }
}

TEST_F(OnboardingCarouselTest, TheSameNameAgainDoesNotReload) {
  AnimatedSVGView view(QStringLiteral("ptt_step1_menubar"));
  // The constructor's load counts as the first. The whole test makes three: the first name, the
  // second name, and one lookup for the missing name.
  EXPECT_EQ(view.loadCount(), 1);
  view.setSvgName(QStringLiteral("ptt_step1_menubar"));
  EXPECT_EQ(view.loadCount(), 1);
  view.setSvgName(QStringLiteral("ptt_step2_editor_hotkey"));
  EXPECT_EQ(view.loadCount(), 2);
  EXPECT_EQ(view.loadedSvgName(), "ptt_step2_editor_hotkey");
  // A missing name is recorded too, so asking again does not look again.
  view.setSvgName(QStringLiteral("gone"));
  view.setSvgName(QStringLiteral("gone"));
  EXPECT_EQ(view.loadCount(), 3);
  EXPECT_FALSE(view.hasIllustration());
}

TEST_F(OnboardingCarouselTest, DarkCaptionsTurnLightAndNothingElseChanges) {
  const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">
    <text fill="#161616">a</text>
    <text fill="#999">b</text>
    <text fill="#123456">c</text>
    <text>d</text>
    <g><text fill="#161616">e</text></g>
    <rect fill="#161616" width="10" height="10">
      <animateTransform attributeName="transform" type="translate" values="0 0;10 0" dur="1s"/>
    </rect>
  </svg>)";
  const QStringList light{"2:#161616", "2:#999", "2:#123456", "2:", "3:#161616"};
  EXPECT_EQ(textFills(AnimatedSVGView::themedSvg(svg, Appearance::Light)), light);
  // Two dark fills are swapped, #161616 for #FFFFFF and #999 for #CCC, and only on texts directly
  // under the root. The nested text at depth 3 keeps its #161616, as do other fills and a missing
  // one.
  EXPECT_EQ(textFills(AnimatedSVGView::themedSvg(svg, Appearance::Dark)),
            (QStringList{"2:#FFFFFF", "2:#CCC", "2:#123456", "2:", "3:#161616"}));

  // The last argument asks for a still drawing: the animation elements go, the shapes and captions
  // stay.
  const QByteArray still = AnimatedSVGView::themedSvg(svg, Appearance::Light, false);
  EXPECT_FALSE(still.contains("animateTransform"));
  EXPECT_TRUE(still.contains("<rect"));
  EXPECT_EQ(textFills(still), light);
  // A document that is not well formed gives an empty result, not a half-rewritten one.
  EXPECT_TRUE(AnimatedSVGView::themedSvg("<svg><text>", Appearance::Dark).isEmpty());
}

TEST_F(OnboardingCarouselTest, AnOpenViewRedrawsItsCaptionsOnAnAppearanceChange) {
  ASSERT_NO_FATAL_FAILURE(writeNestedIllustration(
      QStringLiteral("caption"),
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="100"><text x="4" y="90" font-size="90" font-weight="bold" fill="#161616">MM</text></svg>)"));
  Theme::shared().setAppearanceOverride(Appearance::Light);
  AnimatedSVGView view(QStringLiteral("caption"));
  view.resize(240, 100);
  const auto draw = [&] {
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Draws without the window background, so the image stays transparent around the glyphs and
    // the pixel counts see the caption alone.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  };
  const QImage light = draw();
  // The threshold asks for a clearly visible caption without depending on the exact shapes of the
  // installed font.
  EXPECT_GT(pixelsNear(light, qRgb(0x16, 0x16, 0x16)), 200);
  EXPECT_EQ(pixelsNear(light, qRgb(0xFF, 0xFF, 0xFF)), 0);

  // The view is neither rebuilt nor given a new name; it has to react to the theme change on its
  // own.
  Theme::shared().setAppearanceOverride(Appearance::Dark);
  const QImage dark = draw();
  EXPECT_GT(pixelsNear(dark, qRgb(0xFF, 0xFF, 0xFF)), 200);
  EXPECT_EQ(pixelsNear(dark, qRgb(0x16, 0x16, 0x16)), 0);
}
