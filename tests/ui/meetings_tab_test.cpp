/*
 * Builds the real meetings tab, presses its controls and compares the record card, the banners,
 * the list, the dialogs and the opened pages with what the model and the stores hold. A view is
 * either live, reading the shared database and the configuration served by TestService, or made
 * from a Fixture with fixed rows and state. Changes reach a live view by notification or
 * configuration refresh and then through the event loop, which is why many checks wait. The
 * factories for sheets and pages are static, so a test that sets one clears it at its end.
 */
#include "ui/meetings/meetings_tab_view.h"

#include "core/notification_names.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/record/meet_session_presenter.h"
#include "meetings/record/meeting_session_controller.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "meetings/store/meetstore_settings.h"
#include "tests/meetings/record/allowing_presenter.h"
#include "tests/meetings/service/meet_queue_install.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/manual_clock.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/dashboard/sidebar_view.h"
#include "ui/kit/banner.h"
#include "ui/kit/nav_item.h"
#include "ui/kit/rows.h"
#include "ui/meetings/meet_item_row.h"
#include "ui/meetings/meet_item_row_column.h"
#include "ui/meetings/meet_summary_status_views.h"
#include "ui/transcriber/transcriber_tab_view.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QHash>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

// State and start check as a test sets them. The view's closures point in here, so the struct is
// declared before the view. A new value shows only once something makes the view read it, in most
// tests announce().
struct TabScriptedSession {
  MeetingSessionState state = MeetingSessionState::idle();
  MeetingStartCheck check = MeetingStartCheck::ok();

  MeetingsTabModel::Sources sources() {
    return {[this] { return state; }, [this] { return check; }};
  }
  // The controller's notice, as a state change posts it.
  void announce() {
    // Posts and then runs the event loop once, which is enough for the card and banners to follow,
    // so tests look at them right after announce().
    NotificationCenter::defaultCenter().post(NotificationName::meetingSessionStateChanged);
    processEvents();
  }
};

class MeetingsTabTest : public ::testing::Test {
 protected:
  // The third switch, off here, is the one the header's button for AI apps depends on. A test that
  // needs it on serves another configuration and refreshes.
  void SetUp() override { useMeetConfig(service_, MeetConfigDocuments::switches(true, true, false)); }

  // Waits for the templates first, because the card's picker lists them. The fixed size matters as
  // well: it decides how many rows are in view, and so when the next page is loaded. The arguments
  // go to the view's constructor; without any, the view follows the application's own session
  // controller.
  template <class... Args>
  std::unique_ptr<MeetingsTabView> shownTab(Args&&... args) {
    EXPECT_TRUE(waitUntil([] { return !MeetTemplateStore::shared().templates().isEmpty(); }));
    auto view = std::make_unique<MeetingsTabView>(std::forward<Args>(args)...);
    view->resize(760, 640);
    view->show();
    processEvents();
    return view;
  }

  // Reads the database and not the view, so a test can tell a row that was deleted from one that
  // merely left the screen.
  static QList<MeetItem> storedMeetings() {
    return finished(MeetingDatabase::shared().fetchPage(MeetJobKind::meeting, 200)).value();
  }

  TestService service_;
};

}  // namespace

// ---- Record card and start checks

TEST_F(MeetingsTabTest, OnlyAnOkCheckEnablesStartAndOnlyTheSystemAudioCheckShowsItsBanner) {
  // One view goes through all the listed checks, so each turn also shows that the look of the one
  // before was undone. diskLow(512) has to stay last, as its hint is checked again after the loop.
  TabScriptedSession session;
  auto view = shownTab(session.sources());
  MeetRecordCard* card = view->recordCard();
  const std::vector<MeetingStartCheck> checks = {
      MeetingStartCheck::ok(),           MeetingStartCheck::featureDisabled(),
      MeetingStartCheck::unsupportedOS(), MeetingStartCheck::needsMicPermission(),
      MeetingStartCheck::needsSystemAudioPermission(), MeetingStartCheck::alreadyActive(),
      MeetingStartCheck::diskLow(512)};
  for (const MeetingStartCheck& check : checks) {
    session.check = check;
    session.announce();
    const bool ok = check == MeetingStartCheck::ok();
    EXPECT_EQ(card->hintText(), meetingsStartHint(check));
    EXPECT_EQ(card->startButton()->isEnabled(), ok);
    // The hint is also the button's description, so a screen reader can say why Start is disabled.
    EXPECT_EQ(card->startButton()->accessibleDescription(), meetingsStartHint(check));
    EXPECT_EQ(card->startButton()->backgroundToken(), ok ? ColorToken::brand : ColorToken::meetUnattributedBubble);
    EXPECT_EQ(card->startButton()->foregroundToken(), ok ? ColorToken::badgePremiumText : ColorToken::textSecondary);
    EXPECT_EQ(view->systemAudioBanner()->isVisible(),
              check.kind() == MeetingStartCheck::Kind::needsSystemAudioPermission);
  }
  EXPECT_EQ(card->hintText(), QStringLiteral("Only 512 MB free. Free up some space to record."));
  // A disabled Start does nothing when clicked: no meeting begins.
  QTest::mouseClick(card->startButton(), Qt::LeftButton);
  processEvents();
  // Looks at the application's own controller, because the scripted session would not show a
  // recording that had really begun.
  EXPECT_EQ(MeetingSessionController::shared().state(), MeetingSessionState::idle());
}

