/*
 * Tests the transcript pane of a meeting's page: correcting misheard words in place, the toolbar,
 * the rows and the way in from the dashboard. Most tests store an item, prepare a page model with
 * a transcript, load its corrections and then show the pane in a real window, since clicks, focus
 * and text positions need a layout. An edit starts in a bubble, passes through the page model to
 * the database and returns as a reload that redraws the bubbles. That reload is asynchronous, so a
 * spy is set up before the action that causes it. One test drives a bubble alone through host
 * callbacks.
 */
#include "meetings/config/meet_config_store.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "tests/support/coro.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/ui/meet_page_transcript_support.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/dashboard/sidebar_view.h"
#include "ui/kit/nav_item.h"
#include "ui/meetings/detail/meet_item_detail_header.h"
#include "ui/meetings/detail/meet_item_detail_view.h"
#include "ui/meetings/meet_item_row.h"
#include "ui/meetings/meetings_tab_view.h"
#include "ui/kit/anchored_popover.h"
#include "ui/kit/controls.h"
#include "ui/meetings/detail/meet_bubble_text_view.h"
#include "ui/meetings/detail/meet_corrections_list.h"
#include "ui/meetings/detail/meet_transcript_column.h"
#include "ui/meetings/detail/meet_transcript_pane.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QToolTip>

#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

// The pane in a scrolling window, as the page shows it.
struct ShownTranscript {
  // Keeps using the model it is given, so it is declared after the page in each test and destroyed
  // before it.
  explicit ShownTranscript(MeetItemPageModel& model, QSize size = {820, 640}) {
    window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    pane = new MeetTranscriptPane(model);
    column->addWidget(pane);
    window->resize(size);
    window->show();
    window->activateWindow();
    processEvents();
  }

  // Returns the rows that exist as widgets at this moment, which in a long transcript are those
  // near the view. There is no column unless the pane shows a document, and then the list is
  // empty.
  std::vector<MeetTranscriptRow*> rows() const {
    std::vector<MeetTranscriptRow*> out;
    if (!pane->column()) return out;
    for (const auto& [index, row] : pane->column()->builtRows()) out.push_back(static_cast<MeetTranscriptRow*>(row));
    return out;
  }
  // Null means that the line has no widget now, which the scrolling test uses to tell that a row
  // is gone. Line ids count from 1, as transcriptOf numbers them.
  MeetTranscriptRow* row(qint64 lineID) const {
    for (MeetTranscriptRow* row : rows()) {
      if (row->lineID() == lineID) return row;
    }
    return nullptr;
  }

  std::unique_ptr<QWidget> window;
  // Owned by the window through its layout.
  MeetTranscriptPane* pane = nullptr;
};

// Where the `n`th occurrence of `word` is drawn in the bubble's viewport.
QPoint pointOf(MeetBubbleTextView* bubble, const QString& word, int n = 0) {
  qsizetype at = -1;
  for (int i = 0; i <= n; ++i) at = bubble->shownText().indexOf(word, at + 1);
  EXPECT_GE(at, 0) << word.toStdString();
  const QList<QRectF> rects = bubble->rangeRects(at, word.size());
  EXPECT_FALSE(rects.isEmpty());
  return rects.isEmpty() ? QPoint() : rects.first().center().toPoint();
}

// Events are processed afterwards so that the edit field is placed and focused before the caller
// looks at it.
void doubleClick(MeetBubbleTextView* bubble, const QPoint& at) {
  QTest::mouseDClick(bubble->viewport(), Qt::LeftButton, {}, at);
  processEvents();
}

// Our playback streams as the sound server lists them.
int transcriptOwnSinkInputs() {
  const auto inputs = PulseTest::pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
  return inputs ? int(inputs->count(QStringLiteral("application.process.id = \"%1\"").arg(getpid()))) : -1;
}

class MeetPageTranscriptTest : public ::testing::Test {
 protected:
  void SetUp() override { useConfig(R"({"corrections":{"enabled":true,"maxWords":3,"maxChars":20}})"); }

  void useConfig(const QByteArray& document) {
    useMeetConfig(service_, document);
    // The configuration reaches the store asynchronously, and a page made too early would not yet
    // allow corrections.
    ASSERT_TRUE(waitUntil([] { return MeetConfigStore::shared().current().corrections.maxWords > 0; }));
  }

  // The misheard word occurs once in each of the three lines, capitalised in the second, so a
  // count of 3 also shows that case is ignored.
  static MeetTranscript tehTranscript() {
    return transcriptOf({{"SPEAKER_00", QStringLiteral("I think teh plan is fine")},
                         {"SPEAKER_01", QStringLiteral("Teh budget is the speaker's call")},
                         {"SPEAKER_00", QStringLiteral("We agreed on teh dates")}});
  }

  TestService service_;
};

}  // namespace

