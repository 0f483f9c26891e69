/*
 * Opens the meeting detail page in a shown window and drives it with mouse clicks, key presses and
 * accessibility calls, then checks what its header and panes display. Tests put an item in the
 * store, open the page on it through the fixture's helper, act, and read the result from the
 * page's widgets, its model, the clipboard, a written PDF or the log. Stores and the regenerator
 * are shared singletons, so the fixture resets some of that state around a test. Work that
 * finishes later is awaited by polling with a condition, and timed labels are moved on by a manual
 * clock.
 */
#include "ui/meetings/detail/meet_item_detail_view.h"

#include "core/date_texts.h"
#include "core/error_message_catalog.h"
#include "core/notification_names.h"
#include "core/uuid_text.h"
#include "meetings/chat/meet_language_model.h"
#include "meetings/chat/meet_live_summary_store.h"
#include "meetings/chat/meet_summary_regenerator.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "tests/meetings/chat/meet_chat_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "tests/ui/meet_pdf_support.h"
#include "ui/kit/card.h"
#include "ui/kit/labels.h"
#include "ui/kit/rows.h"
#include "ui/meetings/detail/meet_bubble_text_view.h"
#include "ui/meetings/detail/meet_copy_button.h"
#include "ui/meetings/detail/meet_item_detail_header.h"
#include "ui/meetings/detail/meet_item_summary_pane.h"
#include "ui/meetings/detail/meet_transcript_pane.h"
#include "ui/meetings/meet_chat_pane.h"
#include "ui/meetings/meet_item_page.h"
#include "ui/meetings/meet_item_row.h"
#include "ui/meetings/meet_live_summary_card.h"
#include "ui/meetings/meet_markdown_view.h"
#include "ui/meetings/meet_rename_form.h"
#include "ui/meetings/meet_summary_status_views.h"
#include "ui/transcriber/transcriber_tab_view.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;
using Pane = MeetItemPageModel::Pane;

namespace {

// Shared setup for the page tests: a configured service, a cleared live summary store and a
// counter for how often a page asked to go back. Tests change shared stores, so state that could
// leak into the next test belongs in SetUp or TearDown.
class MeetPageViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useMeetConfig(service_, R"({"feature":{"enabled":true,"transcriber_enabled":true},)"
                            R"("chat":{"regenerate_system_prompt":"Rewrite the notes."},)"
                            R"("liveUpload":{"enabled":true,"voiceNoticeText":"Voices go to the service."}})");
    MeetLiveSummaryStore::shared().setEntries({});
    MeetLiveSummaryStore::shared().setTranscripts({});
    // Templates arrive asynchronously, and the rewrite menu tests compare against this list. A
    // fatal failure here makes gtest skip the test body, so no test runs with an empty style list.
    ASSERT_TRUE(waitUntil([] { return !MeetTemplateStore::shared().templates().isEmpty(); }));
  }
  void TearDown() override {
    MeetLiveSummaryStore::shared().setEntries({});
    // The transcriber tab test installs a page factory, which is process-wide state; clearing it
    // here keeps the next test from opening pages through it.
    meetItemPageFactory() = nullptr;
  }

  // Builds the page at a fixed size and waits until its window is active, since focus checks and
  // key presses depend on that. The back callback only counts calls, so the page stays open after
  // going back. The callback captures the fixture, so the page must be destroyed before it; the
  // tests hold it in a local. EXPECT is used because gtest's ASSERT macros need a function
  // returning void.
  std::unique_ptr<MeetItemDetailView> shownPage(const MeetItem& item) {
    auto view = std::make_unique<MeetItemDetailView>(item, [this] { ++backs_; });
    view->resize(900, 760);
    view->show();
    view->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    processEvents();
    return view;
  }

  // Clicks the middle of a segment's own rectangle instead of calling a setter, so the picker's
  // hit testing is covered too. Events are processed afterwards so that the pane has been swapped
  // when the caller looks at it.
  static void clickSegment(MeetItemDetailHeader::PanePicker* picker, int index) {
    QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier, picker->segmentRect(index).center().toPoint());
    processEvents();
  }

  // Counts the captured log records that start with the prefix. Tests use the count to show that
  // something was not logged, or logged exactly once, which a plain contains check cannot do.
  static int lines(const LogCapture& logs, const QString& prefix) {
    int count = 0;
    for (const auto& record : logs.records()) count += record.message.startsWith(prefix) ? 1 : 0;
    return count;
  }

  TestService service_;
  ChatAccount account_;
  LogCapture logs_;
  int backs_ = 0;
};