// The scripted check turns to ok before the press and no notice is announced, so the banner can
// leave only if the button itself leads to a new reading.
TEST_F(MeetingsTabTest, AllowAccessChecksAgainWhateverTheAnswer) {
  TabScriptedSession session;
  session.check = MeetingStartCheck::needsSystemAudioPermission();
  auto view = shownTab(session.sources());
  ASSERT_TRUE(view->systemAudioBanner()->isVisible());
  EXPECT_EQ(view->systemAudioBanner()->primaryButton()->text(), QStringLiteral("Try again"));
  // The answer is the coordinator's; the banner goes as soon as the check
  // that follows it no longer asks for access.
  session.check = MeetingStartCheck::ok();
  view->systemAudioBanner()->primaryButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !view->systemAudioBanner()->isVisible(); }, 10s));
  EXPECT_TRUE(view->recordCard()->startButton()->isEnabled());
}

TEST_F(MeetingsTabTest, TheRecordingClockTicksOnTheProcessClockIntoTheHourForm) {
  ManualClock& clock = installManualClock();
  TabScriptedSession session;
  auto view = shownTab(session.sources());
  // 3599 s are 59 minutes and 59 seconds, so a single tick of one second crosses into the hour
  // form.
  session.state = MeetingSessionState::recording(clock.now().addSecs(-3599));
  session.check = MeetingStartCheck::alreadyActive();
  session.announce();
  MeetRecordCard* card = view->recordCard();
  // The card has three faces: 0 offers Start, 1 is recording, 2 is mixing.
  ASSERT_EQ(card->faceIndex(), 1);
  EXPECT_EQ(card->clockText()->text(), QStringLiteral("59:59"));
  EXPECT_EQ(card->stopButton()->accessibleName(), QStringLiteral("Stop recording"));
  clock.advance(1s);
  EXPECT_EQ(card->clockText()->text(), QStringLiteral("1:00:00"));
  // A start in the future (a clock set back) reads 0, never a negative time.
  session.state = MeetingSessionState::recording(clock.now().addSecs(30));
  session.announce();
  EXPECT_EQ(card->clockText()->text(), QStringLiteral("00:00"));

  session.state = MeetingSessionState::mixing();
  session.announce();
  EXPECT_EQ(card->faceIndex(), 2);
  EXPECT_EQ(card->mixingText()->text(), QStringLiteral("Finishing the recording\u2026"));
  EXPECT_TRUE(card->templateName()->isVisible());
}

TEST_F(MeetingsTabTest, APickedTemplateLabelsThePickerAtOnceAndIsTheNextMeetingsDefault) {
  TabScriptedSession session;
  auto view = shownTab(session.sources());
  MeetTemplateStore& templates = MeetTemplateStore::shared();
  SummaryStylePicker* picker = view->recordCard()->templatePicker();
  ASSERT_TRUE(picker->isEnabled());
  QStringList entries;
  for (QAction* action : picker->menu()->actions()) entries << action->text();
  QStringList names;
  for (const MeetPromptTemplate& item : templates.templates()) names << item.name;
  EXPECT_EQ(entries, names);

  // The menu lists the templates in the store's order, as checked above, so its last action
  // belongs to the store's last template.
  picker->menu()->actions().last()->trigger();
  const MeetPromptTemplate chosen = templates.templates().last();
  // No event loop has run since the trigger, so the label, the store's default and the saved id
  // must all change within the press itself.
  EXPECT_EQ(picker->text(), chosen.name);
  EXPECT_EQ(templates.defaultTemplate(MeetJobKind::meeting)->id, chosen.id);
  EXPECT_EQ(MeetStoreSettings::lastTemplateID(MeetJobKind::meeting), chosen.id);

  // While recording the row names the choice and offers no menu.
  session.state = MeetingSessionState::recording(QDateTime::currentDateTimeUtc());
  session.announce();
  EXPECT_TRUE(view->recordCard()->templateName()->isVisible());
  EXPECT_FALSE(picker->isVisible());
  EXPECT_EQ(view->recordCard()->templateName()->text(), chosen.name);

  // No templates at all: the menu is off and reads the row's name, in both faces.
  MeetingsTabView::Fixture bare;
  bare.sessionState = MeetingSessionState::recording(QDateTime::currentDateTimeUtc());
  // This view is never shown. Text and enabled state are read from the widgets directly, which
  // also reaches the picker that the recording face hides.
  MeetingsTabView empty(bare);
  EXPECT_FALSE(empty.recordCard()->templatePicker()->isEnabled());
  EXPECT_EQ(empty.recordCard()->templatePicker()->text(), QStringLiteral("Summary style"));
  EXPECT_EQ(empty.recordCard()->templateName()->text(), QStringLiteral("Summary style"));
}