TEST_F(MeetPageTranscriptTest, DoubleClickingAMisheardWordCorrectsItEverywhere) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  auto page = pageOn(item, tehTranscript());
  // Loaded before the pane is shown, so that the first reload cannot be confused with the one that
  // follows the edit.
  reloadAndWait(*page);
  ShownTranscript shown(*page);
  ASSERT_EQ(shown.pane->content(), MeetTranscriptPane::Content::document);
  MeetTranscriptRow* first = shown.row(1);
  ASSERT_TRUE(first);

  doubleClick(first->bubble(), pointOf(first->bubble(), QStringLiteral("teh")));
  QLineEdit* field = first->bubble()->field();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), QStringLiteral("teh"));
  EXPECT_EQ(field->selectedText(), QStringLiteral("teh"));
  EXPECT_TRUE(field->hasFocus());
  // Over the word, 6 px to spare on its left.
  const QRectF word = first->bubble()->rangeRects(8, 3).first();
  const QPoint wordInHost = first->bubble()->viewport()->mapTo(field->parentWidget(), word.topLeft().toPoint());
  // One pixel of tolerance allows for rounding the fractional text rectangle.
  EXPECT_NEAR(field->x(), wordInHost.x() - 6, 1);
  EXPECT_NEAR(field->y(), wordInHost.y() - 2, 1);
  EXPECT_TRUE(first->hint()->isVisible());
  // The count is taken over the whole meeting and not just over the bubble being edited.
  EXPECT_EQ(first->hint()->text(), QStringLiteral("Return fixes all 3 in this meeting \u00B7 Esc cancels"));

  // Set up before Return, so that the reload cannot slip by unseen.
  QSignalSpy reloaded(page.get(), &MeetItemPageModel::correctionsReloaded);
  // The old word is selected, so typing replaces it.
  QTest::keyClicks(field, QStringLiteral("the"));
  QTest::keyClick(field, Qt::Key_Return);
  // The field closes and the focus goes back to the bubble at once, without waiting for the
  // database.
  EXPECT_FALSE(first->bubble()->field());
  EXPECT_TRUE(first->bubble()->hasFocus());
  ASSERT_TRUE(waitForReload(reloaded));
  processEvents();
  EXPECT_FALSE(first->hint()->isVisible());
  // Three places changed, but they share one correction.
  ASSERT_EQ(page->corrections().size(), 1);
  EXPECT_EQ(page->corrections()[0].replacement, QStringLiteral("the"));

  // Every bubble shows the replacement, underlined with dots.
  for (const auto& [id, text] : std::vector<std::pair<qint64, QString>>{
           {1, QStringLiteral("I think the plan is fine")},
           {2, QStringLiteral("the budget is the speaker's call")},
           {3, QStringLiteral("We agreed on the dates")}}) {
    MeetBubbleTextView* bubble = shown.row(id)->bubble();
    EXPECT_EQ(bubble->shownText(), text);
    ASSERT_EQ(bubble->marks().size(), 1);
    QTextCursor cursor(bubble->document());
    // A cursor reports the format of the character before it, so one past the start of the mark
    // reads its first character. This also holds for the second line, where the mark starts at 0
    // and the cursor stands at 1.
    cursor.setPosition(static_cast<int>(bubble->marks()[0].location) + 1);
    EXPECT_EQ(cursor.charFormat().underlineStyle(), QTextCharFormat::DotLine);
  }

  // Hovering the corrected word tells what was heard.
  MeetBubbleTextView* third = shown.row(3)->bubble();
  const QPoint over = pointOf(third, QStringLiteral("the"));
  // The help event is sent by hand, as no real pointer rests on the word. It needs the position
  // both in the viewport and on the screen.
  QHelpEvent help(QEvent::ToolTip, over, third->viewport()->mapToGlobal(over));
  QCoreApplication::sendEvent(third->viewport(), &help);
  EXPECT_TRUE(waitUntil([] { return QToolTip::isVisible(); }, std::chrono::seconds(2)));
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Heard as \u201Cteh\u201D \u00B7 corrected in 3 places"));
  // Beside the mark, no tip.
  EXPECT_EQ(third->toolTipText(pointOf(third, QStringLiteral("dates"))), QString());
  // Hidden explicitly so that the tip does not stay up during the steps that follow.
  QToolTip::hideText();

  // A word inside the corrected stretch edits the text as first heard.
  doubleClick(third, over);
  ASSERT_TRUE(third->field());
  // The field offers the text as shown, while the pending correction remembers what was heard. A
  // new replacement therefore applies to "teh" again and not to the corrected "the".
  EXPECT_EQ(third->field()->text(), QStringLiteral("the"));
  EXPECT_EQ(page->pendingCorrection()->heard, QStringLiteral("teh"));
  QTest::keyClick(third->field(), Qt::Key_Escape);
  EXPECT_FALSE(third->field());
  // Cancelling clears the pending correction in the page as well as the field in the bubble.
  EXPECT_FALSE(page->pendingCorrection());
}

