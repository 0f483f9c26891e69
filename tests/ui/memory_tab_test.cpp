/*
 * Works the memory tab with synthetic clicks and keys, then compares three places: the rows on
 * screen, the stored list and the recorded telemetry. The list is written to ZovedMemoryStorage
 * before a tab is built, and the tab takes it up when it is shown. From there a click goes to the
 * editor sheet, the sort menu or a row's button, a search goes through the view model, and the
 * outcome is read back from the tab's rows or from the store. The highlighter is tested alone,
 * without a window. Steps that finish later, such as the sheet going away or the focus arriving,
 * are polled with waitUntil.
 */
#include "memory/memory_storage.h"
#include "platform/base/user_defaults.h"
#include "tests/support/test_environment.h"
#include "tests/ui/recorded_telemetry.h"
#include "ui/kit/card.h"
#include "ui/kit/labels.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/memory/memory_editor_sheet.h"
#include "ui/memory/memory_tab_view.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

using HighlightRun = MemorySearchHighlight::Run;

// Seconds since 2001-01-01 00:00:00 UTC, the stored dates' epoch.
constexpr double kEpoch2001 = 978307200.0;

// The fixed UTC zone keeps these times the same on every machine: day(1) is exactly 24 hours
// before day(2), with no daylight shift between them. d has to lie in 1 to 28, as February 2026
// has no more days and QDate would be invalid.
QDateTime day(int d) { return QDateTime(QDate(2026, 2, d), QTime(10, 0), QTimeZone::utc()); }

// Each call makes a new id, so two entries with equal texts are still different memories. The two
// days are separate arguments so that a sort test can tell which date the order follows.
MemoryEntry stored(const QString& cue, const QString& expansion, int addedDay, int updatedDay) {
  return MemoryEntry(QUuid::createUuid(), cue, expansion, day(addedDay), day(updatedDay));
}

// Gives the cues in display order, so one comparison checks both the filter and the sorting. It
// reads the rows' entries, not the text they paint.
QStringList cues(const MemoryTabView& tab) {
  QStringList out;
  for (const MemoryListRow* row : tab.rows()) out << row->entry().cue;
  return out;
}

// The tab as its own shown, active window: the editor's host when no
// dashboard is on screen.
class MemoryTabTest : public ::testing::Test {
 protected:
  // Saving comes first because the tab loads the list when it is shown. It also replaces whatever
  // the store held, so a call without arguments starts from an empty list.
  std::unique_ptr<MemoryTabView> showTab(const QList<MemoryEntry>& entries = {}) {
    ZovedMemoryStorage::saveEntries(entries);
    auto tab = std::make_unique<MemoryTabView>();
    tab->resize(760, 640);
    tab->show();
    tab->activateWindow();
    // This is an EXPECT because the ASSERT macros return without a value, which does not compile
    // in a function that returns a pointer. The window has to be active for the editor to appear
    // and for the search field to take the focus.
    EXPECT_TRUE(QTest::qWaitForWindowActive(tab.get()));
    return tab;
  }

  // GoogleTest builds a new fixture for each test, and this member exists before showTab() runs,
  // so the event of the first showing is recorded too.
  RecordedTelemetry telemetry;
};

}  // namespace

// Joined in order, the expected runs give back the full text in its own case, and none of them is
// empty. In "aaaa" the search goes on at index 2 after the first "aa"; going on at index 1 would
// find an overlapping match. An empty text gives no runs, not one empty run.
TEST(MemorySearchHighlight, MarksEveryOccurrenceIgnoringCase) {
  const struct {
    const char* what;
    QString full;
    QString query;
    QList<HighlightRun> runs;
  } cases[] = {
      {"two occurrences in different case", "Brb and BRB later", "brb",
       {{"Brb", true}, {" and ", false}, {"BRB", true}, {" later", false}}},
      {"a match that ends the text leaves no plain run", "see my linkedin", "LinkedIn",
       {{"see my ", false}, {"linkedin", true}}},
      {"the query is trimmed", "call me", "  me\n", {{"call ", false}, {"me", true}}},
      {"a blank query marks nothing", "call me", "   ", {{"call me", false}}},
      {"no match", "call me", "xyz", {{"call me", false}}},
      {"back to back, without overlap", "aaaa", "aa", {{"aa", true}, {"aa", true}}},
      {"diacritics count", "caf\u00e9 cafe", "cafe", {{"caf\u00e9 ", false}, {"cafe", true}}},
      {"an empty text", "", "me", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MemorySearchHighlight::runs(c.full, c.query), c.runs);
  }
}