TEST_F(MeetingsTabTest, TheHeaderOffersMcpOnlyWhenAvailableAndItsSheetsWaitForTheirFactories) {
  MeetingsTabView::Fixture fixture;
  MeetingsTabView without(fixture);
  without.show();
  EXPECT_FALSE(without.mcpButton()->isVisible());
  EXPECT_TRUE(without.settingsButton()->isVisible());
  EXPECT_EQ(without.settingsButton()->accessibleName(), QStringLiteral("Meeting Notetaker settings"));
  without.hide();

  auto view = shownTab();
  EXPECT_FALSE(view->mcpButton()->isVisible());
  // The configuration turns the AI-app connection on while the list shows.
  service_.script("GET", "/zoved/meet-config",
                  ScriptedAnswer::json(200, MeetConfigDocuments::switches(true, true, true)));
  // Fetches the answer scripted just above. The view already exists, so the button has to appear
  // without the tab being built again.
  MeetConfigStore::shared().refresh();
  ASSERT_TRUE(waitUntil([&] { return view->mcpButton()->isVisible(); }));
  EXPECT_EQ(view->mcpButton()->toolTip(), QStringLiteral("Give AI apps access to your meetings"));

  // No sheet yet: the button does nothing and can be pressed again.
  view->settingsButton()->click();
  // Without a factory the flag must not stay raised, or the next press would be taken for one made
  // while a sheet is open.
  EXPECT_FALSE(view->model().showingSettings());
  // A sheet: shown while the flag holds, which its closing clears.
  QPointer<QWidget> sheet;
  // The sheet is held in a QPointer, which turns null when the widget is destroyed, so the test
  // never holds a dangling pointer to it.
  MeetingsTabView::mcpSheetFactory() = [&](QWidget* parent) {
    sheet = new QWidget(parent, Qt::Dialog);
    return sheet.data();
  };
  view->mcpButton()->click();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(view->model().showingMCP());
  view->mcpButton()->click();  // a second press makes no second sheet
  // Destroying the sheet stands for closing it, and the flag has to fall with it, with no further
  // call from the test.
  delete sheet.data();
  EXPECT_FALSE(view->model().showingMCP());
  // The factory outlives the test and captures its local sheet by reference, so it must not stay
  // installed.
  MeetingsTabView::mcpSheetFactory() = nullptr;
}

TEST_F(MeetingsTabTest, TheLiveVoiceNoticeFollowsTheLiveUploadSwitch) {
  useMeetConfig(service_, R"({"feature":{"enabled":true},"liveUpload":{"enabled":true,)"
                          R"("voiceNoticeText":"Voices go to the service as you speak."}})");
  // Checked first, so that a missing notice below points to the view and not to a configuration
  // that was never read.
  ASSERT_TRUE(MeetConfigStore::shared().current().liveUpload.enabled);
  auto view = shownTab();
  ASSERT_NE(view->liveVoiceNotice(), nullptr);
  auto* notice = qobject_cast<MeetLiveVoiceNotice*>(view->liveVoiceNotice());
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->noteText()->text(), QStringLiteral("Voices go to the service as you speak."));

  // Switched off while the tab shows: the notice goes at once.
  service_.script("GET", "/zoved/meet-config",
                  ScriptedAnswer::json(200, R"({"feature":{"enabled":true},"liveUpload":{"enabled":false}})"));
  MeetConfigStore::shared().refresh();
  // The view gives up its notice instead of hiding it, so the pointer taken above is not to be
  // used from here on.
  ASSERT_TRUE(waitUntil([&] { return view->liveVoiceNotice() == nullptr; }));
}

// ---- The list

TEST_F(MeetingsTabTest, RecordingsStillBeingWrittenUpShowTheBannerWithTheirCount) {
  insert(storedItem(MeetJobKind::meeting, 1, MeetItemStatus::queued));
  insert(storedItem(MeetJobKind::meeting, 2, MeetItemStatus::mixing));
  insert(storedItem(MeetJobKind::meeting, 3, MeetItemStatus::ready));
  TabScriptedSession session;
  auto view = shownTab(session.sources());
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 3; }));
  MeetProcessingBanner* banner = view->processingBanner();
  EXPECT_TRUE(banner->isShowing());
  EXPECT_EQ(banner->titleText()->text(), QStringLiteral("We've got your 2 recordings"));
  EXPECT_EQ(banner->accessibleName(), QStringLiteral("We've got your 2 recordings"));

  // The mixing row is the session's own while it mixes.
  session.state = MeetingSessionState::mixing();
  session.announce();
  EXPECT_EQ(banner->titleText()->text(), QStringLiteral("We've got your recording"));

  // No row in flight: the banner leaves.
  MeetingsTabView::Fixture settled;
  // A fixture whose only row is ready gives a count of 0, so the banner must stay away from the
  // start.
  settled.rows = {storedItem(MeetJobKind::meeting, 4, MeetItemStatus::ready)};
  MeetingsTabView quiet(settled);
  quiet.show();
  processEvents();
  EXPECT_FALSE(quiet.processingBanner()->isShowing());
  EXPECT_FALSE(quiet.processingBanner()->isVisible());
}

