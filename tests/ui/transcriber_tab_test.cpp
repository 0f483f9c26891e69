/*
 * Drives the transcriber tab as a shown widget: files are dropped, chosen in the panel or handed
 * to handleImport, and the tests read the resulting rows, messages and stored items. Imports and
 * page loads finish after the call that starts them, so their outcome is awaited with waitUntil
 * before the plain checks follow. The stores and the controller are shared instances, so what one
 * tab stores is there for the next tab a test builds. Two plain tests check the file patterns and
 * the refusal texts without a tab.
 */
#include "core/error_message_catalog.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "meetings/store/meetstore_settings.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/test_environment.h"
#include "ui/dashboard/dashboard_deep_link.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/rows.h"
#include "ui/meetings/meet_item_row.h"
#include "ui/transcriber/transcriber_item_row.h"
#include "ui/transcriber/transcriber_tab_view.h"

#include <QAccessible>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

// Makes a file of the given size in the Downloads folder of the test home. resize fills it with
// zero bytes, so a test can depend on its name, extension and size but not on any sound in it.
// WriteOnly empties an existing file of the same name first.
QString audioFile(const QString& name, qint64 size = 2000) {
  const QString dir = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("Downloads"));
  QDir().mkpath(dir);
  const QString path = QDir(dir).filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  EXPECT_TRUE(file.resize(size));
  return path;
}

// Drags the files over the card and drops them, as the desktop delivers it.
void dropFiles(TranscriberDropCard* card, const QStringList& paths) {
  // The events hold only a pointer to this object, so it has to outlive both. sendEvent returns
  // after the handler has run, which makes a local enough.
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  data.setUrls(urls);
  const QPoint middle = card->rect().center();
  QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(card, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(card->zone()->isTargeted());
  EXPECT_EQ(card->zone()->titleText()->text(), QStringLiteral("Drop to transcribe"));
  QDropEvent drop(QPointF(middle), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(card, &drop);
  EXPECT_FALSE(card->zone()->isTargeted());
}

class TranscriberTabTest : public ::testing::Test {
 protected:
  // The tab as the dashboard shows it, once its first page has landed.
  std::unique_ptr<TranscriberTabView> shownTab() {
    // The templates are awaited before the tab is built, because tests read the style picker right
    // after this call. The check is EXPECT, as ASSERT cannot be used in a function that returns a
    // value.
    MeetTemplateStore& templates = MeetTemplateStore::shared();
    EXPECT_TRUE(waitUntil([&] { return !templates.templates().isEmpty(); }));
    auto view = std::make_unique<TranscriberTabView>();
    view->resize(760, 640);
    view->show();
    processEvents();
    return view;
  }

  // Reads the database and not the tab's rows, so a test can tell what was stored from what is
  // shown. One page holds up to 100 items, far more than a test here creates.
  static QList<MeetItem> storedTranscriberItems() {
    return finished(MeetingDatabase::shared().fetchPage(MeetJobKind::transcriber, 100)).value();
  }
};

}  // namespace

TEST_F(TranscriberTabTest, ADropImportsOnlyItsFirstFileAndShowsNoMessage) {
  auto view = shownTab();
  ASSERT_NE(view->emptyState(), nullptr);
  dropFiles(view->dropCard(), {audioFile(QStringLiteral("Interview.mp3")), audioFile(QStringLiteral("Second.mp3")),
                               audioFile(QStringLiteral("Third.mp3"))});
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 1; }));
  EXPECT_EQ(view->rows().first()->titleText()->text(), QStringLiteral("Interview"));
  EXPECT_FALSE(view->importMessage().has_value());
  // Lets events already queued run before the count, so a second file that was wrongly taken has a
  // chance to show up.
  processEvents();
  EXPECT_EQ(storedTranscriberItems().size(), 1);
}