TEST_F(MeetPageTranscriptTest, WhatADoubleClickOrReturnOffersToEdit) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  // Written straight to the database, so the page learns of it through the reload below. The heard
  // text has two words, which makes a corrected stretch longer than the word that is clicked.
  ASSERT_TRUE(finished(MeetingDatabase::shared().setWordCorrection(item.id, QStringLiteral("new work"),
                                                                  QStringLiteral("New York"))).has_value());
  // A null speaker leaves the line without one, which does not affect what can be edited.
  auto page = pageOn(item, transcriptOf({{nullptr, QStringLiteral("The speaker's notes on new work -- and SPEAKER\u2019S too")}}));
  reloadAndWait(*page);
  ShownTranscript shown(*page);
  MeetBubbleTextView* bubble = shown.row(1)->bubble();
  ASSERT_EQ(bubble->shownText(), QStringLiteral("The speaker's notes on New York -- and SPEAKER\u2019S too"));

  // A possessive loses its ending, either apostrophe.
  doubleClick(bubble, pointOf(bubble, QStringLiteral("speaker")));
  ASSERT_TRUE(bubble->field());
  EXPECT_EQ(bubble->field()->text(), QStringLiteral("speaker"));
  // Both possessives count, "speaker's" and the capitals with the curly apostrophe, so the two
  // places differ in case and in ending.
  EXPECT_EQ(page->pendingCorrection()->places, 2);
  QTest::keyClick(bubble->field(), Qt::Key_Escape);
  // The range covers the 7 letters of the word and stops before the apostrophe.
  EXPECT_EQ(bubble->wordRange(pointOf(bubble, QStringLiteral("SPEAKER"))),
            (std::pair<qsizetype, qsizetype>{bubble->shownText().indexOf(QStringLiteral("SPEAKER")), 7}));

  // Any word of a corrected stretch offers the stretch whole.
  doubleClick(bubble, pointOf(bubble, QStringLiteral("York")));
  ASSERT_TRUE(bubble->field());
  EXPECT_EQ(bubble->field()->text(), QStringLiteral("New York"));
  // Clicking the second word still finds the whole heard phrase, so the correction is replaced as
  // a unit.
  EXPECT_EQ(page->pendingCorrection()->heard, QStringLiteral("new work"));
  QTest::keyClick(bubble->field(), Qt::Key_Escape);

  // Punctuation is never offered; the ordinary selection stays.
  doubleClick(bubble, pointOf(bubble, QStringLiteral("--")) );
  EXPECT_FALSE(bubble->field());
  // The same rule asked of the bubble directly: a run of dashes has no word range, so there is
  // nothing to open a field over.
  EXPECT_FALSE(bubble->wordRange(pointOf(bubble, QStringLiteral("--"))));
  // Past the end of the line hits nothing.
  EXPECT_FALSE(bubble->characterIndex(QPointF(bubble->width() - 1, 2)));

  // Return over a selection of plain words edits exactly that selection;
  // Enter on the keypad too.
  QTextCursor cursor(bubble->document());
  // "notes on" is 8 characters long and ends just before the space in front of the corrected
  // stretch, so the selection touches plain text alone.
  const int notes = static_cast<int>(bubble->shownText().indexOf(QStringLiteral("notes on")));
  cursor.setPosition(notes);
  cursor.setPosition(notes + 8, QTextCursor::KeepAnchor);
  bubble->setTextCursor(cursor);
  bubble->setFocus();
  // The keypad sends a different key code from Return, so it is tried separately.
  QTest::keyClick(bubble, Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(bubble->field());
  EXPECT_EQ(bubble->field()->text(), QStringLiteral("notes on"));
  QTest::keyClick(bubble->field(), Qt::Key_Escape);
}