// Makes a ready meeting with a summary and a one-line transcript. Its prompt ID, meeting-notes, is
// the style that the menu test expects to find disabled, and its prompt name gives the toolbar
// title "Written as Meeting notes". The item is not stored yet; callers adjust it and then insert
// it.
MeetItem pageViewSummarised(const QString& summary) {
  MeetItem item = storedItem(MeetJobKind::meeting, 0, MeetItemStatus::ready, QStringLiteral("Weekly sync"));
  item.summary = summary;
  item.promptID = QStringLiteral("meeting-notes");
  item.promptName = QStringLiteral("Meeting notes");
  item.transcriptJSON = QString::fromUtf8(
      *MeetTranscript{{chatUtterance(QStringLiteral("speaker_0"), QStringLiteral("We ship on Friday."), 5)}}.encode());
  return item;
}

}  // namespace

TEST(MeetItemFacts, TheFactsLineShowsOnlyWhatTheItemHasAndNeverAnUnusableLength) {
  // A fixed locale keeps the expected date text independent of the machine's settings. The
  // expected string is still built from local time, as the facts line shows it.
  const QLocale locale(QLocale::English, QLocale::UnitedStates);
  MeetItem item = storedItem(MeetJobKind::meeting, 0);
  const QDateTime local = item.createdAt.toLocalTime();
  const QString date =
      locale.toString(local.date(), QLocale::LongFormat) + u' ' + DateTexts::shortTime(local.time(), locale);
  EXPECT_EQ(meetItemFacts(item, locale), QStringList{date});

  item.kind = MeetJobKind::transcriber;
  item.durationSeconds = 185;
  item.sourceFilename = QStringLiteral("interview.mp3");
  // 185 seconds is 3 minutes and 5 seconds, so the length reads "3m 5s" and sits between the date
  // and the file name.
  EXPECT_EQ(meetItemFacts(item, locale), QStringList({date, QStringLiteral("3m 5s"), QStringLiteral("interview.mp3")}));

  for (double unusable : {std::nan(""), std::numeric_limits<double>::infinity(), -40.0}) {
    item.durationSeconds = unusable;
    // Not-a-number, infinity and a negative length all read "0s" instead of being formatted.
    // QStringList::value returns an empty string when the index is out of range, so a dropped
    // length entry fails the comparison instead of crashing the test.
    EXPECT_EQ(meetItemFacts(item, locale).value(1), QStringLiteral("0s")) << unusable;
  }
}

TEST_F(MeetPageViewTest, TheHeaderShowsTitleFactsAndPickerAndGoesBackWithCtrlBracketFromEveryPane) {
  MeetItem item = pageViewSummarised(QStringLiteral("## Notes"));
  item.durationSeconds = 65;
  auto view = shownPage(insert(item));
  MeetItemDetailHeader* header = view->header();
  EXPECT_EQ(header->titleButton()->nameText()->text(), QStringLiteral("Weekly sync"));
  const QStringList facts = header->factsShown();
  // The separator dots count as entries: date, dot, length make three. 65 seconds gives "1m 5s".
  ASSERT_EQ(facts.size(), 3);
  EXPECT_EQ(facts[1], QStringLiteral("\u00B7"));
  EXPECT_EQ(facts[2], QStringLiteral("1m 5s"));
  EXPECT_EQ(header->backButton()->text(), QStringLiteral("Meetings"));
  EXPECT_EQ(header->playbackRow(), nullptr) << "no recording, no player";
  EXPECT_EQ(header->progressBar(), nullptr);
  EXPECT_EQ(header->panePicker()->title(0), QStringLiteral("Summary"));
  EXPECT_EQ(header->panePicker()->title(2), QStringLiteral("Chat"));

  QTest::mouseClick(header->backButton(), Qt::LeftButton);
  EXPECT_EQ(backs_, 1);
  for (int index : {0, 1, 2}) {
    clickSegment(header->panePicker(), index);
    // Keys go to the focused widget, as they would from a keyboard, so this also shows that a pane
    // holding the focus does not swallow the shortcut. The page itself stands in when nothing has
    // the focus.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : view.get();
    QTest::keyClick(focus, Qt::Key_BracketLeft, Qt::ControlModifier);
    // The click on the back button already made the count 1, so the presses on panes 0, 1 and 2
    // bring it to 2, 3 and 4. A shortcut that fired twice would fail here as well as one that did
    // not fire.
    EXPECT_EQ(backs_, 2 + index) << "pane " << index;
  }
}