// The count crossing 0 and 1 fades and slides the banner; a change between
// other counts only retitles it.
TEST_F(MeetingsTabTest, TheBannerFadesInAtTheFirstRecordingInFlightAndOutAfterTheLast) {
  insert(storedItem(MeetJobKind::meeting, 1, MeetItemStatus::mixing));
  insert(storedItem(MeetJobKind::meeting, 2, MeetItemStatus::ready));
  TabScriptedSession session;
  // Starting while the session mixes keeps the count at 0 although a mixing row is stored.
  // Changing only the session state then moves the count to 1 and back, with no change in the
  // database.
  session.state = MeetingSessionState::mixing();
  auto view = shownTab(session.sources());
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 2; }));
  MeetProcessingBanner* banner = view->processingBanner();
  EXPECT_FALSE(banner->isShowing());
  EXPECT_FALSE(banner->isVisible());

  // The banner counts as fading while its graphics effect is enabled. The effect object may stay
  // attached afterwards, so its presence alone says nothing.
  const auto fading = [&] { return banner->graphicsEffect() && banner->graphicsEffect()->isEnabled(); };
  session.state = MeetingSessionState::idle();
  session.announce();
  EXPECT_TRUE(banner->isShowing());
  EXPECT_TRUE(banner->isVisible());
  EXPECT_TRUE(fading());
  // Right after the change the banner is still lower than the height it asks for, which shows that
  // it slides open and does not jump.
  EXPECT_LT(banner->height(), banner->sizeHint().height());
  ASSERT_TRUE(waitUntil([&] { return !fading(); }, 2s));
  // The limit used for the slide has to be lifted at the end, or the banner could not grow later.
  EXPECT_EQ(banner->maximumHeight(), QWIDGETSIZE_MAX);
  EXPECT_EQ(banner->titleText()->text(), QStringLiteral("We've got your recording"));

  session.state = MeetingSessionState::mixing();
  session.announce();
  // isShowing() tells where the banner is heading and isVisible() whether it is still on screen,
  // so during the fade out the first is already false while the second holds.
  EXPECT_FALSE(banner->isShowing());
  EXPECT_TRUE(fading());
  ASSERT_TRUE(waitUntil([&] { return !banner->isVisible(); }, 2s));
}

TEST_F(MeetingsTabTest, WithNoMeetingsTheSectionShowsTheEmptyStateAndNoCard) {
  auto view = shownTab();
  ASSERT_NE(view->emptyState(), nullptr);
  // An empty list has no card at all, so code that asks for the card has to expect null.
  EXPECT_EQ(view->listCard(), nullptr);
  QStringList texts;
  for (QLabel* label : view->emptyState()->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("No meetings yet")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Start a recording when your next meeting begins")));
  EXPECT_GE(view->emptyState()->minimumHeight(), 180);
}

// The 120 meetings arrive as pages of 50, 50 and 20. The transcription is stored to show that it
// stays out: with it the count would end at 121.
TEST_F(MeetingsTabTest, PagesLoadAsTheLastRowComesIntoViewAndComingBackStartsAgain) {
  for (int i = 0; i < 120; ++i) insert(storedItem(MeetJobKind::meeting, i, MeetItemStatus::ready));
  insert(storedItem(MeetJobKind::transcriber, 500, MeetItemStatus::ready));
  auto view = shownTab();
  const MeetItemRowList& list = view->rowList();
  ASSERT_TRUE(waitUntil([&] { return list.count() == 50; }));
  processEvents();
  // Waits 300 ms on a condition that never holds. A second page loaded without scrolling would
  // show here as a count of 100.
  waitUntil([] { return false; }, 300ms);
  EXPECT_EQ(list.count(), 50);
  // Newest first, a line after every row but the last.
  EXPECT_GT(view->rows()[0]->item().createdAt, view->rows()[1]->item().createdAt);
  // The line between two rows is found through the lower one, so the first row has none.
  EXPECT_EQ(list.dividerAbove(0), nullptr);
  for (qsizetype i = 1; i < view->rows().size(); ++i) EXPECT_NE(list.dividerAbove(i), nullptr) << i;

  // Each time the last row comes into view the next page comes: rows
  // recycled on the way still ask for it.
  QScrollBar* bar = view->scrollArea()->verticalScrollBar();
  // Scrolls down again at each poll, because every page that arrives moves the end of the range
  // further away.
  const auto scrolledToBottom = [&](qsizetype count) {
    bar->setValue(bar->maximum());
    return list.count() == count;
  };
  ASSERT_TRUE(waitUntil([&] { return scrolledToBottom(100); }));
  ASSERT_TRUE(waitUntil([&] { return scrolledToBottom(120); }));
  // The range grows once the page is laid out.
  ASSERT_TRUE(waitUntil([&] { return bar->setValue(bar->maximum()), list.rowAt(119) != nullptr; }));
  EXPECT_EQ(list.rowAt(119)->item().id, list.column()->items().last().id);
  EXPECT_NE(list.dividerAbove(119), nullptr);
  // Only rows near the view have a widget. At the bottom of the list the first row's has been
  // recycled, so rowAt() gives null for an item that is still in the list.
  EXPECT_EQ(list.rowAt(0), nullptr);

  // A row opens its page in place of the list; back reloads the first page.
  MeetItemRow* shown = list.rowAt(110);
  ASSERT_NE(shown, nullptr);
  QTest::mouseClick(shown->openButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view->model().openItem().has_value(); }));
  ASSERT_NE(view->detailPage(), nullptr);
  EXPECT_TRUE(view->detailPage()->isVisible());
  EXPECT_FALSE(view->listPage()->isVisible());
  // Left scrolled to the bottom, the reloaded first page would have its
  // last row in view at once and load the second page right behind it.
  ASSERT_GT(bar->value(), 0);
  view->model().closePage();
  EXPECT_TRUE(view->listPage()->isVisible());
  EXPECT_EQ(bar->value(), 0);
  ASSERT_TRUE(waitUntil([&] { return list.count() == 50; })) << list.count() << " rows, scrolled to " << bar->value();
  waitUntil([] { return false; }, 300ms);
  EXPECT_EQ(list.count(), 50);
}