TEST_F(MeetPageTranscriptTest, RefusalsSoundAndStoreNothing) {
  // The refusal is observed as a playback stream on the sound server, so without a server there is
  // nothing to check.
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  // A generated tone is written into the test's resources under the name of the error sound, so
  // that there is something to play.
  ASSERT_TRUE(PulseTest::writeToneWav(TestEnvironment::resourcesDir() + QStringLiteral("/sound_error.wav"), 2, 440, 0.1));
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  ASSERT_TRUE(finished(MeetingDatabase::shared().setWordCorrection(item.id, QStringLiteral("teh"), QStringLiteral("the"))).has_value());
  auto page = pageOn(item, tehTranscript());
  reloadAndWait(*page);
  ShownTranscript shown(*page);
  MeetBubbleTextView* bubble = shown.row(1)->bubble();
  ASSERT_EQ(bubble->shownText(), QStringLiteral("I think the plan is fine"));
  // Starting from silence, one stream later on means one refusal sound.
  ASSERT_EQ(transcriptOwnSinkInputs(), 0);

  // A selection from the mark into plain text: the error sound, no field.
  QTextCursor cursor(bubble->document());
  cursor.setPosition(9);
  cursor.setPosition(16, QTextCursor::KeepAnchor);
  bubble->setTextCursor(cursor);
  bubble->setFocus();
  QTest::keyClick(bubble, Qt::Key_Return);
  EXPECT_FALSE(bubble->field());
  EXPECT_TRUE(waitUntil([] { return transcriptOwnSinkInputs() == 1; }, std::chrono::seconds(2)));
  // Lets the sound run out, so that the next refusal is again counted from zero. The result of the
  // wait is not checked.
  waitUntil([] { return transcriptOwnSinkInputs() == 0; }, std::chrono::seconds(5));

  // A replacement over the word limit sounds and keeps nothing; a pasted
  // line break is dropped silently. Either way the field closes.
  QSignalSpy reloaded(page.get(), &MeetItemPageModel::correctionsReloaded);
  doubleClick(bubble, pointOf(bubble, QStringLiteral("plan")));
  ASSERT_TRUE(bubble->field());
  // Four words break the limit of three, while the 18 characters stay within the limit of 20, so
  // the word limit alone is what refuses this.
  bubble->field()->setText(QStringLiteral("one two three four"));
  QTest::keyClick(bubble->field(), Qt::Key_Return);
  EXPECT_FALSE(bubble->field());
  EXPECT_TRUE(waitUntil([] { return transcriptOwnSinkInputs() == 1; }, std::chrono::seconds(2)));
  waitUntil([] { return transcriptOwnSinkInputs() == 0; }, std::chrono::seconds(5));

  doubleClick(bubble, pointOf(bubble, QStringLiteral("plan")));
  ASSERT_TRUE(bubble->field());
  // Handed to the page directly and not typed, because the field holds a single line. The field
  // knows nothing of this commit, so Escape closes it afterwards.
  page->commitCorrection(QStringLiteral("two\nlines"));
  QTest::keyClick(bubble->field(), Qt::Key_Escape);
  processEvents();
  EXPECT_EQ(transcriptOwnSinkInputs(), 0);
  // No reload means that neither refused text was written, and the one correction left in the
  // database is the one stored at the start.
  EXPECT_TRUE(reloaded.isEmpty());
  EXPECT_EQ(finished(MeetingDatabase::shared().wordCorrections(item.id)).value().size(), 1);
}

// Runs the bubble without a page: counters in the host callbacks show that each edit begins once
// and ends once, whether by Escape, Return, loss of focus or hiding.
TEST(MeetBubbleTextViewTest, TheFieldClosesOnceWhateverEndsIt) {
  QWidget window;
  window.resize(400, 120);
  auto* frame = new QWidget(&window);
  frame->setGeometry(10, 10, 380, 100);
  auto* bubble = new MeetBubbleTextView(frame);
  bubble->setGeometry(14, 10, 340, 60);
  int begins = 0, ends = 0;
  QStringList commits;
  // The begin callback counts and then answers true, which lets the field open.
  bubble->setHost({.hover = {},
                   .onBegin = [&](const QString&, const std::optional<QString>&) { return ++begins, true; },
                   .onCommit = [&](const QString& text) { commits << text; },
                   .onEnd = [&] { ++ends; }});
  bubble->setCanCorrect(true);
  bubble->show(QStringLiteral("alpha beta gamma"), {});
  // The count is compared before and after, as showing the same text and marks again must not
  // rebuild the document and so disturb a selection or an open field.
  const int rebuilds = bubble->rebuilds();
  bubble->show(QStringLiteral("alpha beta gamma"), {});
  EXPECT_EQ(bubble->rebuilds(), rebuilds);
  // Marks alone are a change; one past the end is drawn without underline.
  bubble->show(QStringLiteral("alpha beta gamma"), {{6, 4, QStringLiteral("beta")}, {14, 9, QStringLiteral("x")}});
  EXPECT_EQ(bubble->rebuilds(), rebuilds + 1);
  QTextCursor dotted(bubble->document());
  // The cursor reads the character before it: position 8 falls inside "beta", which covers 6 to
  // 10.
  dotted.setPosition(8);
  EXPECT_EQ(dotted.charFormat().underlineStyle(), QTextCharFormat::DotLine);
  // The text is 16 characters long and the second mark would run from 14 to 23. It is left without
  // underline altogether, even on the two characters that do exist.
  dotted.setPosition(16);
  EXPECT_EQ(dotted.charFormat().underlineStyle(), QTextCharFormat::NoUnderline);
  bubble->show(QStringLiteral("alpha beta gamma"), {});
  // Short text hugs, long text wraps at the width; no width lays out wide.
  EXPECT_LT(bubble->fittingSize(400).width(), 200);
  // Zero and infinity both stand for no width limit and give the same size as a very wide bubble.
  EXPECT_EQ(bubble->fittingSize(0), bubble->fittingSize(std::numeric_limits<qreal>::infinity()));
  EXPECT_EQ(bubble->fittingSize(0), bubble->fittingSize(10000));
  window.show();
  window.activateWindow();
  processEvents();

  // Opens the field over the same word each time and reports whether it is there, so every way of
  // ending starts from the same state.
  const auto open = [&] {
    QTest::mouseDClick(bubble->viewport(), Qt::LeftButton, {}, pointOf(bubble, QStringLiteral("beta")));
    processEvents();
    return bubble->field() != nullptr;
  };
  ASSERT_TRUE(open());
  QTest::keyClick(bubble->field(), Qt::Key_Escape);
  // Escape ends the edit without handing over any text.
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(commits.isEmpty());

  // Return hands the text over untrimmed, then ends.
  ASSERT_TRUE(open());
  bubble->field()->setText(QStringLiteral(" Beta "));
  QTest::keyClick(bubble->field(), Qt::Key_Return);
  // Trimming is left to the host; the bubble passes on exactly what was typed.
  EXPECT_EQ(commits, QStringList{QStringLiteral(" Beta ")});
  EXPECT_EQ(ends, 2);

  // Another widget taking the focus cancels.
  auto* elsewhere = new QLineEdit(&window);
  elsewhere->move(0, 90);
  // Shown explicitly, because a child added to a window that is already visible stays hidden and
  // could not take the focus.
  elsewhere->show();
  ASSERT_TRUE(open());
  elsewhere->setFocus();
  processEvents();
  EXPECT_FALSE(bubble->field());
  EXPECT_EQ(ends, 3);
  // Still the one commit from Return: losing the focus discards the text.
  EXPECT_EQ(commits.size(), 1);

  // Typing narrows the field below the word it replaces.
  ASSERT_TRUE(open());
  // Measured with "beta" in the field, as the width to compare with once a single letter is left.
  const int wide = bubble->field()->width();
  bubble->field()->setText(QStringLiteral("b"));
  EXPECT_LT(bubble->field()->width(), wide);
  // A triple click, and a double-click while a field is open, open nothing new.
  window.hide();
  // Hiding the window ends the edit too, so no field is left open in a bubble that is out of
  // sight.
  EXPECT_FALSE(bubble->field());
  EXPECT_EQ(ends, 4);
  // Four fields opened and four ended, so no edit was closed twice or left open.
  EXPECT_EQ(begins, 4);
}