TEST_F(MeetPageViewTest, ThePickerSwitchesPanesAndLogsOnlyRealChanges) {
  const MeetItem item = insert(pageViewSummarised(QStringLiteral("## Notes")));
  auto view = shownPage(item);
  ASSERT_NE(view->summaryPane(), nullptr);
  EXPECT_TRUE(logs_.contains(QStringLiteral("MEET_PAGE_SHOWN id=") + upperUuidText(item.id) +
                             QStringLiteral(" pane=summary status=ready")));
  // Showing the page marks its item as the visible one in the live store, and hiding it at the end
  // of this test takes the mark away again.
  EXPECT_EQ(MeetLiveSummaryStore::shared().visibleItemID(), item.id);

  // Clicking the segment that is already selected must leave no tab line in the log; the next
  // click, a real change, makes the count 1.
  clickSegment(view->header()->panePicker(), 0);
  EXPECT_EQ(lines(logs_, QStringLiteral("MEET_PAGE_TAB")), 0);
  clickSegment(view->header()->panePicker(), 1);
  EXPECT_EQ(view->model().pane(), Pane::transcript);
  EXPECT_NE(view->transcriptPane(), nullptr);
  // The accessor of a pane that is not on show returns null, so callers must fetch the pane again
  // after a switch and not keep the old pointer.
  EXPECT_EQ(view->summaryPane(), nullptr);
  EXPECT_EQ(lines(logs_, QStringLiteral("MEET_PAGE_TAB")), 1);
  EXPECT_TRUE(logs_.contains(QStringLiteral(" from=summary to=transcript status=ready")));

  clickSegment(view->header()->panePicker(), 2);
  ASSERT_NE(view->chatPane(), nullptr);
  EXPECT_EQ(view->readingScrollArea(), nullptr) << "the chat pane scrolls on its own";

  view->hide();
  EXPECT_EQ(MeetLiveSummaryStore::shared().visibleItemID(), std::nullopt);
}

TEST_F(MeetPageViewTest, TheSummaryPaneShowsItsElementsInOrder) {
  // A ready meeting with gaps: the banner above the summary card.
  MeetItem partial = pageViewSummarised(QStringLiteral("## Notes\n- Ship"));
  // The phase is done but the record is not complete and lists a gap from 60 to 90, which is what
  // brings up the banner above an otherwise normal summary.
  partial.live = MeetLiveRecord{};
  partial.live->phase = MeetLiveRecord::Phase::done;
  partial.live->complete = false;
  partial.live->missing = {MeetLiveGap{60, 90, QStringLiteral("upload")}};
  {
    // The inner scope destroys this page before the next item is stored and shown, so two pages
    // are not on screen together.
    auto view = shownPage(insert(partial));
    MeetItemSummaryPane* pane = view->summaryPane();
    ASSERT_NE(pane->partialBanner(), nullptr);
    ASSERT_NE(pane->toolbarRow(), nullptr);
    const QList<QWidget*> shown = pane->elements();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], pane->partialBanner());
    EXPECT_EQ(pane->toolbarRow()->titleText()->text(), QStringLiteral("Written as Meeting notes"));
    EXPECT_TRUE(pane->summaryView()->isVisible());
  }
  // Missing summary: the card, with Retry only when a retry is allowed.
  for (bool blocked : {false, true}) {
    MeetItem missing = storedItem(MeetJobKind::meeting, 1);
    missing.summary = QString();
    missing.live = MeetLiveRecord{};
    missing.live->phase = MeetLiveRecord::Phase::done;
    missing.live->summaryMissing = true;
    missing.live->summaryRetryBlocked = blocked;
    auto view = shownPage(insert(missing));
    ASSERT_NE(view->summaryPane()->missingCard(), nullptr);
    // With blocked false the card has a Retry button, with blocked true it has none. The card
    // itself is there in both cases.
    EXPECT_EQ(view->summaryPane()->missingCard()->retryButton() != nullptr, !blocked);
    EXPECT_EQ(view->summaryPane()->toolbarRow(), nullptr);
  }
  // Still being written: the live card and the voice notice, no summary card.
  MeetItem writing = storedItem(MeetJobKind::meeting, 2, MeetItemStatus::processing);
  // The entry has to exist before the page is shown, because the test expects the live card as
  // soon as the page opens. It is ended further down so that it does not outlast this part.
  MeetLiveSummaryStore::shared().begin(writing.id, QDateTime::currentDateTimeUtc(), false);
  {
    auto view = shownPage(insert(writing));
    MeetItemSummaryPane* pane = view->summaryPane();
    ASSERT_NE(pane->liveCard(), nullptr);
    const QList<QWidget*> shown = pane->elements();
    ASSERT_EQ(shown.size(), 2);
    auto* notice = qobject_cast<MeetLiveVoiceNotice*>(shown[1]);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->noteText()->text(), QStringLiteral("Voices go to the service."));
    // The card follows the entry in place.
    MeetLiveSummaryCard* card = pane->liveCard();
    MeetLiveSummaryStore::shared().update(writing.id, QStringLiteral("## Early"), 0);
    processEvents();
    // The same pointer after the update shows that the card was changed and not rebuilt. A rebuild
    // would also leave the local card pointer dangling for the next check.
    EXPECT_EQ(pane->liveCard(), card);
    EXPECT_EQ(card->entry().text, QStringLiteral("## Early"));
  }
  MeetLiveSummaryStore::shared().end(writing.id);
  // Nothing at all.
  MeetItem empty = storedItem(MeetJobKind::meeting, 3);
  // With no live record and an empty summary none of the earlier cases applies, so the pane falls
  // through to its plain text and has no toolbar.
  empty.summary = QString();
  auto view = shownPage(insert(empty));
  ASSERT_NE(view->summaryPane()->emptyText(), nullptr);
  EXPECT_EQ(view->summaryPane()->emptyText()->text(), QStringLiteral("No summary for this one."));
  EXPECT_EQ(view->summaryPane()->toolbarRow(), nullptr);
}