namespace {

// Meetings of every height a row takes: plain, stopped by themselves (a
// wrapped line), failed (the strip), failed with Retry.
QList<MeetItem> manyMeetings(int count) {
  QList<MeetItem> items;
  for (int i = 0; i < count; ++i) {
    // A larger i gives an older item, so the list's order, newest first, is also the order of the
    // indices.
    MeetItem item = storedItem(MeetJobKind::meeting, -i * 60, MeetItemStatus::ready,
                               QStringLiteral("Meeting number %1").arg(i));
    // Item 3 was stopped by itself, item 5 failed after its audio was uploaded, item 16 failed
    // without a remote job, and item 0 is plain. Where both rules fit, as for 38, the first one
    // wins.
    if (i % 7 == 3) {
      item.status = MeetItemStatus::cancelled;
      item.stopReason = QStringLiteral("meet_call_ended");
    } else if (i % 11 == 5) {
      item.status = MeetItemStatus::failed;
      item.failureReason = QStringLiteral("meet_upload_failed");
      if (i % 2) {
        item.remoteJobID = QStringLiteral("job-%1").arg(i);
        item.audioUploaded = true;
      }
    }
    items << item;
  }
  return items;
}

// The rows come from the fixture and not from the store, so nothing is paged and all the items are
// in the list from the start.
std::unique_ptr<MeetingsTabView> fixtureTab(QList<MeetItem> items) {
  MeetingsTabView::Fixture fixture;
  fixture.rows = std::move(items);
  auto view = std::make_unique<MeetingsTabView>(fixture);
  view->resize(760, 640);
  view->show();
  processEvents();
  return view;
}

// Every built row shows the item of its place, where that item lies.
void expectRowsInPlace(const MeetItemRowList& list) {
  const MeetItemRowColumn* column = list.column();
  // Items without a built row are skipped. Id, title and place are compared separately, because a
  // recycled widget could take on the new item and still show the old text or lie in the old
  // place.
  for (qsizetype i = 0; i < column->count(); ++i) {
    const MeetItemRow* row = column->rowAt(i);
    if (!row) continue;
    EXPECT_EQ(row->item().id, column->items()[i].id) << i;
    EXPECT_EQ(row->titleText()->text(), column->items()[i].title) << i;
    EXPECT_EQ(row->geometry(), column->itemRect(i)) << i;
  }
}

}  // namespace