TEST_F(MeetPageTranscriptTest, ADoubleClickOnlySelectsWhereCorrectingIsNotAllowed) {
  const MeetItem ready = insert(storedItem(MeetJobKind::meeting, 0));
  // Differs from the first item in its status, which alone must prevent correcting even though the
  // transcript is saved.
  const MeetItem processing = insert(storedItem(MeetJobKind::meeting, 1, MeetItemStatus::processing));
  struct Case {
    const char* name;
    std::unique_ptr<MeetItemPageModel> page;
  };
  std::vector<Case> cases;
  // The last argument marks the transcript as not saved; the other pages use a saved one.
  cases.push_back({"live transcript", pageOn(ready, tehTranscript(), false)});
  cases.push_back({"not ready", pageOn(processing, tehTranscript())});
  cases.push_back({"original view", pageOn(ready, tehTranscript())});
  // The page itself would allow corrections. It is the view of the original that forbids them.
  cases.back().page->setShowsOriginal(true);
  for (Case& c : cases) {
    ShownTranscript shown(*c.page);
    MeetBubbleTextView* bubble = shown.row(1)->bubble();
    doubleClick(bubble, pointOf(bubble, QStringLiteral("plan")));
    EXPECT_FALSE(bubble->field()) << c.name;
    // The double click keeps its ordinary effect and selects the word, so the text can still be
    // copied.
    EXPECT_EQ(bubble->textCursor().selectedText(), QStringLiteral("plan")) << c.name;
    EXPECT_FALSE(c.page->pendingCorrection()) << c.name;
  }
  // Comes after the other cases because the configuration is shared: switched off earlier, it
  // would explain their missing field too.
  useConfig(R"({"corrections":{"enabled":false,"maxWords":3,"maxChars":20}})");
  auto disabled = pageOn(ready, tehTranscript());
  ShownTranscript shown(*disabled);
  MeetBubbleTextView* bubble = shown.row(1)->bubble();
  doubleClick(bubble, pointOf(bubble, QStringLiteral("plan")));
  EXPECT_FALSE(bubble->field());
  EXPECT_EQ(bubble->textCursor().selectedText(), QStringLiteral("plan"));
}