TEST_F(TranscriberTabTest, ARefusedFileShowsWhyAndTheNextAcceptedOneClearsIt) {
  auto view = shownTab();
  // A megabyte counts as 1,000,000 bytes here: a limit of 500 would give 500,000,000, and the file
  // below is one byte larger, just over the limit.
  const qint64 limitBytes = qint64(MeetConfigStore::shared().current().upload.transcriberMaxFileMb * 1'000'000);

  auto tooLarge = view->handleImport(audioFile(QStringLiteral("long.mp3"), limitBytes + 1));
  ASSERT_TRUE(waitUntil([&] { return view->importMessage().has_value(); }));
  EXPECT_EQ(*view->importMessage(),
            QStringLiteral("File is too large. The limit is %1 MB.")
                .arg(qint64(MeetConfigStore::shared().current().upload.transcriberMaxFileMb)));
  EXPECT_TRUE(view->importMessageText()->isVisible());

  auto unsupported = view->handleImport(audioFile(QStringLiteral("notes.txt")));
  // The first refusal's message is still set, so waiting for any message would end at once; the
  // wait is for the new text. An empty optional compares unequal to it and keeps the wait going.
  ASSERT_TRUE(waitUntil([&] {
    return view->importMessage() == QStringLiteral("That file type isn't supported. Try m4a, mp3, wav or flac.");
  }));

  auto accepted = view->handleImport(audioFile(QStringLiteral("talk.wav")));
  ASSERT_TRUE(waitUntil([&] { return !view->importMessage().has_value(); }));
  EXPECT_FALSE(view->importMessageText()->isVisible());
}

// While the file is copied the tab stays live and shows it in a row of its
// own, with how far the copy is, until the item's row takes its place.
TEST_F(TranscriberTabTest, AFileBeingCopiedShowsItsProgressInARowUntilItsItemArrives) {
  auto view = shownTab();
  std::promise<void> release;
  auto copyThread = std::make_shared<std::atomic<std::thread::id>>();
  // Occupies the controller with a job that blocks until release is set, so the copy dropped later
  // stays at 0 %. The future is shared because a lambda holding a plain one cannot be copied. If
  // an ASSERT ends the test early, destroying the promise makes the future ready as well, so the
  // job does not wait for ever.
  TranscriberController::shared().enqueueForTesting([held = release.get_future().share(), copyThread] {
    copyThread->store(std::this_thread::get_id());
    held.wait();
  });
  ASSERT_TRUE(waitUntil([&] { return copyThread->load() != std::thread::id(); }));

  dropFiles(view->dropCard(), {audioFile(QStringLiteral("Board meeting.mp3"), 2'500'000)});
  ASSERT_TRUE(waitUntil([&] { return view->importRows().size() == 1; }));
  TranscriberImportRow* row = view->importRows().front();
  EXPECT_EQ(row->titleText()->text(), QStringLiteral("Board meeting.mp3"));
  EXPECT_EQ(row->metaText()->text(), QStringLiteral("Copying \u00B7 0%"));
  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(row->progressBar());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
  EXPECT_EQ(bar->text(QAccessible::Name), QStringLiteral("Copying Board meeting.mp3"));
  // The copy is held on another thread; this one answers and the list waits.
  EXPECT_NE(copyThread->load(), std::this_thread::get_id());
  EXPECT_TRUE(view->rows().isEmpty());

  release.set_value();
  // Both conditions sit in one wait, so a moment with the import row gone and the item's row not
  // yet there does not count as done. The title loses its extension on the way: "Board
  // meeting.mp3" becomes "Board meeting".
  ASSERT_TRUE(waitUntil([&] { return view->importRows().isEmpty() && view->rows().size() == 1; }));
  EXPECT_EQ(view->rows().first()->titleText()->text(), QStringLiteral("Board meeting"));
  EXPECT_FALSE(view->importMessage().has_value());
}

TEST_F(TranscriberTabTest, TheSummaryStyleMenuListsEveryTemplateAndSetsTheTranscriberDefault) {
  auto view = shownTab();
  MeetTemplateStore& templates = MeetTemplateStore::shared();
  SummaryStylePicker* picker = view->templatePicker();
  EXPECT_TRUE(picker->isEnabled());

  QStringList entries;
  for (QAction* action : picker->menu()->actions()) {
    entries << action->text();
    EXPECT_FALSE(action->isCheckable());
  }
  QStringList names;
  for (const MeetPromptTemplate& item : templates.templates()) names << item.name;
  // The lists are compared in order, which is what lets the last action be matched with the last
  // template below.
  EXPECT_EQ(entries, names);
  EXPECT_EQ(picker->text(), templates.defaultTemplate(MeetJobKind::transcriber)->name);

  // Choosing the last entry makes it the default of new transcriber items.
  picker->menu()->actions().last()->trigger();
  const MeetPromptTemplate chosen = templates.templates().last();
  EXPECT_EQ(MeetStoreSettings::lastTemplateID(MeetJobKind::transcriber), chosen.id);
  EXPECT_EQ(picker->text(), chosen.name);
  // The default is kept per job kind, so a choice made in this tab must leave the one for meetings
  // unset.
  EXPECT_FALSE(MeetStoreSettings::lastTemplateID(MeetJobKind::meeting).has_value());

  // With no templates at all the menu is off and the label names the row.
  TranscriberTabView bare(TranscriberTabView::Fixture{});
  EXPECT_FALSE(bare.templatePicker()->isEnabled());
  EXPECT_EQ(bare.templatePicker()->text(), QStringLiteral("Summary style"));
}

