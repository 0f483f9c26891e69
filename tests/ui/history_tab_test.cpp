/*
 * Runs the history tab against the shared transcript store and database. Tests write rows straight
 * to the database, then open the tab and wait for its first page, so what the view shows can be
 * compared with what storage holds. They cover the empty state, copying a truncated row, both
 * delete confirmations and paging. Loads and deletes finish in later turns of the event loop, so
 * checks on the rows poll with a timeout, and the clipboard and the database are read directly
 * rather than through the view.
 */
#include "history/transcript_history_database.h"
#include "history/transcript_history_store.h"
#include "platform/pasteboard.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "ui/history/history_tab_view.h"
#include "ui/kit/card.h"
#include "ui/kit/rows.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

// Takes the first item that offers exactly text/plain and decodes it as UTF-8. A null string comes
// back when no item does, so callers can poll it until the copy arrives.
QString clipboardText() {
  for (const PasteboardItem& item : Pasteboard::shared().snapshot()) {
    for (const auto& [format, data] : item.formats) {
      if (format == QLatin1String("text/plain")) return QString::fromUtf8(data);
    }
  }
  return {};
}

// Rows one minute apart, the first the oldest; returns them newest first.
QList<TranscriptEntry> storeEntries(int count, const QString& text = {}) {
  // Prepending turns the writing order round: a count of 3 writes rows at 09:00, 09:01 and 09:02
  // and returns them as 09:02, 09:01, 09:00. Index i of the result is then the row the tab should
  // show at position i.
  QList<TranscriptEntry> stored;
  const QDateTime start(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
  for (int i = 0; i < count; ++i) {
    TranscriptEntry entry{QUuid::createUuid(), start.addSecs(60 * i),
                          text.isEmpty() ? QStringLiteral("Transcript %1").arg(i) : text,
                          QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"), 2, 1.5};
    // Asking for the result waits for the write, so every row is stored before the caller builds a
    // view.
    EXPECT_TRUE(TranscriptHistoryDatabase::shared().append(entry).result().has_value());
    stored.prepend(entry);
  }
  return stored;
}

// Reads past the view and the store to see what was really kept. The limit of 1000 is well above
// the 120 rows stored at most here, so a single page holds everything; a failed fetch reads as an
// empty list.
QList<TranscriptEntry> storedNow() {
  return TranscriptHistoryDatabase::shared().fetchPage(1000, std::nullopt).result().value_or(QList<TranscriptEntry>{});
}

// The match is exact and case counts: the tab's own button says "Delete all" while the one in its
// box says "Delete All". Returns null when nothing matches.
QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

class HistoryTabTest : public ::testing::Test {
 protected:
  // The tab as the dashboard shows it, once its first page has landed.
  std::unique_ptr<HistoryTabView> shownTab() {
    TranscriptHistoryStore& store = TranscriptHistoryStore::shared();
    auto view = std::make_unique<HistoryTabView>();
    view->resize(760, 640);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // Showing the tab sets off a load in the store, so the wait is on the store's flag; the extra
    // turn of the event loop after it lets pending updates reach the view. The row count is still
    // for the caller to wait on.
    EXPECT_TRUE(waitUntil([&] { return !store.historyLoadInFlight(); }));
    processEvents();
    return view;
  }

  // The maximum is read again on each call because it grows as rows are added, so a value kept
  // from an earlier page would no longer be the end.
  static void scrollToBottom(HistoryTabView& view) {
    QScrollBar* bar = view.findChild<QScrollArea*>()->verticalScrollBar();
    bar->setValue(bar->maximum());
  }
};

}  // namespace

TEST_F(HistoryTabTest, AnEmptyHistoryShowsTheEmptyStateWithoutDeleteAll) {
  const auto view = shownTab();
  ASSERT_NE(view->emptyState(), nullptr);
  EXPECT_EQ(view->emptyState()->messageText()->text(), "No transcripts yet");
  EXPECT_EQ(view->emptyState()->hintText()->text(), QStringLiteral("Dictate from any app \u2014 entries appear here automatically"));
  EXPECT_TRUE(view->rows().isEmpty());
  EXPECT_FALSE(view->deleteAllButton()->isVisible());
}

TEST_F(HistoryTabTest, ARowCutAtTwelveLinesCopiesItsWholeText) {
  installManualClock();
  // The 53-character sentence repeated 60 times, plus 15 characters at the end, makes 3195, far
  // more than twelve lines at the tab's width. The closing words occur once, so a copy of only the
  // visible part cannot equal the text.
  const QString text = QStringLiteral("A long dictation that goes on and on about the plan. ").repeated(60) +
                       QStringLiteral("The last words.");
  storeEntries(1, text);
  const auto view = shownTab();
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 1; }));
  ZovedTranscriptHistoryRow* row = view->rows().first();
  LineLimitedText* shown = row->transcriptText();
  EXPECT_EQ(shown->lineLimit(), 12);
  // Wrapping depends on the width, so truncation and visible lines are both asked for at the width
  // the row has now.
  EXPECT_TRUE(shown->isTruncated(shown->width()));
  EXPECT_EQ(shown->visibleLines(shown->width()).size(), 12);

  QTest::mouseClick(shown, Qt::LeftButton, {}, shown->rect().center());
  EXPECT_TRUE(waitUntil([&] { return clipboardText() == text; }));
  EXPECT_TRUE(row->showsCopied());
}