TEST_F(MeetPageTranscriptTest, RowsTakeTheSpeakerColoursRunsAndTimes) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  std::vector<std::pair<const char*, QString>> lines;
  static const char* const speakers[] = {"SPEAKER_00", "SPEAKER_01", "SPEAKER_02", "SPEAKER_03", "SPEAKER_04",
                                         "SPEAKER_05", "SPEAKER_06", "SPEAKER_07", "SPEAKER_08", "SPEAKER_09"};
  for (const char* speaker : speakers) lines.push_back({speaker, QStringLiteral("Hello")});
  lines.push_back({"SPEAKER_09", QStringLiteral("Same run")});
  lines.push_back({nullptr, QStringLiteral("Nobody")});
  MeetTranscript transcript = transcriptOf(lines);
  // Chosen for the time format: 65 seconds gives 01:05, 3725 gives 1:02:05 with an hour in front,
  // and a negative start is shown as 00:00.
  transcript.utterances[1].start = 65;
  transcript.utterances[2].start = 3725;
  transcript.utterances[3].start = -4;
  auto page = pageOn(item, transcript);
  // The window is tall enough for all twelve rows to be built, since rows far from the view would
  // be missing.
  ShownTranscript shown(*page, {820, 2400});
  ASSERT_EQ(shown.rows().size(), 12u);

  const auto palette = meetSpeakerPalette();
  // The row one full palette after the first must exist and have a speaker of its own. With 8
  // colours, for example, that is row 9.
  ASSERT_LT(palette.size(), 9u) << "the palette is longer than this test's speakers";
  EXPECT_EQ(shown.row(1)->bubbleColor(), palette[0].first);
  EXPECT_EQ(shown.row(2)->bubbleColor(), palette[1].first);
  // Past the end of the palette the colours start again.
  EXPECT_EQ(shown.row(1 + qint64(palette.size()))->bubbleColor(), palette[0].first);
  // A line without a speaker takes no colour from the palette.
  EXPECT_FALSE(shown.row(12)->bubbleColor());

  EXPECT_EQ(shown.row(1)->topInset(), 0);
  // A gap separates a new speaker's run from the one above. The first row has nothing above it,
  // and a row that continues a run gets neither gap nor header.
  EXPECT_EQ(shown.row(2)->topInset(), 14);
  EXPECT_EQ(shown.row(11)->topInset(), 0);
  EXPECT_FALSE(shown.row(11)->header());
  // Collects the header's label texts, so that name and time can be checked without relying on
  // their order.
  const auto headerText = [](MeetTranscriptRow* row) {
    QStringList texts;
    for (QLabel* label : row->header()->findChildren<QLabel*>()) texts << label->text();
    return texts;
  };
  EXPECT_TRUE(headerText(shown.row(1)).contains(QStringLiteral("Speaker 1")));
  EXPECT_TRUE(headerText(shown.row(1)).contains(QStringLiteral("00:00")));
  EXPECT_TRUE(headerText(shown.row(2)).contains(QStringLiteral("01:05")));
  EXPECT_TRUE(headerText(shown.row(3)).contains(QStringLiteral("1:02:05")));
  EXPECT_TRUE(headerText(shown.row(4)).contains(QStringLiteral("00:00")));
  EXPECT_EQ(headerText(shown.row(12)), QStringList{QStringLiteral("01:50")});
}

TEST_F(MeetPageTranscriptTest, ThePaneChoosesWhatToShow) {
  MeetItem item = storedItem(MeetJobKind::meeting, 0);
  item.transcript = QStringLiteral("plain words as the service sent them");
  insert(item);
  {
    // Made without a document, so the pane has just the item's plain transcript to show.
    MeetItemPageModel page(item, [] {});
    ShownTranscript shown(page);
    EXPECT_EQ(shown.pane->content(), MeetTranscriptPane::Content::plain);
    EXPECT_EQ(shown.pane->message()->text(), *item.transcript);
    EXPECT_EQ(shown.pane->copyButton()->text(), QStringLiteral("Copy"));
    // A document without lines leaves the plain text.
    page.setTranscriptDocumentForTesting(MeetTranscriptDocument(MeetTranscript{}, true));
    EXPECT_EQ(shown.pane->content(), MeetTranscriptPane::Content::plain);
    // Replaced while the pane is on screen: it has to follow the model and switch from the plain
    // text to rows.
    page.setTranscriptDocumentForTesting(MeetTranscriptDocument(tehTranscript(), true));
    EXPECT_EQ(shown.pane->content(), MeetTranscriptPane::Content::document);
  }
  // Neither a plain transcript nor a document, so the pane falls through to its message.
  MeetItemPageModel bare(insert(storedItem(MeetJobKind::meeting, 1)), [] {});
  ShownTranscript shown(bare);
  EXPECT_EQ(shown.pane->content(), MeetTranscriptPane::Content::none);
  EXPECT_EQ(shown.pane->message()->text(), QStringLiteral("No transcript for this one."));
}