TEST_F(TranscriberTabTest, TheSwitchStartsFromTheLastChoiceAndStoresEachChange) {
  // The expected values follow from the configuration: with a default of true, the click stores
  // false and the second tab has to start at false.
  const bool configured = MeetConfigStore::shared().current().transcriber.diarizeDefault;
  {
    auto view = shownTab();
    EXPECT_EQ(view->identifySpeakersSwitch()->isChecked(), configured);
    EXPECT_EQ(view->identifySpeakersSwitch()->toolTip(), QStringLiteral("Labels who said what. Costs no extra minutes."));
    view->identifySpeakersSwitch()->click();
    EXPECT_EQ(MeetStoreSettings::diarizeChoice(), !configured);
  }
  // The first tab was destroyed at the end of the block, so this one can take the choice only from
  // what was stored.
  auto again = shownTab();
  EXPECT_EQ(again->identifySpeakersSwitch()->isChecked(), !configured);
}

TEST_F(TranscriberTabTest, RowsAreDividedAndADeleteAsksFirst) {
  // The number given to storedItem decides the order: 2 is listed above 1. The meeting has 3 and
  // would make a third row if the list did not filter by kind, so two rows show that it does.
  const MeetItem older = insert(storedItem(MeetJobKind::transcriber, 1, MeetItemStatus::ready, QStringLiteral("Older")));
  const MeetItem queued = insert(storedItem(MeetJobKind::transcriber, 2, MeetItemStatus::queued, QStringLiteral("Newer")));
  insert(storedItem(MeetJobKind::meeting, 3, MeetItemStatus::ready, QStringLiteral("A meeting")));
  auto view = shownTab();
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 2; }));
  EXPECT_EQ(view->rows()[0]->item().id, queued.id);
  // A divider goes with the row below it, so the top row has none. After the delete the remaining
  // row is on top and must have none either.
  EXPECT_EQ(view->dividerAbove(0), nullptr);
  EXPECT_NE(view->dividerAbove(1), nullptr);
  EXPECT_EQ(view->emptyState(), nullptr);

  // Cancel: nothing goes, and nothing is pending any more.
  view->confirmDelete(queued);
  ASSERT_NE(view->confirmation(), nullptr);
  EXPECT_EQ(view->confirmation()->text(), QStringLiteral("Delete this transcription?"));
  // The text depends on the item's status: the queued item gets the warning about its upload, the
  // ready one further down does not.
  EXPECT_TRUE(view->confirmation()->informativeText().startsWith(QStringLiteral("This item is still being uploaded")));
  view->confirmation()->reject();
  processEvents();
  EXPECT_FALSE(view->itemPendingDelete().has_value());
  EXPECT_EQ(storedTranscriberItems().size(), 2);

  view->confirmDelete(older);
  EXPECT_FALSE(view->confirmation()->informativeText().startsWith(QStringLiteral("This item is still")));
  QAbstractButton* destructive = nullptr;
  for (QAbstractButton* button : view->confirmation()->buttons()) {
    if (button->text() == QStringLiteral("Delete")) destructive = button;
  }
  ASSERT_NE(destructive, nullptr);
  destructive->click();
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 1; }));
  EXPECT_EQ(view->rows()[0]->item().id, queued.id);
  EXPECT_EQ(view->dividerAbove(0), nullptr);
}