// The list has to know the height of all 2000 items while keeping at most 40 row widgets. The test
// measures the expected height on its own, scrolls through the list and then makes the window
// narrower.
TEST_F(MeetingsTabTest, TwoThousandItemsKeepOnlyTheRowsNearTheViewAndTheWholeListsHeight) {
  const QList<MeetItem> items = manyMeetings(2000);
  auto view = fixtureTab(items);
  const MeetItemRowList& list = view->rowList();
  QScrollBar* bar = view->scrollArea()->verticalScrollBar();
  QWidget* viewport = view->scrollArea()->viewport();
  ASSERT_EQ(list.count(), 2000);
  const MeetItemRowColumn* column = list.column();
  ASSERT_NE(column, nullptr);

  // The height the whole list takes, one row made for each item, a line
  // between each two.
  int whole = int(items.size()) - 1;
  {
    QWidget measure;
    // The sum starts from 1999, one pixel for each line between two items. Each row measured here
    // lives only for its own step of the loop, so 2000 of them never exist together.
    for (const MeetItem& item : items) whole += MeetItemRow(item, {}, {}, {}, &measure).heightAt(column->width());
  }
  EXPECT_EQ(column->height(), whole);
  EXPECT_EQ(list.card()->height(), whole);
  // The scroll range is the page's, whose end is the list's end and a margin.
  QWidget* page = view->scrollArea()->widget();
  const int above = column->mapTo(page, QPoint(0, 0)).y();
  EXPECT_EQ(bar->maximum(), page->height() - viewport->height());
  EXPECT_GE(page->height(), above + whole);
  EXPECT_LE(page->height(), above + whole + 64);

  // Counts all the row widgets below the view, hidden ones included, so rows hoarded for later use
  // would be noticed as well.
  const auto rowWidgets = [&] { return view->findChildren<MeetItemRow*>().size(); };
  EXPECT_LE(rowWidgets(), 40);
  EXPECT_NE(list.rowAt(0), nullptr);
  EXPECT_EQ(list.dividerAbove(0), nullptr);
  expectRowsInPlace(list);

  // Down through the list and to its end: a bounded set of rows, each in its
  // item's place.
  qsizetype most = 0;
  // Each step is a third longer than the view, 800 for a height of 600, so some items are jumped
  // over without ever being seen. The rows must come out right after a jump, not only when they
  // slide in one by one.
  for (int value = 0; value < bar->maximum(); value += 4 * viewport->height() / 3) {
    bar->setValue(value);
    processEvents();
    most = std::max(most, rowWidgets());
    const QRect middle(viewport->rect().center(), QSize(1, 1));
    const auto [first, last] = column->itemsInView();
    ASSERT_LE(first, last) << value;
    for (qsizetype i = first; i <= last; ++i) ASSERT_NE(list.rowAt(i), nullptr) << value << " " << i;
    // What is drawn at the view's middle is the row of the item placed there.
    const QPoint centre = column->mapFrom(viewport, middle.topLeft());
    for (qsizetype i = first; i <= last; ++i) {
      // A centre that falls on the line between two rows lies in no item's rectangle; nothing is
      // compared at such a position.
      if (!column->itemRect(i).contains(centre)) continue;
      QWidget* hit = viewport->childAt(middle.topLeft());
      // childAt() returns the innermost widget, often a label or button inside the row, so
      // belonging to the row is enough.
      EXPECT_TRUE(hit == list.rowAt(i) || list.rowAt(i)->isAncestorOf(hit)) << value << " " << i;
    }
  }
  expectRowsInPlace(list);
  EXPECT_LE(most, 40);

  bar->setValue(bar->maximum());
  processEvents();
  MeetItemRow* last = list.rowAt(1999);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->titleText()->text(), QStringLiteral("Meeting number 1999"));
  EXPECT_NE(list.dividerAbove(1999), nullptr);
  const QRect lastInView(last->mapTo(viewport, QPoint(0, 0)), last->size());
  EXPECT_TRUE(viewport->rect().contains(lastInView)) << lastInView.y() << " of " << viewport->height();
  EXPECT_EQ(column->itemsInView().second, 1999);
  expectRowsInPlace(list);

  // A narrower window wraps the longer lines: every height is measured again.
  view->resize(420, 640);
  processEvents();
  // (The list's four kinds of item, each measured once: titles of one script
  // are all one line high.)
  int narrow = int(items.size()) - 1;
  {
    QWidget measure;
    QHash<int, int> kinds;
    for (qsizetype i = 0; i < items.size(); ++i) {
      // Repeats the rules of manyMeetings and has to be changed along with them: item 0 is kind 0,
      // item 3 kind 1, item 16 kind 2 and item 5 kind 3.
      const int kind = i % 7 == 3 ? 1 : i % 11 == 5 ? 2 + int(i % 2) : 0;
      // The column's width is read after the resize and a pass of the event loop, so this measures
      // at the narrow width.
      if (!kinds.contains(kind)) kinds.insert(kind, MeetItemRow(items[i], {}, {}, {}, &measure).heightAt(column->width()));
      narrow += kinds.value(kind);
    }
  }
  EXPECT_GT(narrow, whole);
  EXPECT_EQ(column->height(), narrow);
  expectRowsInPlace(list);
}