// The menu lists every style, the current one disabled; a pick rewrites at
// once, "Rewriting…" stands in for the menu and PDF while it runs, and the
// new summary and its style show afterwards.
TEST_F(MeetPageViewTest, RewritingFromTheMenuShowsItsProgressThenTheNewSummary) {
  ScriptedAnswer slow = chatAnswer(QStringLiteral("## Interview\n- Hired"));
  // The answer is held back for 300 ms so that the rewriting state lasts long enough to be
  // checked. An immediate answer could replace the toolbar before the checks below run.
  slow.delay = std::chrono::milliseconds(300);
  answerWith(service_, {slow});
  const MeetItem item = insert(pageViewSummarised(QStringLiteral("## Notes\n- Ship")));
  auto view = shownPage(item);
  MeetItemSummaryPane* pane = view->summaryPane();
  ASSERT_NE(pane->rewriteButton(), nullptr);
  QMenu* menu = pane->rewriteButton()->menu();
  const QList<MeetPromptTemplate>& styles = MeetTemplateStore::shared().templates();
  // The menu's actions and the template list are compared by index, so their sizes must match
  // before the loop reads either of them.
  ASSERT_EQ(menu->actions().size(), styles.size());
  QAction* interview = nullptr;
  for (int i = 0; i < styles.size(); ++i) {
    QAction* action = menu->actions()[i];
    EXPECT_EQ(action->text(), styles[i].name);
    // The item was written with meeting-notes, so that one action is disabled and the other styles
    // stay open to a pick.
    EXPECT_EQ(action->isEnabled(), styles[i].id != QStringLiteral("meeting-notes")) << styles[i].id.toStdString();
    if (styles[i].id == QStringLiteral("interview")) interview = action;
  }
  ASSERT_NE(interview, nullptr);
  interview->trigger();
  processEvents();
  ASSERT_NE(pane->rewritingText(), nullptr);
  EXPECT_EQ(pane->rewritingText()->text(), QStringLiteral("Rewriting\u2026"));
  EXPECT_EQ(pane->rewriteButton(), nullptr);
  EXPECT_EQ(pane->pdfButton(), nullptr);
  // Copy stays available during a rewrite, as the old summary is still there to copy.
  EXPECT_NE(pane->copyButton(), nullptr);

  // The toolbar is looked up anew on each poll and checked for null, because the pane may rebuild
  // it while the rewrite finishes. Waiting for the new title covers both the answer and the
  // refresh of the page.
  ASSERT_TRUE(waitUntil([&] { return pane->toolbarRow() && pane->toolbarRow()->titleText()->text() ==
                                                               QStringLiteral("Written as Interview"); }));
  EXPECT_EQ(pane->rewritingText(), nullptr);
  ASSERT_NE(pane->rewriteButton(), nullptr);
  EXPECT_EQ(view->model().correctedSummary(), QStringLiteral("## Interview\n- Hired"));
  EXPECT_EQ(pane->failureText(), nullptr);
}

TEST_F(MeetPageViewTest, AFailedRewriteShowsTheCataloguesLineUnderTheToolbar) {
  answerWith(service_, {ScriptedAnswer::json(500, R"({"error":"down"})")});
  const MeetItem item = insert(pageViewSummarised(QStringLiteral("## Notes")));
  auto view = shownPage(item);
  MeetItemSummaryPane* pane = view->summaryPane();
  // The rewrite is started directly on the shared regenerator, not through the menu, so the page
  // has to learn of the failure from the regenerator and not from its own click handler.
  MeetSummaryRegenerator::shared().regenerate(item.id, QStringLiteral("interview"),
                                              MeetSummaryRegenerator::Trigger::templatePick);
  ASSERT_TRUE(waitUntil([&] { return pane->failureText() != nullptr; }));
  const auto reason = MeetSummaryRegenerator::shared().lastFailure(item.id);
  ASSERT_TRUE(reason.has_value());
  // The expected text is looked up from the recorded reason, so a change of wording in the
  // catalogue does not break this test.
  EXPECT_EQ(pane->failureText()->text(), ErrorMessageCatalog::shared().message(*reason));
  EXPECT_EQ(view->model().correctedSummary(), QStringLiteral("## Notes")) << "the old summary stays";
}