TEST_F(TranscriberTabTest, ADeepLinkOpensATranscriberItemAndNothingElse) {
  const MeetItem loaded = insert(storedItem(MeetJobKind::transcriber, 2, MeetItemStatus::ready, QStringLiteral("Loaded")));
  const MeetItem meeting = insert(storedItem(MeetJobKind::meeting, 3, MeetItemStatus::ready, QStringLiteral("Meeting")));
  auto view = shownTab();
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 1; }));

  // An item of another kind opens nothing, and the request is used up.
  DashboardDeepLink::request(DashboardTab::transcriber, meeting.id);
  // A deep link goes through request(), then take(), and the item stays pending after that until
  // openDeepLinkedItem() looks at it. pendingItem() then shows whether the tab used the request
  // up.
  DashboardDeepLink::take();
  processEvents();
  auto first = view->openDeepLinkedItem();
  // No signal says that an item was not opened, so the condition is never true and the wait lasts
  // its full 200 ms; its false result is expected and ignored.
  waitUntil([&] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(view->openedItem().has_value());
  EXPECT_FALSE(DashboardDeepLink::pendingItem().has_value());

  // A request for another tab stays where it is.
  DashboardDeepLink::request(DashboardTab::meetings, meeting.id);
  DashboardDeepLink::take();
  auto second = view->openDeepLinkedItem();
  processEvents();
  EXPECT_FALSE(view->openedItem().has_value());
  EXPECT_TRUE(DashboardDeepLink::pendingItem().has_value());
  DashboardDeepLink::discardItem();

  // A loaded row opens in place of the list; going back shows the list.
  DashboardDeepLink::request(DashboardTab::transcriber, loaded.id);
  DashboardDeepLink::take();
  auto third = view->openDeepLinkedItem();
  ASSERT_TRUE(waitUntil([&] { return view->openedItem().has_value(); }));
  EXPECT_EQ(view->openedItem()->id, loaded.id);
  EXPECT_TRUE(view->detailPage()->isVisible());
  view->closeItem();
  EXPECT_FALSE(view->openedItem().has_value());
  EXPECT_TRUE(view->dropCard()->isVisible());
}

TEST(TranscriberOpenPanelTest, OffersAudioAndMpeg4VideoOnly) {
  const QStringList patterns = transcriberOpenPanelPatterns();
  for (const char* offered : {"*.mp3", "*.m4a", "*.wav", "*.flac", "*.ogg", "*.mp4"}) {
    // contains() compares whole entries, so each pattern has to be an entry of its own and not
    // part of a longer filter string.
    EXPECT_TRUE(patterns.contains(QString::fromLatin1(offered))) << offered;
  }
  for (const char* refused : {"*.txt", "*.mkv", "*.pdf", "*.mov"}) {
    EXPECT_FALSE(patterns.contains(QString::fromLatin1(refused))) << refused;
  }
}

TEST(TranscriberImportMessageTest, EachRefusalHasItsTextAndAnAcceptedFileNone) {
  using Outcome = TranscriberController::ImportOutcome;
  using Kind = Outcome::Kind;
  EXPECT_FALSE(transcriberImportMessage(Outcome::of(Kind::accepted)).has_value());
  EXPECT_EQ(transcriberImportMessage(Outcome::of(Kind::copyFailed)),
            QStringLiteral("Couldn't read that file. Check it still exists and try again."));
  EXPECT_EQ(transcriberImportMessage(Outcome::of(Kind::diskFull)),
            ErrorMessageCatalog::shared().message(QStringLiteral("transcriber_disk_full")));
  // The limit is printed without grouping separators, whatever the locale.
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(transcriberImportMessage(Outcome::of(Kind::tooLarge, 12000)),
            QStringLiteral("File is too large. The limit is 12000 MB."));
  QLocale::setDefault(previous);
}

TEST_F(TranscriberTabTest, ChooseFileOpensAPanelForOneAudioFileWhoseChoiceIsImported) {
  auto view = shownTab();
  view->dropCard()->zone()->chooseFileButton()->click();
  QFileDialog* panel = view->openPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
  ASSERT_EQ(panel->nameFilters().size(), 1);
  EXPECT_TRUE(panel->nameFilters().first().contains(QStringLiteral("*.mp3")));

  // A second click while it is open opens no second panel.
  view->dropCard()->zone()->chooseFileButton()->click();
  EXPECT_EQ(view->openPanel(), panel);

  const QString file = audioFile(QStringLiteral("Lecture.mp3"));
  // The file is selected and accepted from code, which needs Qt's own dialog and not one drawn by
  // the platform.
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->selectFile(file);
  // accept() is protected in QFileDialog, so it is called by name through the meta object. The
  // file has to exist by now, because the panel is in ExistingFile mode.
  QMetaObject::invokeMethod(panel, "accept");
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 1; }));
  EXPECT_EQ(view->rows().first()->titleText()->text(), QStringLiteral("Lecture"));
  EXPECT_TRUE(waitUntil([&] { return view->openPanel() == nullptr; }));
}