TEST_F(MeetPageTranscriptTest, TheToolbarFollowsTheCorrectionsAndTheOriginalView) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  auto page = pageOn(item, tehTranscript());
  reloadAndWait(*page);
  ShownTranscript shown(*page);
  // Without corrections there is no second version to switch to, so the picker and the button stay
  // hidden.
  EXPECT_FALSE(shown.pane->viewPicker()->isVisible());
  EXPECT_FALSE(shown.pane->correctionsButton()->isVisible());
  EXPECT_EQ(shown.pane->copyButton()->text(), QStringLiteral("Copy"));

  // Stored behind the page's back, so the page shows it only after the explicit reload.
  ASSERT_TRUE(finished(MeetingDatabase::shared().setWordCorrection(item.id, QStringLiteral("teh"), QStringLiteral("the"))).has_value());
  reloadAndWait(*page);
  processEvents();
  EXPECT_TRUE(shown.pane->viewPicker()->isVisible());
  ASSERT_TRUE(shown.pane->correctionsButton()->isVisible());
  // The button counts corrections and not places: one correction changes three lines here.
  EXPECT_TRUE(shown.pane->correctionsButton()->text().startsWith(QStringLiteral("1 correction")));
  EXPECT_FALSE(shown.pane->originalNote()->isVisible());

  // "Original": the note, bubbles as heard, the copy of the original.
  QTest::mouseClick(shown.pane->viewPicker(), Qt::LeftButton, {},
                    shown.pane->viewPicker()->segmentRect(1).center().toPoint());
  // The click above lands on the second segment, as segments count from 0.
  processEvents();
  EXPECT_TRUE(page->showsOriginal());
  EXPECT_TRUE(shown.pane->originalNote()->isVisible());
  EXPECT_EQ(shown.pane->originalNote()->text(),
            QStringLiteral("Showing the transcript exactly as it was heard, before your 1 correction. It can't be edited."));
  // The corrections cannot be managed while the original is shown, so their button goes and the
  // copy button changes to match.
  EXPECT_FALSE(shown.pane->correctionsButton()->isVisible());
  EXPECT_EQ(shown.pane->copyButton()->text(), QStringLiteral("Copy original"));
  EXPECT_EQ(shown.row(1)->bubble()->shownText(), QStringLiteral("I think teh plan is fine"));
  // With the original text the marks go too, as their offsets belong to the corrected text.
  EXPECT_TRUE(shown.row(1)->bubble()->marks().isEmpty());

  // Back, then the list: "Revert all" closes it and returns to no corrections.
  page->setShowsOriginal(false);
  processEvents();
  QTest::mouseClick(shown.pane->correctionsButton(), Qt::LeftButton);
  processEvents();
  ASSERT_TRUE(shown.pane->correctionsPopover());
  // Whether the list is open is kept in the page, so the page can also close it, as reverting does
  // below.
  EXPECT_TRUE(page->showsCorrectionsList());
  auto* list = qobject_cast<MeetCorrectionsList*>(shown.pane->correctionsPopover()->content());
  ASSERT_TRUE(list);
  QAbstractButton* revertAll = nullptr;
  // Found by its text, because the list is searched here for plain buttons.
  for (QAbstractButton* button : list->findChildren<QAbstractButton*>()) {
    if (button->text() == QStringLiteral("Revert all")) revertAll = button;
  }
  ASSERT_TRUE(revertAll);
  // The spy comes before the click, since the click starts the reload that is waited for.
  QSignalSpy reloaded(page.get(), &MeetItemPageModel::correctionsReloaded);
  QTest::mouseClick(revertAll, Qt::LeftButton);
  // The page marks the list as closed at once, while the popover and the toolbar are checked after
  // the reload.
  EXPECT_FALSE(page->showsCorrectionsList());
  ASSERT_TRUE(waitForReload(reloaded));
  processEvents();
  EXPECT_FALSE(shown.pane->correctionsPopover());
  EXPECT_FALSE(shown.pane->viewPicker()->isVisible());
  EXPECT_FALSE(shown.pane->correctionsButton()->isVisible());
  EXPECT_EQ(shown.row(1)->bubble()->shownText(), QStringLiteral("I think teh plan is fine"));
}

TEST_F(MeetPageTranscriptTest, ALongMeetingBuildsOnlyTheRowsNearTheView) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  std::vector<std::pair<const char*, QString>> lines;
  // Far more lines than fit in a window, with speakers changing along the way so that headers and
  // gaps occur throughout.
  for (int i = 0; i < 5000; ++i) {
    lines.push_back({i % 3 == 0 ? "SPEAKER_00" : "SPEAKER_01",
                     QStringLiteral("Utterance number %1 says a few words about the plan.").arg(i)});
  }
  // Started before the pane is shown, because the line looked for below is logged on showing.
  LogCapture log;
  auto page = pageOn(item, transcriptOf(lines));
  ShownTranscript shown(*page);
  processEvents();
  const QString text = log.allText();
  const qsizetype at = text.indexOf(QStringLiteral("MEET_TRANSCRIPT_SHOWN"));
  ASSERT_GE(at, 0);
  EXPECT_EQ(text.count(QStringLiteral("MEET_TRANSCRIPT_SHOWN")), 1);
  const QString line = text.mid(at, text.indexOf(u'\n', at) - at);
  EXPECT_TRUE(line.contains(QStringLiteral(" lines=5000 "))) << line.toStdString();
  // Takes the number between "rows_built=" and the next space. A missing or unreadable field
  // converts to 0, which the next check rejects.
  const qsizetype built = line.section(QStringLiteral("rows_built="), 1).section(u' ', 0, 0).toLongLong();
  EXPECT_GT(built, 0);
  EXPECT_LT(built, 100) << line.toStdString();

  // Scrolled to the end, the last rows exist and the first are gone.
  QScrollBar* bar = shown.pane->scrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum());
  processEvents();
  // Set a second time because building the last rows can change the height of the column, and with
  // it the end of the scroll range.
  bar->setValue(bar->maximum());
  processEvents();
  EXPECT_TRUE(shown.row(5000));
  // No widget for the first line any more: rows are dropped as the view moves away, so their
  // number stays small after scrolling too.
  EXPECT_FALSE(shown.row(1));
  EXPECT_LT(shown.rows().size(), 100u);
}

