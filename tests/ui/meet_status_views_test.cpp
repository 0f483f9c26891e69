/*
 * Checks what the summary status widgets show and when they change, by reading their texts, sizes
 * and child widgets and by moving a manual clock. Functions such as `shown`, `clock` and
 * `contentFor` are checked with tables of inputs, while the widgets are built, passed through
 * `statusShown` to get a real layout, and then driven. In the tests about time,
 * `installManualClock` comes before the widget is made, and `advance` then runs the timers that
 * fall due, so the expected figures follow from the time advanced. Growing text is measured in
 * user-visible characters, not in UTF-16 units.
 */
#include "ui/meetings/meet_live_summary_card.h"
#include "ui/meetings/meet_markdown_view.h"
#include "ui/meetings/meet_summary_status_views.h"

#include "core/character_count.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QTest>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace std::chrono_literals;
using LiveEntry = MeetLiveSummaryStore::Entry;

// Comparisons with NaN are false, so a range check written as `x < 0` lets it through; the time
// functions need cases of their own for it.
constexpr double kStatusNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kStatusInf = std::numeric_limits<double>::infinity();

// Shown, sized and laid out as on a page.
template <class W>
std::unique_ptr<W> statusShown(std::unique_ptr<W> widget, int width = 520) {
  // The size is set before showing so that the first layout already has the requested width, on
  // which text wrapping depends. A widget that paints itself may have no layout, hence the null
  // check; `activate` applies a pending layout at once, and the events then deliver what showing
  // queued. The tests make these widgets without a parent, so the returned pointer is the owner
  // and must outlive the use of child widgets.
  widget->resize(width, 200);
  widget->show();
  if (widget->layout()) widget->layout()->activate();
  TestEnvironment::processEvents();
  return widget;
}

// A text of `count` letters with an emoji family (one character of eight
// UTF-16 units) every tenth character.
QString statusEmojiText(int count) {
  const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
  QString text;
  // A character depends on its index alone, so a shorter text is an exact prefix of a longer one;
  // the reveal test needs this to grow 100 characters into 220. Indexes 0 to 8 give `a` to `i`,
  // index 9 the family and index 10 `k`, so the first ten characters take 9 + 8 = 17 UTF-16 units.
  for (int i = 0; i < count; ++i) text += (i % 10 == 9) ? family : QString(QChar(u'a' + i % 26));
  return text;
}

// Ends on a character boundary: not inside a surrogate pair or an emoji
// sequence.
bool statusEndsOnBoundary(const QString& whole, const QString& prefix) {
  // This check also bounds the position used below: a real prefix is no longer than `whole`. The
  // finder counts in UTF-16 units, as `size()` does. It has to run over `whole`, because the end
  // of `prefix` taken alone is a boundary whatever was cut off after it.
  if (!whole.startsWith(prefix)) return false;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole);
  finder.setPosition(static_cast<int>(prefix.size()));
  return finder.isAtBoundary();
}

// The bar grows in proportion up to 0.85 at the expected time, then creeps towards 0.95. So 30 of
// 60 s gives 0.85 * 30 / 60 = 0.425, and 90 s, which is 30 s over, gives 0.85 + 0.1 * (1 -
// e^-0.5), about 0.889. The words change at one and a half times the expected time, that moment
// included: 89 s has the first text, 90 s the second.
TEST(MeetSummaryProgressBarTest, ValueAndStatusFollowTheElapsedTime) {
  struct Case {
    double elapsed;
    double expected;
    bool isRetry;
    bool isFinished;
    double value;
    const char* status;
  };
  const Case cases[] = {
      {30, 60, false, false, 0.425, "Writing the summary…"},
      {60, 60, false, false, 0.85, "Writing the summary…"},
      {89, 60, false, false, 0.85 + 0.1 * (1 - std::exp(-29.0 / 60)), "Writing the summary…"},
      {90, 60, false, false, 0.85 + 0.1 * (1 - std::exp(-0.5)), "Taking a little longer…"},
      {600, 60, false, false, 0.85 + 0.1 * (1 - std::exp(-9.0)), "Taking a little longer…"},
      // A start in the future and a non-number: an empty bar.
      {-5, 60, false, false, 0, "Writing the summary…"},
      {kStatusNaN, 60, false, false, 0, "Writing the summary…"},
      // An expected time of 0 or less counts as one second.
      {0.5, 0, false, false, 0.425, "Writing the summary…"},
      {1.5, -10, false, false, 0.85 + 0.1 * (1 - std::exp(-0.5)), "Taking a little longer…"},
      // A retry keeps its words however slow; finished is full.
      {600, 60, true, false, 0.85 + 0.1 * (1 - std::exp(-9.0)), "Writing the summary again…"},
      {10, 60, true, true, 1.0, "Summary ready"},
  };
  for (const Case& c : cases) {
    const auto shown = MeetSummaryProgressBar::shown(c.elapsed, c.expected, c.isRetry, c.isFinished);
    EXPECT_NEAR(shown.value, c.value, 1e-9) << c.elapsed << " of " << c.expected;
    EXPECT_EQ(shown.status, QString::fromUtf8(c.status)) << c.elapsed << " of " << c.expected;
    // The accessible name does not follow the visible words: it is the same for a slow run and a
    // retry, and changes only on finishing.
    EXPECT_EQ(shown.accessibleName, c.isFinished ? QStringLiteral("Summary ready") : QStringLiteral("Writing the summary"));
  }
  // At ten times the expected time the value is 0.95 - 0.1 * e^-9, about 0.949988: near the limit
  // but under it, so a bar that is still waiting does not look full.
  EXPECT_LT(MeetSummaryProgressBar::shown(600, 60, false, false).value, 0.95);
  EXPECT_GT(MeetSummaryProgressBar::shown(600, 60, false, false).value, 0.9499);
}