TEST_F(HistoryTabTest, DeleteAllAsksThenEmptiesTheList) {
  storeEntries(3);
  const auto view = shownTab();
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 3; }));
  ASSERT_TRUE(view->deleteAllButton()->isVisible());
  EXPECT_EQ(view->deleteAllButton()->text(), "Delete all");

  // Cancel keeps everything.
  QTest::mouseClick(view->deleteAllButton(), Qt::LeftButton);
  QMessageBox* box = view->confirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(view->showDeleteConfirm());
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->text(), "Delete all transcripts?");
  EXPECT_EQ(box->informativeText(),
            "This permanently removes every transcript stored on this computer. This cannot be undone.");
  ASSERT_NE(buttonNamed(box, "Cancel"), nullptr);
  buttonNamed(box, "Cancel")->click();
  // Lets the box's closing take effect before the pending flag and the rows are read.
  processEvents();
  EXPECT_FALSE(view->showDeleteConfirm());
  EXPECT_EQ(storedNow().size(), 3);
  EXPECT_EQ(view->rows().size(), 3);

  QTest::mouseClick(view->deleteAllButton(), Qt::LeftButton);
  // Each press is answered by a box of its own, so the pointer is fetched again instead of reusing
  // the cancelled one.
  box = view->confirmation();
  ASSERT_NE(box, nullptr);
  ASSERT_NE(buttonNamed(box, "Delete All"), nullptr);
  buttonNamed(box, "Delete All")->click();
  ASSERT_TRUE(waitUntil([&] { return view->emptyState() != nullptr; }));
  EXPECT_TRUE(view->rows().isEmpty());
  EXPECT_FALSE(view->deleteAllButton()->isVisible());
  EXPECT_TRUE(storedNow().isEmpty());
}

// The list grows a page at a time as its last row comes into view; a delete
// deep in it asks first and then brings the list back to its newest page.
TEST_F(HistoryTabTest, PagesAsRowsComeIntoViewAndADeleteReturnsToPageOne) {
  // With pages of 50, the 120 rows arrive as 50, 50 and 20, which gives one full page after the
  // first and then a short last one.
  const QList<TranscriptEntry> stored = storeEntries(120);
  const auto view = shownTab();
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 50; })) << view->rows().size();
  EXPECT_EQ(view->rows().first()->entry(), stored.first());
  // Rows in view that are not the last load nothing.
  ASSERT_TRUE(waitUntil([&] { return !TranscriptHistoryStore::shared().historyLoadInFlight(); }));
  processEvents();
  EXPECT_EQ(view->rows().size(), 50);
  EXPECT_TRUE(TranscriptHistoryStore::shared().historyHasMore());

  // The user scrolls on to the end as the list grows.
  ASSERT_TRUE(waitUntil([&] { return scrollToBottom(*view), view->rows().size() == 100; }));
  // The comma expression scrolls on every poll and then tests the count. A single scroll would
  // stop at the end as it was at that moment, while the end moves down with each page laid out.
  ASSERT_TRUE(waitUntil([&] { return scrollToBottom(*view), view->rows().size() == 120; }));
  EXPECT_FALSE(TranscriptHistoryStore::shared().historyHasMore());
  EXPECT_EQ(view->rows().last()->entry(), stored.last());

  // Index 75 lies in the second page, which covers 50 to 99, so the row exists only because the
  // list has grown, and the return to page one can be seen.
  const TranscriptEntry doomed = stored[75];
  ZovedTranscriptHistoryRow* row = view->rows()[75];
  ASSERT_EQ(row->entry(), doomed);
  ASSERT_NE(row->deleteButton(), nullptr);

  // Cancel deletes nothing and forgets the pending entry.
  row->deleteButton()->click();
  ASSERT_NE(view->confirmation(), nullptr);
  EXPECT_EQ(view->entryPendingDelete(), doomed);
  EXPECT_EQ(view->confirmation()->text(), "Delete transcript?");
  EXPECT_EQ(view->confirmation()->informativeText(), "This removes it from transcript history on this computer.");
  buttonNamed(view->confirmation(), "Cancel")->click();
  processEvents();
  EXPECT_EQ(view->entryPendingDelete(), std::nullopt);
  EXPECT_EQ(storedNow().size(), 120);

  // The same row pointer is used again, so cancelling must leave the row widgets in place.
  row->deleteButton()->click();
  ASSERT_NE(view->confirmation(), nullptr);
  buttonNamed(view->confirmation(), "Delete")->click();
  // The count falls from 120 to 50 only once the list is back on its first page. Waiting for the
  // load to end as well keeps the checks below from reading a list that is still changing.
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 50 && !TranscriptHistoryStore::shared().historyLoadInFlight(); }));
  EXPECT_EQ(view->rows().first()->entry(), stored.first());
  const QList<TranscriptEntry> left = storedNow();
  EXPECT_EQ(left.size(), 119);
  EXPECT_FALSE(left.contains(doomed));
}