// The stored form as another program reads it: one compact array element
// with the upper-case id and the dates in seconds since 2001.
TEST_F(MemoryTabTest, AddingThroughTheEditorStoresTheMemory) {
  auto tab = showTab();
  // Brings the clock to the stored unit: 2026-02-01 10:00 UTC is 1769940000 s after 1970 and
  // becomes 791632800. Together with the reading after the click it brackets the stored date.
  const double before = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() / 1000.0 - kEpoch2001;
  QTest::mouseClick(tab->addButton(), Qt::LeftButton);
  MemoryEditorSheet* sheet = tab->memorySheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(sheet->isPresented());
  EXPECT_EQ(sheet->sheetParent(), tab.get());
  // The spaces around the cue are typed to show that saving trims it to "brb", while the expansion
  // keeps its trailing space.
  QTest::keyClicks(sheet->content()->cueField()->field(), QStringLiteral("  brb "));
  QTest::keyClicks(sheet->content()->expansionEditor()->textView(), QStringLiteral("Be right back. "));
  QTest::mouseClick(sheet->content()->saveButton(), Qt::LeftButton);
  const double after = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() / 1000.0 - kEpoch2001;

  EXPECT_TRUE(waitUntil([&] { return tab->memorySheet() == nullptr; }));
  const std::optional<QByteArray> data = UserDefaults::standard().data(QStringLiteral("zoved.memory.entries"));
  ASSERT_TRUE(data.has_value());
  // The raw bytes are checked because parsing would hide the layout: indented JSON has a line
  // break after the bracket.
  EXPECT_TRUE(data->startsWith("[{")) << data->toStdString();
  EXPECT_FALSE(data->contains('\n'));
  const QJsonArray array = QJsonDocument::fromJson(*data).array();
  ASSERT_EQ(array.size(), 1);
  const QJsonObject object = array[0].toObject();
  // QJsonObject returns its keys sorted, so this demands exactly these five names whatever order
  // they were written in.
  EXPECT_EQ(object.keys(), (QStringList{"addedDate", "cue", "expansion", "id", "updatedAt"}));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                  .match(object["id"].toString())
                  .hasMatch())
      << object["id"].toString().toStdString();
  EXPECT_EQ(object["cue"].toString(), "brb");
  EXPECT_EQ(object["expansion"].toString(), "Be right back. ");
  // The millisecond of slack on both sides covers rounding when millisecond times are turned into
  // fractions of a second.
  EXPECT_GE(object["addedDate"].toDouble(), before - 0.001);
  EXPECT_LE(object["addedDate"].toDouble(), after + 0.001);
  // Both dates have to come from a single reading of the clock; two readings could differ by a
  // millisecond.
  EXPECT_EQ(object["updatedAt"].toDouble(), object["addedDate"].toDouble());

  EXPECT_EQ(cues(*tab), QStringList{"brb"});
  EXPECT_EQ(tab->emptyState(), nullptr);
  ASSERT_EQ(telemetry.named("memory_editor_opened").size(), 1u);
  EXPECT_EQ(telemetry.named("memory_editor_opened")[0], (QVariantMap{{"mode", "add"}}));
}