TEST(MeetSummaryProgressBarTest, RedrawsOnTheClockUntilFinished) {
  ManualClock& clock = installManualClock();
  auto bar = statusShown(std::make_unique<MeetSummaryProgressBar>(clock.now(), 60, false, false, false));
  EXPECT_EQ(bar->accessibleName(), QStringLiteral("Writing the summary"));
  EXPECT_TRUE(bar->isTicking());
  EXPECT_EQ(clock.activeTimerCount(MeetSummaryProgressBar::redrawInterval(false), true), 1U);
  EXPECT_EQ(MeetSummaryProgressBar::redrawInterval(false), 66ms);

  clock.advance(30s);
  // The value may be that of the latest redraw, up to 66 ms old. That is at most 0.85 * 0.066 /
  // 60, about 0.001, well within the tolerance.
  EXPECT_NEAR(bar->current().value, 0.425, 0.01);
  // 30 s and 59.9 s make 89.9 s, just short of the change at 90 s.
  clock.advance(59'900ms);
  EXPECT_EQ(bar->current().status, QStringLiteral("Writing the summary…"));
  // The first redraw at or after 90 s.
  clock.advance(MeetSummaryProgressBar::redrawInterval(false) + 100ms);
  // The last advance was 66 + 100 = 166 ms and ends at 90.066 s. A whole redraw interval thus lies
  // after 90 s, so at least one redraw falls in it; at exactly 90 s the words could still be those
  // of the redraw before.
  EXPECT_EQ(bar->current().status, QStringLiteral("Taking a little longer…"));

  // Finished: full, "Summary ready", and no more redraws.
  bar->setState(clock.now().addSecs(-90), 60, false, true);
  // The finished flag wins over the times: 90 of 60 s would otherwise give about 0.889 and the
  // slow words.
  EXPECT_EQ(bar->current().value, 1.0);
  EXPECT_EQ(bar->current().status, QStringLiteral("Summary ready"));
  EXPECT_EQ(bar->accessibleName(), QStringLiteral("Summary ready"));
  EXPECT_FALSE(bar->isTicking());
  // Read before `calm` exists, since that widget starts a timer of its own.
  EXPECT_EQ(clock.activeTimerCount(), 0U);

  // Under reduced motion once a second.
  auto calm = statusShown(std::make_unique<MeetSummaryProgressBar>(clock.now(), 60, true, false, true));
  EXPECT_EQ(clock.activeTimerCount(1000ms, true), 1U);
  // Off screen it does not tick.
  calm->hide();
  EXPECT_FALSE(calm->isTicking());
}

TEST(MeetStreamingMarkdownTest, GraphemePrefixesNeverSplitACharacter) {
  // Drops the nine one-unit letters and keeps the tenth character, the family alone.
  const QString family = statusEmojiText(10).mid(9);
  const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
  const QString accented = QStringLiteral("e\u0301");
  struct Case {
    QString text;
    qsizetype count;
    QString prefix;
  };
  // `count` is in user-visible characters. Zero or less gives an empty text, and a count past the
  // end gives the whole text. Two equal flags side by side make the cut find the border between
  // the pairs, and the accented letter is two code units that have to stay together.
  const Case cases[] = {
      {QStringLiteral("abc"), 2, QStringLiteral("ab")},
      {QStringLiteral("abc"), 0, QString()},
      {QStringLiteral("abc"), -1, QString()},
      {QStringLiteral("abc"), 9, QStringLiteral("abc")},
      {QStringLiteral("a") + family + QStringLiteral("b"), 2, QStringLiteral("a") + family},
      {flag + flag, 1, flag},
      {accented + QStringLiteral("x"), 1, accented},
  };
  for (const Case& c : cases) EXPECT_EQ(meetGraphemePrefix(c.text, c.count), c.prefix) << c.text.toStdString();
  EXPECT_EQ(characterCount(family), 1);
}

// The missing characters are spread over twelve steps with integer division: after step n the
// count is start + missing * n / 12. Remainders are made up on the way, and at step 12 the
// division is exact, so the whole text is shown.
TEST(MeetStreamingMarkdownTest, RevealsNewTextInTwelveStepsFromWhatIsShown) {
  ManualClock& clock = installManualClock();
  const QString first = statusEmojiText(100);
  const QString grown = statusEmojiText(220);
  ASSERT_EQ(characterCount(grown), 220);
  auto view = statusShown(std::make_unique<MeetStreamingMarkdown>(first));
  // A new view reveals all of its text.
  clock.advance(MeetStreamingMarkdown::kStep * 12);
  ASSERT_EQ(view->shownCount(), 100);
  EXPECT_FALSE(view->isRevealing());

  view->setText(grown);
  // `setText` reveals nothing by itself; the count moves with the next step. As `grown` begins
  // with `first`, the 100 characters on screen stay.
  EXPECT_EQ(view->shownCount(), 100);
  clock.advance(MeetStreamingMarkdown::kStep);
  EXPECT_EQ(view->shownCount(), 110);
  // Every step shows whole characters, emoji sequences included.
  for (int step = 2; step <= 12; ++step) {
    clock.advance(MeetStreamingMarkdown::kStep);
    EXPECT_EQ(view->shownCount(), 100 + 120 * step / 12);
    const QString shown = view->markdownView()->markdown();
    EXPECT_EQ(characterCount(shown), view->shownCount());
    EXPECT_TRUE(statusEndsOnBoundary(grown, shown)) << step;
  }
  EXPECT_EQ(view->markdownView()->markdown(), grown);
  EXPECT_FALSE(view->isRevealing());
  EXPECT_EQ(clock.activeTimerCount(), 0U);

  // A shorter text starts again from its first character.
  view->setText(QStringLiteral("Fresh start, twenty-four"));
  EXPECT_EQ(view->shownCount(), 0);
  clock.advance(MeetStreamingMarkdown::kStep);
  // The text has 24 characters, so one step shows 24 / 12 = 2.
  EXPECT_EQ(view->shownCount(), 2);

  // A change during a reveal continues from the count reached.
  const QString longer = QStringLiteral("Fresh start, twenty-four") + QString(96, QLatin1Char('z'));
  view->setText(longer);
  EXPECT_EQ(view->shownCount(), 2);
  clock.advance(MeetStreamingMarkdown::kStep);
  // The change starts a new run of twelve steps. Of 120 characters 2 are shown, 118 remain, and
  // 118 / 12 is 9 in integers, so the count is 11. The eleven steps after it end at 120.
  EXPECT_EQ(view->shownCount(), 2 + 118 / 12);
  clock.advance(MeetStreamingMarkdown::kStep * 11);
  EXPECT_EQ(view->shownCount(), 120);
}

TEST(MeetStreamingMarkdownTest, StreamedMarkdownShowsThroughTheMarkdownViewOnly) {
  installManualClock();
  // The HTML tag matters because a QLabel in its default text format guesses rich text from such a
  // tag and would render it.
  auto view = statusShown(std::make_unique<MeetStreamingMarkdown>(QStringLiteral("<img src=\"x\"> **bold**")));
  EXPECT_EQ(view->findChildren<MeetMarkdownView*>().size(), 1);
  // No label of its own shows the text as rich text.
  for (QLabel* label : view->findChildren<QLabel*>()) {
    bool inMarkdownView = false;
    // Climbs from the label itself to the top widget; one markdown view on the way is enough.
    for (QWidget* up = label; up; up = up->parentWidget()) inMarkdownView |= qobject_cast<MeetMarkdownView*>(up) != nullptr;
    EXPECT_TRUE(inMarkdownView);
  }
}

TEST(MeetPartialResultBannerTest, ClockTextsAndTheDetailLine) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Seconds are rounded to the nearest whole before they are split: 59.5 becomes 60 and reads
  // "1:00", while 59.4 reads "0:59". 3725 s is 1 h, 2 min and 5 s; minutes get a leading zero only
  // when hours stand before them. Negative values and NaN read "0:00".
  const Case cases[] = {
      {65, "1:05"},       {130, "2:10"},        {3600, "1:00:00"}, {3725, "1:02:05"},
      {59.5, "1:00"},     {59.4, "0:59"},       {0, "0:00"},       {-3, "0:00"},
      {-0.5, "0:00"},     {kStatusNaN, "0:00"}, {-kStatusInf, "0:00"}, {600, "10:00"},
      {36000, "10:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(MeetPartialResultBanner::clock(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
  // An endless value gives some text rather than a crash.
  EXPECT_FALSE(MeetPartialResultBanner::clock(kStatusInf).isEmpty());

  EXPECT_EQ(MeetPartialResultBanner::detailLine({}), QStringLiteral("Some minutes did not arrive."));
  // The gaps keep the order given, and their third field does not appear in the line.
  EXPECT_EQ(MeetPartialResultBanner::detailLine(
                {{65, 130, QStringLiteral("upload_failed")}, {3600, 3725, QStringLiteral("gap")}}),
            QStringLiteral("Missing: 1:05 to 2:10, 1:00:00 to 1:02:05"));
}

TEST(MeetPartialResultBannerTest, TryAgainResendsTheRecording) {
  int resent = 0;
  auto banner = statusShown(std::make_unique<MeetPartialResultBanner>(
      QList<MeetLiveGap>{{10, 20, QStringLiteral("x")}}, [&] { ++resent; }));
  EXPECT_EQ(banner->titleText()->text(), QStringLiteral("Part of this meeting is missing"));
  EXPECT_EQ(banner->detailText()->text(), QStringLiteral("Missing: 0:10 to 0:20"));
  EXPECT_EQ(banner->resendButton()->text(), QStringLiteral("Try again"));
  EXPECT_EQ(banner->resendButton()->toolTip(), QStringLiteral("Send the whole recording again"));
  // StrongFocus takes focus from Tab as well as from a click, so the button can be reached by
  // keyboard.
  EXPECT_EQ(banner->resendButton()->focusPolicy(), Qt::StrongFocus);
  QTest::mouseClick(banner->resendButton(), Qt::LeftButton);
  EXPECT_EQ(resent, 1);
}

TEST(MeetSummaryMissingCardTest, RetryShowsOnlyWhenPossible) {
  int retried = 0;
  // A callback is passed here too, so the flag alone decides whether the button exists. Callers
  // must expect a null `retryButton()`.
  auto without = statusShown(std::make_unique<MeetSummaryMissingCard>(false, [&] { ++retried; }));
  EXPECT_EQ(without->retryButton(), nullptr);
  EXPECT_EQ(without->findChildren<QAbstractButton*>().size(), 0);
  // The text alone takes the card's width.
  EXPECT_GT(without->messageText()->width(), 400);

  auto with = statusShown(std::make_unique<MeetSummaryMissingCard>(true, [&] { ++retried; }));
  ASSERT_NE(with->retryButton(), nullptr);
  EXPECT_EQ(with->retryButton()->text(), QStringLiteral("Try the summary again"));
  QTest::mouseClick(with->retryButton(), Qt::LeftButton);
  // Both cards share the counter, so 1 is the single click on the second card.
  EXPECT_EQ(retried, 1);
}

TEST(MeetLiveVoiceNoticeTest, ALongNoteWrapsWithTheIconOnItsFirstLine) {
  const QString note = QStringLiteral("Your voice is sent to the service while the meeting runs, so the summary is "
                                      "ready moments after you stop. Nothing is kept once it is written.");
  // At 240 pixels the note cannot fit on one line. The height check below confirms the wrap,
  // without which the icon's place would prove little.
  auto notice = statusShown(std::make_unique<MeetLiveVoiceNotice>(note), 240);
  EXPECT_EQ(notice->accessibleName(), note);
  EXPECT_EQ(notice->noteText()->text(), note);
  const int lineHeight = notice->noteText()->fontMetrics().height();
  EXPECT_GE(notice->noteText()->height(), 2 * lineHeight);
  // The icon stays within the first line.
  const int iconTop = notice->icon()->mapTo(notice.get(), QPoint(0, 0)).y();
  // Both tops are mapped to the notice, since `y()` alone is relative to a widget's own parent.
  // The extra pixel in the check allows for rounding.
  const int textTop = notice->noteText()->mapTo(notice.get(), QPoint(0, 0)).y();
  EXPECT_LE(iconTop + notice->icon()->height(), textTop + lineHeight + 1);
}

TEST(MeetLiveSummaryCardTest, ChoosesItsContentAndWaitingWords) {
  const QDateTime start(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);
  struct Case {
    std::optional<QString> text;
    bool showsOwnProgress;
    MeetLiveSummaryCard::Content content;
  };
  // `QString()` is a null string inside a filled optional, so the choice has to test the optional
  // and not the string. The progress flag counts only when there is no text.
  const Case cases[] = {
      {QStringLiteral("## Notes"), true, MeetLiveSummaryCard::Content::streaming},
      {QStringLiteral("## Notes"), false, MeetLiveSummaryCard::Content::streaming},
      {QString(), true, MeetLiveSummaryCard::Content::streaming},  // an empty text is text
      {std::nullopt, true, MeetLiveSummaryCard::Content::waiting},
      {std::nullopt, false, MeetLiveSummaryCard::Content::placeholder},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeetLiveSummaryCard::contentFor(LiveEntry{c.text, 1, start, false}, c.showsOwnProgress), c.content);
  }
  // The first flag is the retry and the second the slow state; a retry wins over slowness.
  EXPECT_EQ(MeetLiveSummaryCard::waitingText(true, false), QStringLiteral("Writing the summary again…"));
  EXPECT_EQ(MeetLiveSummaryCard::waitingText(true, true), QStringLiteral("Writing the summary again…"));
  EXPECT_EQ(MeetLiveSummaryCard::waitingText(false, false), QStringLiteral("Writing the summary…"));
  EXPECT_EQ(MeetLiveSummaryCard::waitingText(false, true), QStringLiteral("Taking a little longer…"));
  // The threshold itself is already slow, so 0 of 0 s is true. A NaN on either side is not slow.
  EXPECT_TRUE(MeetLiveSummaryCard::isSlow(0, 0));
  EXPECT_FALSE(MeetLiveSummaryCard::isSlow(-3, 0));  // a start in the future
  EXPECT_FALSE(MeetLiveSummaryCard::isSlow(kStatusNaN, 1));
  EXPECT_FALSE(MeetLiveSummaryCard::isSlow(100, kStatusNaN));
}

TEST(MeetLiveSummaryCardTest, TheWaitingRowTurnsSlowAtTheFirstTickPastTheThreshold) {
  ManualClock& clock = installManualClock();
  // Writing began 0.4 s ago; slow after 5 s.
  const QDateTime began = clock.now().addMSecs(-400);
  auto card = statusShown(std::make_unique<MeetLiveSummaryCard>(LiveEntry{std::nullopt, 1, began, false}, 5, 480, true));
  ASSERT_EQ(card->content(), MeetLiveSummaryCard::Content::waiting);
  ASSERT_NE(card->waitingLabel(), nullptr);
  EXPECT_EQ(card->waitingLabel()->text(), QStringLiteral("Writing the summary…"));
  EXPECT_TRUE(card->isTicking());
  clock.advance(4599ms);  // 4.999 s after the start
  EXPECT_EQ(card->waitingLabel()->text(), QStringLiteral("Writing the summary…"));
  // Ticks one second apart counted from the card's creation would come at 4.4 and 5.4 s after the
  // start. The change at exactly 5 s therefore needs a tick timed from the entry's start.
  clock.advance(1ms);  // the tick at 5 s
  EXPECT_EQ(card->waitingLabel()->text(), QStringLiteral("Taking a little longer…"));

  // The first words: the streaming text, no waiting words and no ticking.
  card->setEntry(LiveEntry{QStringLiteral("## Notes\nFirst words"), 1, began, false});
  EXPECT_EQ(card->waitingLabel(), nullptr);
  ASSERT_NE(card->streamingText(), nullptr);
  EXPECT_NE(card->stillWritingRow(), nullptr);
  EXPECT_FALSE(card->isTicking());
  // Long enough for the twelve reveal steps; before them only part of the text is in the markdown
  // view.
  clock.advance(1s);
  EXPECT_EQ(card->streamingText()->markdownView()->markdown(), QStringLiteral("## Notes\nFirst words"));
  // Growing text keeps the same view and what it revealed.
  MeetStreamingMarkdown* streaming = card->streamingText();
  card->setEntry(LiveEntry{QStringLiteral("## Notes\nFirst words and more"), 1, began, false});
  // The view is updated in place. A replaced one would begin again at 0, whereas this one still
  // shows its 20 characters until the next step.
  EXPECT_EQ(card->streamingText(), streaming);
  EXPECT_EQ(streaming->shownCount(), characterCount(QStringLiteral("## Notes\nFirst words")));

  // A new attempt clears the text: the wait counts from the entry's start,
  // long past the threshold.
  card->setEntry(LiveEntry{std::nullopt, 2, began, false});
  // 6 s have passed since `began`: 5 s up to the tick and 1 s of reveal. Timing the wait from this
  // call instead would give the first words again.
  ASSERT_NE(card->waitingLabel(), nullptr);
  EXPECT_EQ(card->waitingLabel()->text(), QStringLiteral("Taking a little longer…"));
  card->setEntry(LiveEntry{std::nullopt, 2, began, true});
  EXPECT_EQ(card->waitingLabel()->text(), QStringLiteral("Writing the summary again…"));
  clock.advance(60s);
  // The wait is now 66 s, far beyond 5 s, and the retry words still hold.
  EXPECT_EQ(card->waitingLabel()->text(), QStringLiteral("Writing the summary again…"));

  // The owner draws progress elsewhere: the placeholder, no indicator.
  card->setShowsOwnProgress(false);
  ASSERT_NE(card->placeholderText(), nullptr);
  EXPECT_EQ(card->placeholderText()->text(), QStringLiteral("The summary appears here as it is written."));
  // No events run between the call and this search, so an indicator merely queued for deletion and
  // still a child would be found.
  EXPECT_TRUE(card->findChildren<MeetActivityIndicator*>().isEmpty());
  EXPECT_FALSE(card->isTicking());
}

TEST(MeetLiveSummaryCardTest, EdgeStartsAndWidths) {
  ManualClock& clock = installManualClock();
  // Slow after 0 s: slow at once. A start in the future: not slow.
  auto eager = statusShown(std::make_unique<MeetLiveSummaryCard>(LiveEntry{std::nullopt, 1, clock.now(), false}, 0, 480, true));
  EXPECT_EQ(eager->waitingLabel()->text(), QStringLiteral("Taking a little longer…"));
  auto future = statusShown(
      std::make_unique<MeetLiveSummaryCard>(LiveEntry{std::nullopt, 1, clock.now().addSecs(30), false}, 0, 480, true));
  // The elapsed time is -30 s, which is below even a threshold of 0.
  EXPECT_EQ(future->waitingLabel()->text(), QStringLiteral("Writing the summary…"));

  // With text and no own progress: only the text, kept to the reading width
  // at the leading edge of a wider card.
  auto wide = statusShown(std::make_unique<MeetLiveSummaryCard>(
                              LiveEntry{QStringLiteral("A paragraph that is long enough to wrap at the reading width of "
                                                   "the card, and then some more words."),
                                    1, clock.now().addSecs(-600), false},
                              5, 300, false),
                          800);
  EXPECT_EQ(wide->stillWritingRow(), nullptr);
  EXPECT_EQ(wide->waitingLabel(), nullptr);
  EXPECT_LE(wide->streamingText()->width(), 300);
  // 20 is the card's left inset. A centred column would start near (800 - 300) / 2 = 250.
  EXPECT_EQ(wide->streamingText()->mapTo(wide.get(), QPoint(0, 0)).x(), 20);

  // The still-writing row is not held to the reading width.
  wide->setShowsOwnProgress(true);
  ASSERT_NE(wide->stillWritingRow(), nullptr);
  // The row was added after the first layout, so its width is known only once the events have run.
  TestEnvironment::processEvents();
  EXPECT_GT(wide->stillWritingRow()->width(), 300);
}

}  // namespace