TEST_F(MeetPageViewTest, CopyPutsTheSummaryOnTheClipboardAndReadsCopiedForAWhile) {
  ManualClock& clock = installManualClock();
  auto view = shownPage(insert(pageViewSummarised(QStringLiteral("## Notes\n- Ship on Friday"))));
  auto* copy = qobject_cast<MeetOutlineLabelButton*>(view->summaryPane()->copyButton());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("## Notes\n- Ship on Friday"));
  EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
  EXPECT_EQ(copy->symbol(), SymbolName("checkmark"));
  // The label goes back on the manual clock, so the test does not sleep. 1200 ms after the click,
  // both the text and the symbol must have returned.
  clock.advance(std::chrono::milliseconds(1200));
  EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
  EXPECT_EQ(copy->symbol(), SymbolName("doc.on.doc"));
}

TEST_F(MeetPageViewTest, ThePDFGetsTheSummaryAsShownAndTheStoredItemStaysAsItIs) {
  // The test reads the PDF back with the pdftotext program and fails at once when it is not
  // installed, before any window opens.
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty());
  // Writing even a short summary takes the worker far longer than a turn of
  // the event loop.
  QString summary = QStringLiteral("Ship it on Fryday.\n");
  for (int i = 1; i <= 20; ++i) summary += QStringLiteral("- Point %1 with **a decision** and `code`\n").arg(i);
  MeetItem item = pageViewSummarised(summary);
  insert(item);
  // The stored summary keeps the misspelt "Fryday", while the correction to "Friday" is recorded
  // beside it. The rest of the test depends on the two being different: the PDF must show the
  // corrected word and the database the old one.
  ASSERT_TRUE(runTask(
      MeetingStore::shared().correctWord(item.id, QStringLiteral("Fryday"), QStringLiteral("Friday"), 1)));
  auto view = shownPage(item);
  // The page loads corrections after it opens. Saving before they arrive could print the
  // uncorrected word.
  ASSERT_TRUE(waitUntil([&] { return !view->model().corrections().isEmpty(); }));
  ASSERT_NE(view->summaryPane()->pdfButton(), nullptr);
  QTest::mouseClick(view->summaryPane()->pdfButton(), Qt::LeftButton);
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = view->findChild<QFileDialog*>()) != nullptr && dialog->isVisible(); }));
  // The file is chosen from code, which relies on Qt's own widget dialog; a native one is drawn by
  // the platform and may not follow these calls.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("summary.pdf"));
  dialog->selectFile(file);
  // The window goes on handling events while the file is written: a timer
  // of the window's thread fires while the button says it is saving. Were
  // the file written on that thread, "Saving…" and "Saved" would come in one
  // go, with no turn of the loop between them.
  QAbstractButton* pdf = view->summaryPane()->pdfButton();
  int turnsWhileSaving = 0;
  bool saved = false;
  QTimer turns;
  QObject::connect(&turns, &QTimer::timeout, [&] {
    // Adds 1 for each timer tick that finds the button saying it is saving, as a true comparison
    // converts to 1.
    turnsWhileSaving += pdf->text() == QStringLiteral("Saving\u2026");
    saved = saved || pdf->text() == QStringLiteral("Saved");
  });
  // A zero interval fires once per pass of the event loop, which makes each tick a sign that the
  // window's thread is still handling events.
  turns.start(0);
  // QFileDialog declares accept as protected, so it is called by name through the meta-object,
  // which reaches slots whatever their access.
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(waitUntil([&] { return saved; }, std::chrono::seconds(60)));
  turns.stop();
  EXPECT_GT(turnsWhileSaving, 0);
  EXPECT_TRUE(pdf->isEnabled());

  ASSERT_TRUE(QFileInfo::exists(file));
  EXPECT_TRUE(pdfIsPDFFile(file));
  QProcess text;
  // The final dash sends the text to standard output, and the encoding is fixed so that the result
  // can be decoded as UTF-8.
  text.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), file, QStringLiteral("-")});
  ASSERT_TRUE(text.waitForFinished(30000));
  const QString printed = QString::fromUtf8(text.readAllStandardOutput());
  const QStringList lines = printed.split(u'\n', Qt::SkipEmptyParts);
  // Checked as a fatal assertion because the next checks index the first three lines: title, date
  // and the start of the summary.
  ASSERT_GE(lines.size(), 3) << printed.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Weekly sync"));
  // The date line has the short time: hours and minutes, no seconds.
  EXPECT_EQ(lines[1], pdfMetaLine(item));
  EXPECT_FALSE(lines[1].contains(QRegularExpression(QStringLiteral("\\d:\\d\\d:\\d\\d")))) << lines[1].toStdString();
  EXPECT_EQ(lines[2], QStringLiteral("Ship it on Friday."));
  // Point 20 is the last one, so finding it shows that the list was printed to its end. The
  // asterisks and backticks are gone because the PDF shows formatted text, not the Markdown
  // source.
  EXPECT_TRUE(printed.contains(QStringLiteral("Point 20 with a decision and code")));
  EXPECT_EQ(finished(MeetingDatabase::shared().fetchItem(item.id)).value()->summary, summary);
}