// Which text appears depends on whether any memory is stored. With none, the query "zzz" still
// gives "No memories yet" and the examples; with two stored, the same query gives "No matches" and
// no examples.
TEST_F(MemoryTabTest, TheEmptyStateDependsOnTheMemoriesNotOnTheSearch) {
  auto tab = showTab();
  ASSERT_NE(tab->emptyState(), nullptr);
  EXPECT_EQ(tab->emptyState()->messageText()->text(), "No memories yet");
  EXPECT_EQ(tab->emptyState()->hintText()->text(), "Tap Add new to create a cue and the text Zoved should paste.");
  ASSERT_NE(tab->examplesCard(), nullptr);
  QStringList exampleLabels;
  // findChildren returns the labels in child order, so the comparison covers their sequence as
  // well as their wording.
  for (const TokenLabel* label : tab->examplesCard()->findChildren<TokenLabel*>()) exampleLabels << label->text();
  EXPECT_EQ(exampleLabels, (QStringList{"What can you use Memory for?", "Fix tricky spellings Zoved mishears",
                                        "Shorthand for complex text like URLs",
                                        "Store long instructions or prompts you reuse often"}));
  tab->viewModel().setSearchQuery(QStringLiteral("zzz"));
  // The empty state is fetched again after each change instead of being kept in a variable, since
  // the tab may have replaced the widget.
  ASSERT_NE(tab->emptyState(), nullptr);
  EXPECT_EQ(tab->emptyState()->messageText()->text(), "No memories yet");
  EXPECT_NE(tab->examplesCard(), nullptr);

  auto withMemories = showTab({stored("brb", "Be right back.", 1, 1), stored("omw", "On my way", 2, 2)});
  withMemories->viewModel().setSearchQuery(QStringLiteral("zzz"));
  ASSERT_NE(withMemories->emptyState(), nullptr);
  EXPECT_EQ(withMemories->emptyState()->messageText()->text(), "No matches");
  EXPECT_EQ(withMemories->emptyState()->hintText()->text(), "Try a different search.");
  EXPECT_EQ(withMemories->examplesCard(), nullptr);
  EXPECT_TRUE(withMemories->rows().isEmpty());

  // Spaces only filter nothing and mark nothing.
  withMemories->viewModel().setSearchQuery(QStringLiteral("   "));
  ASSERT_EQ(withMemories->rows().size(), 2);
  EXPECT_EQ(withMemories->emptyState(), nullptr);
  for (const MemoryListRow* row : withMemories->rows()) {
    for (const HighlightRun& run : row->cueText()->runs()) EXPECT_FALSE(run.marked);
  }
}

// A match in the expansion alone keeps the row and leaves its cue plain;
// the field's text survives hiding it, and the list stays filtered.
TEST_F(MemoryTabTest, SearchingFiltersAndMarksBothTextsAndSurvivesHidingTheField) {
  auto tab = showTab({stored("brb", "Be right back.", 1, 1), stored("omw", "On my way", 2, 2)});
  QTest::mouseClick(tab->searchToggle(), Qt::LeftButton);
  EXPECT_TRUE(tab->searchExpanded());
  EXPECT_TRUE(tab->searchFieldRow()->isVisible());
  EXPECT_TRUE(waitUntil([&] { return tab->searchField()->hasFocus(); }));
  EXPECT_EQ(tab->searchField()->placeholderText(), "Search\u2026");
  QTest::keyClicks(tab->searchField(), QStringLiteral("BACK"));
  EXPECT_EQ(tab->viewModel().searchQuery(), "BACK");
  // "BACK" occurs only in "Be right back.", whatever the case, so "omw" drops out. The check is an
  // ASSERT because first() on an empty list is not allowed.
  ASSERT_EQ(cues(*tab), QStringList{"brb"});
  const MemoryListRow* row = tab->rows().first();
  EXPECT_EQ(row->cueText()->runs(), (QList<HighlightRun>{{"brb", false}}));
  // The marked run keeps the memory's own "back", not the "BACK" that was typed.
  EXPECT_EQ(row->expansionText()->runs(), (QList<HighlightRun>{{"Be right ", false}, {"back", true}, {".", false}}));

  QTest::mouseClick(tab->searchToggle(), Qt::LeftButton);
  EXPECT_FALSE(tab->searchExpanded());
  EXPECT_FALSE(tab->searchFieldRow()->isVisible());
  EXPECT_EQ(cues(*tab), QStringList{"brb"});
  QTest::mouseClick(tab->searchToggle(), Qt::LeftButton);
  EXPECT_EQ(tab->searchField()->text(), "BACK");
  EXPECT_TRUE(waitUntil([&] { return tab->searchField()->hasFocus(); }));

  // One event for each of the three clicks, carrying the state after the click: shown, hidden,
  // shown.
  const auto toggles = telemetry.named("memory_search_toggled");
  ASSERT_EQ(toggles.size(), 3u);
  EXPECT_EQ(toggles[0], (QVariantMap{{"search_visible", true}}));
  EXPECT_EQ(toggles[1], (QVariantMap{{"search_visible", false}}));
  EXPECT_EQ(toggles[2], (QVariantMap{{"search_visible", true}}));
}