// The whole road as a user takes it: the dashboard's Meetings tab, a
// finished meeting's row, its Transcript pane with the stored transcript
// decoded by the page, a misheard word fixed in place, and back to the list.
TEST_F(MeetPageTranscriptTest, AUserOpensAMeetingFromTheDashboardAndFixesAWord) {
  // Adds the feature switches for the route through the dashboard; the other tests put the pane in
  // a window directly.
  useConfig(R"({"feature":{"enabled":true,"transcriber_enabled":true},)"
            R"("corrections":{"enabled":true,"maxWords":3,"maxChars":20}})");
  MeetItem item = storedItem(MeetJobKind::meeting, 0, MeetItemStatus::ready, QStringLiteral("Budget review"));
  // The summary has the same misheard word, so it can show the correction as well.
  item.summary = QStringLiteral("## Decisions\n- Keep teh plan");
  // Stored in encoded form, so the page has to decode it by itself instead of being handed a
  // prepared document.
  item.transcriptJSON = QString::fromUtf8(tehTranscript().encode().value());
  insert(item);

  NewDashboardWindowController dashboard;
  dashboard.window()->show();
  dashboard.window()->activateWindow();
  // The edit field and the shortcut at the end depend on keyboard focus, which needs an active
  // window.
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dashboard.window(); }));
  QTest::mouseClick(dashboard.shell()->sidebar()->navItem(DashboardTab::meetings), Qt::LeftButton);
  auto* tab = qobject_cast<MeetingsTabView*>(dashboard.shell()->page());
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(waitUntil([&] { return tab->rows().size() == 1; }));
  QTest::mouseClick(tab->rows()[0]->openButton(), Qt::LeftButton);
  MeetItemDetailView* page = nullptr;
  // The detail page appears some time after the click, so the condition also stores the pointer
  // once it is there.
  ASSERT_TRUE(waitUntil([&] { return (page = qobject_cast<MeetItemDetailView*>(tab->detailPage())) != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return page->isVisible(); }));

  MeetItemDetailHeader::PanePicker* picker = page->header()->panePicker();
  QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(1).center().toPoint());
  ASSERT_EQ(page->model().pane(), MeetItemPageModel::Pane::transcript);
  MeetTranscriptPane* pane = page->findChild<MeetTranscriptPane*>();
  ASSERT_NE(pane, nullptr);
  // Both parts are needed: the content says that the document was decoded, and the column holds
  // the rows searched next.
  ASSERT_TRUE(waitUntil([&] { return pane->content() == MeetTranscriptPane::Content::document && pane->column(); }));
  MeetTranscriptRow* first = nullptr;
  // Rows are built with the layout, so the search is repeated until the first line has one.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& [index, row] : pane->column()->builtRows()) {
      auto* built = static_cast<MeetTranscriptRow*>(row);
      if (built->lineID() == 1) first = built;
    }
    return first != nullptr;
  }));

  doubleClick(first->bubble(), pointOf(first->bubble(), QStringLiteral("teh")));
  QLineEdit* field = first->bubble()->field();
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, QStringLiteral("the"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return page->model().corrections().size() == 1; }));
  // Read back through the store and not from the page, which shows that the correction was saved
  // and is not just on display.
  const QList<MeetWordCorrection> stored = runTask(MeetingStore::shared().wordCorrections(item.id));
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored[0].heard, QStringLiteral("teh"));
  EXPECT_EQ(stored[0].replacement, QStringLiteral("the"));
  // The summary reads corrected too; the stored one stays as heard.
  EXPECT_EQ(page->model().correctedSummary(), QStringLiteral("## Decisions\n- Keep the plan"));

  // After the commit the focus must still lie within the page, as the shortcut is sent to
  // whichever widget has it.
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(page->isAncestorOf(focus));
  QTest::keyClick(focus, Qt::Key_BracketLeft, Qt::ControlModifier);
  // Going back clears the open item in the tab's model, and the list still has its one row.
  ASSERT_TRUE(waitUntil([&] { return !tab->model().openItem().has_value(); }));
  EXPECT_EQ(tab->rows().size(), 1);
  dashboard.window()->close();
}