TEST_F(MeetPageViewTest, TheTitlePopoverRenamesAReadyItemAfterTheStoresNotice) {
  auto view = shownPage(insert(pageViewSummarised(QStringLiteral("## Notes"))));
  MeetItemDetailHeader* header = view->header();
  QTest::mouseClick(header->titleButton(), Qt::LeftButton);
  processEvents();
  ASSERT_NE(header->titlePopover(), nullptr);
  auto* form = qobject_cast<MeetRenameForm*>(header->titlePopover()->content());
  ASSERT_NE(form, nullptr);
  // The field gets the focus some time after the popover opens, and typing before that could lose
  // characters.
  ASSERT_TRUE(waitUntil([&] { return form->field()->hasFocus(); }));
  form->field()->selectAll();
  // The spaces around the new name are typed on purpose: the title is later expected as "Board
  // review", so they are trimmed on the way.
  QTest::keyClicks(form->field(), QStringLiteral("  Board review "));
  QTest::mouseClick(form->saveButton(), Qt::LeftButton);
  processEvents();
  // The popover closes right after Save, while the header's title is awaited separately, because
  // it changes only once the store has reported the rename.
  EXPECT_EQ(header->titlePopover(), nullptr);
  EXPECT_FALSE(view->model().isRenamingTitle());
  ASSERT_TRUE(waitUntil(
      [&] { return header->titleButton()->nameText()->text() == QStringLiteral("Board review"); }));
}

TEST_F(MeetPageViewTest, TheTranscriberTabOpensTheSamePage) {
  // Registers the detail page as the one the tab opens for an item. It must happen before the row
  // is clicked; TearDown clears the registration.
  installMeetItemDetailPage();
  MeetItem talk = storedItem(MeetJobKind::transcriber, 0, MeetItemStatus::ready, QStringLiteral("Talk"));
  talk.summary = QStringLiteral("## Decisions\n- Ship the talk");
  const MeetItem item = insert(talk);
  TranscriberTabView tab;
  tab.resize(900, 700);
  tab.show();
  ASSERT_TRUE(waitUntil([&] { return tab.rows().size() == 1; }));
  QTest::mouseClick(tab.rows()[0]->openButton(), Qt::LeftButton);
  MeetItemDetailView* page = nullptr;
  // The assignment inside the condition keeps the page found by the last poll. The cast gives null
  // while no page is open or when a page of another type is.
  ASSERT_TRUE(waitUntil([&] { return (page = qobject_cast<MeetItemDetailView*>(tab.detailPage())) != nullptr; }));
  // Opened whole, though the list's row carries no summary.
  EXPECT_EQ(page->model().item(), item);
  EXPECT_EQ(page->model().correctedSummary(), QStringLiteral("## Decisions\n- Ship the talk"));
  EXPECT_EQ(page->header()->backButton()->text(), QStringLiteral("Meetings"));
  QTest::mouseClick(page->header()->backButton(), Qt::LeftButton);
  processEvents();
  EXPECT_FALSE(tab.openedItem().has_value());
}