TEST_F(MemoryTabTest, TheSortMenuOrdersCuesWhateverTheirCase) {
  // Update days 4, 2, 3, 1 run against added days 1, 2, 3, 4, so the default order proves that the
  // update date counts; by added date CHERRY would come first. The mixed case matters for the cue
  // orders: a plain character comparison would put CHERRY and Zebra before apple.
  auto tab = showTab({stored("banana", "b", 1, 4), stored("Zebra", "z", 2, 2), stored("apple", "a", 3, 3),
                      stored("CHERRY", "c", 4, 1)});
  EXPECT_EQ(cues(*tab), (QStringList{"banana", "apple", "Zebra", "CHERRY"}));
  QStringList labels;
  for (const QAction* action : tab->sortMenu()->actions()) {
    labels << action->text();
    EXPECT_FALSE(action->isCheckable());
  }
  EXPECT_EQ(labels, (QStringList{"Newest first", "Oldest first", "Cue A \u2192 Z", "Cue Z \u2192 A"}));
  EXPECT_EQ(tab->sortButton()->toolTip(), "Sort");
  EXPECT_EQ(tab->searchToggle()->toolTip(), "Search");

  const struct {
    // The position in the sort menu, counted from 0; it has to follow the label order checked
    // above.
    int item;
    QStringList order;
    const char* raw;
  } choices[] = {
      {2, {"apple", "banana", "CHERRY", "Zebra"}, "cueAZ"},
      {3, {"Zebra", "CHERRY", "banana", "apple"}, "cueZA"},
      {1, {"CHERRY", "Zebra", "apple", "banana"}, "dateOldest"},
      {1, {"CHERRY", "Zebra", "apple", "banana"}, "dateOldest"},  // the current one is sent again
      {0, {"banana", "apple", "Zebra", "CHERRY"}, "dateNewest"},
  };
  for (const auto& choice : choices) {
    // trigger() does what choosing the item does, without opening the menu, which would wait for
    // input.
    tab->sortMenu()->actions()[choice.item]->trigger();
    EXPECT_EQ(cues(*tab), choice.order) << choice.raw;
  }
  const auto sent = telemetry.named("memory_sort_changed");
  // Five choices, five events: choosing the current order again is not swallowed. Equal sizes also
  // keep the index into choices in range.
  ASSERT_EQ(sent.size(), std::size(choices));
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], (QVariantMap{{"sort", choices[i].raw}}));
}

// Editing renews the memory's update time: it moves to the top of the
// default order, while its place in the stored list stays.
TEST_F(MemoryTabTest, AnEditedMemoryMovesToTheTopOfNewestFirst) {
  auto tab = showTab({stored("brb", "Be right back.", 1, 1), stored("omw", "On my way", 2, 2)});
  ASSERT_EQ(cues(*tab), (QStringList{"omw", "brb"}));
  // Row 1 is "brb", as "omw" was updated a day later. The older one is edited because only its
  // move can show the new order.
  QTest::mouseClick(tab->rows()[1]->editButton(), Qt::LeftButton);
  MemoryEditorSheet* sheet = tab->memorySheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->editorModeTag(), "edit");
  EXPECT_EQ(sheet->content()->cue(), "brb");
  EXPECT_EQ(sheet->content()->expansion(), "Be right back.");
  QTest::keyClicks(sheet->content()->expansionEditor()->textView(), QStringLiteral(" Soon."));
  QTest::mouseClick(sheet->content()->saveButton(), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return tab->memorySheet() == nullptr; }));

  // Saving stamps the present time, so this order and the later date check need a machine clock
  // past 10:00 UTC on 2 February 2026.
  EXPECT_EQ(cues(*tab), (QStringList{"brb", "omw"}));
  const QList<MemoryEntry> entries = ZovedMemoryStorage::loadEntries();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].cue, "brb");
  // The date of adding must survive an edit; only the update time changes.
  EXPECT_EQ(entries[0].addedDate, day(1));
  EXPECT_GT(entries[0].updatedAt, day(2));
  EXPECT_EQ(telemetry.named("memory_editor_opened")[0], (QVariantMap{{"mode", "edit"}}));
}