TEST_F(MeetingsTabTest, TabGoesFromRowToRowPastTheRowsBuiltAtFirst) {
  const QList<MeetItem> items = manyMeetings(400);
  auto view = fixtureTab(items);
  QApplication::setActiveWindow(view.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  const MeetItemRowList& list = view->rowList();
  QWidget* viewport = view->scrollArea()->viewport();
  // rows() holds only the built rows, so this is how far Tab could get if no further rows were
  // made.
  const qsizetype builtAtFirst = list.rows().size();
  ASSERT_LT(builtAtFirst, 60);

  // The controls Tab visits, item by item, far past the rows built at first.
  QList<std::pair<qsizetype, QWidget* (*)(MeetItemRow*)>> expected;
  // The list stores functions and not widgets, because recycling changes which widget shows an
  // item. The plus turns each lambda into a plain function pointer, so that all four fit the
  // list's type.
  const auto open = +[](MeetItemRow* row) -> QWidget* { return row->openButton(); };
  const auto rename = +[](MeetItemRow* row) -> QWidget* { return row->renameButton(); };
  const auto remove = +[](MeetItemRow* row) -> QWidget* { return row->deleteButton(); };
  const auto retry = +[](MeetItemRow* row) -> QWidget* { return row->retryButton(); };
  const qsizetype target = builtAtFirst + 30;
  for (qsizetype i = 0; i <= target; ++i) {
    // Items differ in how many stops they have, so the presenter is asked which controls each one
    // shows. Open, rename, delete, retry is the order in which Tab has to visit them.
    const MeetItemRowPresenter shown(items[i]);
    if (shown.canOpen()) expected.append({i, open});
    if (shown.showsRename()) expected.append({i, rename});
    if (shown.showsDelete()) expected.append({i, remove});
    if (shown.showsRetry()) expected.append({i, retry});
  }
  ASSERT_EQ(expected.first().first, 0);
  list.rowAt(0)->openButton()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return list.rowAt(0)->openButton()->hasFocus(); }));
  const auto expectFocusOn = [&](qsizetype step) {
    const auto [index, control] = expected[step];
    MeetItemRow* row = list.rowAt(index);
    ASSERT_NE(row, nullptr) << "step " << step << " item " << index;
    ASSERT_EQ(QApplication::focusWidget(), control(row)) << "step " << step << " item " << index;
    // The focused control is scrolled into view.
    processEvents();
    const QRect where(row->mapTo(viewport, QPoint(0, 0)), row->size());
    EXPECT_TRUE(viewport->rect().intersects(where)) << "step " << step << " item " << index;
  };
  // Focus already rests on the first expected control, so the walk begins with step 1.
  for (qsizetype step = 1; step < expected.size(); ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    expectFocusOn(step);
    // A failed ASSERT inside the lambda leaves only the lambda. Without this check the walk would
    // go on from the wrong control and report a failure at every later step.
    if (HasFatalFailure()) return;
  }
  // The rows at the top were recycled on the way; the set stays bounded.
  EXPECT_EQ(list.rowAt(0), nullptr);
  EXPECT_LE(view->findChildren<MeetItemRow*>().size(), 60);

  // Back across rows built on the way.
  for (qsizetype step = expected.size() - 2; step >= expected.size() - 12; --step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    expectFocusOn(step);
    if (HasFatalFailure()) return;
  }
  // The name a screen reader reads is the item's in a recycled row too.
  MeetItemRow* focused = list.rowAt(expected[expected.size() - 12].first);
  EXPECT_EQ(focused->openButton()->accessibleName(), focused->presenter().accessibilityDescription());
  EXPECT_TRUE(focused->openButton()->accessibleName().startsWith(focused->item().title));
}

TEST_F(MeetingsTabTest, OpeningARowUsesThePageFactoryBothTabsShareWithTheWholeItem) {
  MeetItem whole = storedItem(MeetJobKind::meeting, 1, MeetItemStatus::ready, QStringLiteral("Retro"));
  whole.transcript = QStringLiteral("We shipped it.");
  whole.transcriptJSON = QStringLiteral(R"({"utterances":[]})");
  whole.summary = QStringLiteral("## Decisions");
  whole.promptText = QStringLiteral("Summarise the meeting.");
  const MeetItem meeting = insert(whole);
  std::vector<QUuid> made;
  std::optional<MeetItem> opened;
  // The factory belongs to the transcriber tab. Replacing it there and finding the new page here
  // shows that both tabs make their pages with the same one.
  TranscriberTabView::detailPageFactory() = [&](const MeetItem& item, std::function<void()> onBack) {
    made.push_back(item.id);
    opened = item;
    auto* page = new QPushButton(QStringLiteral("Back"));
    // The button calls onBack like a page's own way back, so the click further down closes the
    // page through the view.
    QObject::connect(page, &QPushButton::clicked, page, onBack);
    return page;
  };
  auto view = shownTab();
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 1; }));
  // The row holds what the list shows; the page gets every column.
  EXPECT_EQ(view->rows()[0]->item().transcript, std::nullopt);
  EXPECT_EQ(view->rows()[0]->item().summary, std::nullopt);
  QTest::mouseClick(view->rows()[0]->openButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !made.empty(); }));
  // Comparing the whole vector also shows that one click made one page and not two.
  ASSERT_EQ(made, std::vector<QUuid>{meeting.id});
  EXPECT_EQ(opened, meeting);
  qobject_cast<QPushButton*>(view->detailPage())->click();
  EXPECT_FALSE(view->model().openItem().has_value());
  // Cleared because the lambda refers to made and opened, which end with this test.
  TranscriberTabView::detailPageFactory() = nullptr;
}