// Transcript first: the header's bar runs while the summary is written, on
// every pane, reads "Summary ready" for 0.9 s once the item is ready, then goes.
TEST_F(MeetPageViewTest, TheHeaderBarShowsSummaryReadyForNineTenthsOfASecondThenLeaves) {
  ManualClock& clock = installManualClock();
  // Replaces the fixture's configuration with one that turns transcriptFirst on. It has to be in
  // place before the page is built, since it decides that the page opens on the transcript.
  useMeetConfig(service_, R"({"feature":{"enabled":true},"liveUpload":{"enabled":true,"transcriptFirst":true}})");
  MeetItem item = storedItem(MeetJobKind::meeting, 0, MeetItemStatus::processing);
  item.live = MeetLiveRecord{};
  item.live->phase = MeetLiveRecord::Phase::closing;
  item.live->meetingID = QStringLiteral("live-1");
  auto view = shownPage(insert(item));
  EXPECT_EQ(view->model().pane(), Pane::transcript);
  MeetItemDetailHeader* header = view->header();
  ASSERT_NE(header->progressBar(), nullptr);
  EXPECT_NE(header->progressBar()->current().status, QStringLiteral("Summary ready"));
  clickSegment(header->panePicker(), 2);
  ASSERT_NE(header->progressBar(), nullptr) << "the chat pane keeps the bar";

  item.status = MeetItemStatus::ready;
  item.summary = QStringLiteral("## Notes");
  insert(item);
  // The item is written straight to the store by the test, so the test also posts the history
  // notice that makes the open page read it again.
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
  ASSERT_TRUE(waitUntil([&] { return view->model().shownItem().status == MeetItemStatus::ready; }));
  ASSERT_NE(header->progressBar(), nullptr);
  EXPECT_EQ(header->progressBar()->current().status, QStringLiteral("Summary ready"));
  clock.advance(std::chrono::milliseconds(899));
  // At 899 ms the bar is still there, and 1 ms later, at exactly 900, it is gone. The two steps
  // pin the limit from both sides.
  EXPECT_NE(header->progressBar(), nullptr);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(header->progressBar(), nullptr);
}

// Every control of the header and the summary toolbar is a Tab stop with a
// name for assistive technology.
TEST_F(MeetPageViewTest, TabReachesEveryControlAndEachHasAName) {
  auto view = shownPage(insert(pageViewSummarised(QStringLiteral("## Notes"))));
  MeetItemDetailHeader* header = view->header();
  MeetItemSummaryPane* pane = view->summaryPane();
  const QList<QWidget*> controls = {header->backButton(), header->titleButton(), header->panePicker(),
                                    pane->rewriteButton(), pane->pdfButton(), pane->copyButton()};
  header->backButton()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return header->backButton()->hasFocus(); }));
  // The back button starts in the set because it is given the focus directly; the remaining
  // controls have to be reached by pressing Tab.
  QSet<QWidget*> reached{header->backButton()};
  const auto allReached = [&] {
    return std::all_of(controls.begin(), controls.end(), [&](QWidget* control) { return reached.contains(control); });
  };
  // The order of the stops is left open, and other widgets may lie between them. The limit of 40
  // presses ends the loop if a control cannot be reached, and the checks below then name it.
  for (int i = 0; i < 40 && !allReached(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached.insert(QApplication::focusWidget());
  }
  for (QWidget* control : controls) {
    EXPECT_TRUE(reached.contains(control)) << control->accessibleName().toStdString();
    EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
  }
}

// What a screen reader meets on the page: the summary is one Tab stop
// however many blocks it has, and every transcript line says who spoke and
// when, not only the first of a run.
TEST_F(MeetPageViewTest, TheAccessibilityWalkHearsSpeakersAndTimesAndTheSummaryOnce) {
  MeetItem item = pageViewSummarised(
      QStringLiteral("## Notes\nFirst paragraph.\nSecond paragraph.\n- one\n- two\n- three\n> a quote\nLast one."));
  MeetTranscript transcript;
  // Two lines in a row by the same speaker are the case that matters here: the second would lose
  // its speaker if only the first of a run were labelled.
  const std::pair<const char*, double> lines[] = {{"speaker_0", 5}, {"speaker_0", 65}, {"speaker_1", 125}};
  for (const auto& [speaker, start] : lines) {
    MeetUtterance line = chatUtterance(QString::fromUtf8(speaker), QStringLiteral("Words."), start);
    // The size is read before the line is added, so the IDs run 1, 2, 3.
    line.id = transcript.utterances.size() + 1;
    transcript.utterances << line;
  }
  item.transcriptJSON = QString::fromUtf8(*transcript.encode());
  auto view = shownPage(insert(item));
  MeetItemDetailHeader* header = view->header();
  MeetItemSummaryPane* pane = view->summaryPane();
  header->backButton()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return header->backButton()->hasFocus(); }));
  int summaryStops = 0;
  bool copyReached = false;
  // Once round the page's Tab chain, back to where it started.
  for (int i = 0; i < 60 && (i == 0 || !header->backButton()->hasFocus()); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    copyReached = copyReached || focused == pane->copyButton();
    // The focus may land on a child inside the summary, so the parents are searched upwards too.
    // Breaking at the first match counts one stop once, while separate stops for separate blocks
    // would push the total above 1.
    for (QWidget* up = focused; up; up = up->parentWidget()) {
      if (qobject_cast<MeetMarkdownView*>(up)) {
        ++summaryStops;
        break;
      }
    }
  }
  // Shows that the walk ended by coming round to its start and not by running into the limit of 60
  // presses; without this the count of summary stops could be incomplete.
  EXPECT_TRUE(header->backButton()->hasFocus());
  EXPECT_TRUE(copyReached);
  EXPECT_EQ(summaryStops, 1);

  clickSegment(header->panePicker(), 1);
  ASSERT_NE(view->transcriptPane(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return view->findChildren<MeetBubbleTextView*>().size() == 3; }));
  QStringList heard;
  for (MeetBubbleTextView* line : view->findChildren<MeetBubbleTextView*>()) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(line);
    ASSERT_NE(accessible, nullptr);
    heard << accessible->text(QAccessible::Name);
  }
  // Sorting makes the comparison independent of the order in which the child widgets are found.
  // Starts of 5, 65 and 125 seconds are read as 00:05, 01:05 and 02:05, and speaker_0 is heard as
  // Speaker 1.
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, QStringList({"Speaker 1 at 00:05", "Speaker 1 at 01:05", "Speaker 2 at 02:05"}));
}