TEST_F(MemoryTabTest, TheTrashRemovesAtOnceAndTheEmptyStateReturns) {
  auto tab = showTab({stored("brb", "Be right back.", 1, 1)});
  ASSERT_EQ(tab->rows().size(), 1);
  // The pointer is not used after the click, because the deletion takes the row out of the tab.
  MemoryListRow* row = tab->rows().first();
  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(row, &enter);
  QTest::mouseClick(row->deleteButton(), Qt::LeftButton);

  EXPECT_TRUE(tab->rows().isEmpty());
  EXPECT_TRUE(ZovedMemoryStorage::loadEntries().isEmpty());
  ASSERT_NE(tab->emptyState(), nullptr);
  EXPECT_EQ(tab->emptyState()->messageText()->text(), "No memories yet");
  EXPECT_NE(tab->examplesCard(), nullptr);
  EXPECT_EQ(tab->memorySheet(), nullptr);  // no confirmation
  // Gives anything the deletion left in the event queue a chance to run while the tab still
  // exists.
  processEvents();
}

TEST_F(MemoryTabTest, TheRowsButtonsShowOnlyWhileThePointerIsOverTheRow) {
  auto tab = showTab({stored("brb", "Be right back.", 1, 1), stored("omw", "On my way", 2, 2)});
  MemoryListRow* row = tab->rows().first();
  // A picture of the row at rest, taken before the pointer event. The hovered row has to differ
  // from it, and after leaving, the row has to match it pixel for pixel.
  const QImage plain = row->grab().toImage();
  EXPECT_FALSE(row->isHovered());
  EXPECT_FALSE(row->editButton()->isRevealed());
  EXPECT_FALSE(row->deleteButton()->isRevealed());

  // The event is sent to the row directly, so the result does not depend on where the real pointer
  // is. Only this row may react; the second one stays as it was.
  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(row, &enter);
  EXPECT_TRUE(row->editButton()->isRevealed());
  EXPECT_TRUE(row->deleteButton()->isRevealed());
  EXPECT_FALSE(tab->rows()[1]->editButton()->isRevealed());
  EXPECT_NE(row->grab().toImage(), plain);

  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(row, &leave);
  EXPECT_FALSE(row->editButton()->isRevealed());
  EXPECT_EQ(row->grab().toImage(), plain);
}

// Each showing reloads the stored list first, then says so.
TEST_F(MemoryTabTest, ComingOnScreenReloadsAndIsCounted) {
  auto tab = showTab();
  EXPECT_EQ(telemetry.named("memory_tab_viewed").size(), 1u);
  ZovedMemoryStorage::saveEntries({stored("brb", "Be right back.", 1, 1)});
  // Writing to the store does not reach a tab that is already on screen; its rows change with the
  // next showing.
  EXPECT_TRUE(tab->rows().isEmpty());
  tab->hide();
  tab->show();
  EXPECT_EQ(cues(*tab), QStringList{"brb"});
  EXPECT_EQ(telemetry.named("memory_tab_viewed").size(), 2u);
}

// Without a shown dashboard or an active window nothing shows, but the
// opening is counted and the editor kept.
TEST_F(MemoryTabTest, WithoutAWindowToHostItTheEditorDoesNotShow) {
  ZovedMemoryStorage::saveEntries({});
  // Built without showTab(), so this window is never shown or activated. The tabs of other tests
  // are destroyed when those tests end and cannot act as host here.
  MemoryTabView tab;
  tab.presentEditor(MemoryEditorMode::add());
  // The sheet exists although it is not presented, so a caller cannot take a non-null
  // memorySheet() as proof that the editor is on screen.
  ASSERT_NE(tab.memorySheet(), nullptr);
  EXPECT_FALSE(tab.memorySheet()->isVisible());
  EXPECT_FALSE(tab.memorySheet()->isPresented());
  EXPECT_EQ(telemetry.named("memory_editor_opened").size(), 1u);
}