TEST_F(MeetingsTabTest, EveryCloseOfTheDeleteDialogClearsItAndDeleteRemovesTheRowOnce) {
  const MeetItem ready = insert(storedItem(MeetJobKind::meeting, 1, MeetItemStatus::ready, QStringLiteral("Ready")));
  const MeetItem busy =
      insert(storedItem(MeetJobKind::meeting, 2, MeetItemStatus::processing, QStringLiteral("Busy")));
  auto view = shownTab();
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 2; }));

  // Cancel, Escape and closing the window each delete nothing.
  using Close = std::function<void(QMessageBox*)>;
  const std::vector<std::pair<const char*, Close>> closes = {
      {"cancel", [](QMessageBox* box) { box->reject(); }},
      {"escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }},
      {"close", [](QMessageBox* box) { box->close(); }},
  };
  for (const auto& [name, close] : closes) {
    // The busy meeting is the newer one and stands first, so row 1 is the ready one.
    view->rows()[1]->deleteButton()->click();
    ASSERT_NE(view->confirmation(), nullptr) << name;
    EXPECT_EQ(view->confirmation()->text(), QStringLiteral("Delete this meeting?"));
    EXPECT_TRUE(view->model().itemPendingDelete().has_value());
    close(view->confirmation());
    processEvents();
    EXPECT_FALSE(view->model().itemPendingDelete().has_value()) << name;
    EXPECT_EQ(storedMeetings().size(), 2) << name;
    // The old dialog can outlast its closing for a moment. The next turn must not start before it
    // is gone, or it could be taken for the new one.
    ASSERT_TRUE(waitUntil([&] { return view->confirmation() == nullptr; })) << name;
  }

  // The processing item says it stops; Delete takes it once.
  ASSERT_EQ(view->rows()[0]->item().id, busy.id);
  view->rows()[0]->deleteButton()->click();
  EXPECT_TRUE(view->confirmation()->informativeText().startsWith(
      QStringLiteral("This item is still being uploaded or processed; that stops now.")));
  QAbstractButton* destructive = nullptr;
  // Looks the button up by its label, so the test does not depend on the order in which the box
  // returns its buttons.
  for (QAbstractButton* button : view->confirmation()->buttons()) {
    if (button->text() == QStringLiteral("Delete")) destructive = button;
  }
  ASSERT_NE(destructive, nullptr);
  destructive->click();
  EXPECT_FALSE(view->model().itemPendingDelete().has_value());
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 1; }));
  EXPECT_EQ(view->rows()[0]->item().id, ready.id);
  // The one row left has become the last, so the line that stood between the two must be gone too.
  EXPECT_EQ(view->dividerAfter(0), nullptr);
  EXPECT_EQ(storedMeetings().size(), 1);
}

// ---- The whole road

TEST_F(MeetingsTabTest, StartAndStopRecordOnTheTestSoundServerAndTheCardFollows) {
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  installUploadQueue();
  auto presenter = std::make_shared<AllowingMeetPresenter>();
  MeetingSessionController& controller = MeetingSessionController::shared();
  controller.setPresenter(presenter);
  auto view = shownTab();
  MeetRecordCard* card = view->recordCard();
  ASSERT_TRUE(waitUntil([&] { return card->startButton()->isEnabled(); }, 10s)) << card->hintText().toStdString();

  // Mixing can be over between two polls of waitUntil. The face is therefore noted at every
  // session change, and the test later looks for 2 among those notes.
  std::vector<int> faces;
  QObject::connect(&view->model(), &MeetingsTabModel::sessionChanged, view.get(),
                   [&] { faces.push_back(card->faceIndex()); });
  QTest::mouseClick(card->startButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return card->faceIndex() == 1; }, 10s)) << presenter->errors.join(u'|').toStdString();
  EXPECT_EQ(controller.state().kind(), MeetingSessionState::Kind::recording);
  EXPECT_EQ(view->model().startCheck(), MeetingStartCheck::alreadyActive());
  // Lets the recording run for a second and a half with the event loop alive before it is stopped.
  waitUntil([] { return false; }, 1500ms);

  QTest::mouseClick(card->stopButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return card->faceIndex() == 0; }, 30s));
  EXPECT_NE(std::find(faces.begin(), faces.end(), 2), faces.end());
  EXPECT_EQ(controller.state(), MeetingSessionState::idle());
  const QList<MeetItem> stored = storedMeetings();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_TRUE(presenter->errors.isEmpty()) << presenter->errors.join(u'|').toStdString();
  // The controller is shared by the whole process, so the presenter made for this test is taken
  // off it again.
  controller.setPresenter(nullptr);
}

TEST_F(MeetingsTabTest, ANewUserFindsTheMeetingsTabInTheDashboard) {
  NewDashboardWindowController dashboard;
  dashboard.window()->show();
  SidebarView* sidebar = dashboard.shell()->sidebar();
  ASSERT_TRUE(sidebar->listedLabels().contains(QStringLiteral("Meetings")));
  QTest::mouseClick(sidebar->navItem(DashboardTab::meetings), Qt::LeftButton);
  ASSERT_EQ(dashboard.shell()->viewModel().selectedTab(), DashboardTab::meetings);
  // The cast fails if the dashboard put some other page behind the Meetings entry, so it checks
  // the link from sidebar to tab.
  auto* tab = qobject_cast<MeetingsTabView*>(dashboard.shell()->page());
  ASSERT_NE(tab, nullptr);
  // The empty state may not exist yet when the tab has just been opened, so its presence is polled
  // together with its visibility.
  ASSERT_TRUE(waitUntil([&] { return tab->emptyState() != nullptr && tab->emptyState()->isVisible(); }));
  EXPECT_TRUE(tab->recordCard()->isVisible());
  EXPECT_TRUE(tab->settingsButton()->isVisible());
  dashboard.window()->close();
}