// A title too long for one line wraps, and each line keeps its full height:
// the title's box grows with it and the facts line starts below it.
TEST_F(MeetPageViewTest, ALongTitleWrapsWithoutLosingTheTopsAndBottomsOfItsLetters) {
  MeetItem item = pageViewSummarised(QStringLiteral("## Notes"));
  item.title = QStringLiteral("Weekly product sync with the Northwind design and pricing team");
  auto view = shownPage(insert(item));
  MeetRenameButton* title = view->header()->titleButton();
  ASSERT_NE(title, nullptr);
  QLabel* text = title->nameText();
  const int oneLine = QFontMetrics(text->font()).height();
  // Checks the test's own premise: at this width and font the title needs at least two lines. If
  // it fitted on one, the height checks below would pass without testing any wrapping.
  ASSERT_GE(text->heightForWidth(text->width()), 2 * oneLine) << "the title is long enough to wrap here";
  EXPECT_GE(text->height(), text->heightForWidth(text->width()));
  EXPECT_GE(title->height(), text->height());
  // The title's bottom edge and the facts label's top are both mapped into the header's
  // coordinates, because the two widgets may have different parents.
  const int titleBottom = title->mapTo(view->header(), QPoint(0, title->height())).y();
  int factsSeen = 0;
  for (QLabel* label : view->header()->findChildren<QLabel*>()) {
    if (label->text() != meetItemFacts(item, QLocale()).front()) continue;
    ++factsSeen;
    EXPECT_GE(label->mapTo(view->header(), QPoint(0, 0)).y(), titleBottom);
  }
  // The loop skips labels that do not hold the date, so without this count the test would pass
  // even if the facts line were missing.
  EXPECT_EQ(factsSeen, 1);
}

// An assistive technology reaches the styles of "Rewrite as" from the
// page's own tree, and opens the menu through the button's action.
TEST_F(MeetPageViewTest, TheRewriteMenuAndItsStylesAreInTheAccessibilityTree) {
  auto view = shownPage(insert(pageViewSummarised(QStringLiteral("## Notes\n- Ship"))));
  MeetItemSummaryPane* pane = view->summaryPane();
  ASSERT_NE(pane->rewriteButton(), nullptr);

  // Down from the page, as a screen reader walks it.
  QAccessibleInterface* button = nullptr;
  // The walk is recursive, and a lambda held in a std::function can call itself by name. It goes
  // depth first and stops looking once the button is found, so reaching it proves that each of its
  // ancestors lists it as a child.
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    if (!node || button) return;
    if (node->object() == pane->rewriteButton()) {
      button = node;
      return;
    }
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
  };
  walk(QAccessible::queryAccessibleInterface(view.get()));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role(), QAccessible::ButtonMenu);
  EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Rewrite as"));
  // The menu is exposed as the button's one child even while it is closed, so a screen reader can
  // list the styles without opening it.
  ASSERT_EQ(button->childCount(), 1);
  QAccessibleInterface* menu = button->child(0);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->role(), QAccessible::PopupMenu);
  QStringList heard;
  for (int i = 0; i < menu->childCount(); ++i) heard << menu->child(i)->text(QAccessible::Name);
  QStringList styles;
  for (const MeetPromptTemplate& style : MeetTemplateStore::shared().templates()) styles << style.name;
  // Names and order must both match the template list.
  EXPECT_EQ(heard, styles);

  ASSERT_NE(button->actionInterface(), nullptr);
  button->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
  EXPECT_TRUE(waitUntil([&] { return pane->rewriteButton()->menu()->isVisible(); }));
  // An open menu is a popup that takes mouse and keyboard input, so it is closed before the page
  // is destroyed.
  pane->rewriteButton()->menu()->close();
}
