/*
 * Checks the status bar menu, tooltip, icon and actions of StatusBarController. The tests replace
 * its services with lambdas that capture local variables, build the controller, and read the
 * result from menuItems() or from the real QMenu behind the status item. Later changes reach it
 * through posted notifications or the shared managers, so events are processed, or a condition
 * polled, before the next look. Session, defaults, hotkey settings and usage stats are shared
 * objects, which is why signing in and choosing a shortcut come before the controller is made.
 */
#include "app/status_bar_controller.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "account/usage_stats_store.h"
#include "account/user_session_manager.h"
#include "core/notification_names.h"
#include "audio/microphone_routing_manager.h"
#include "keyboard/paste_last_carbon_modifiers.h"
#include "keyboard/hotkey_settings.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/store/meet_snapshot_cache.h"
#include "platform/base/notification_center.h"
#include "platform/desktop/status_item.h"
#include "platform/base/user_defaults.h"
#include "tests/support/manual_clock.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/qt_printers.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

namespace {


UserDefaults& statusBarDefaults() { return UserDefaults::standard(); }

// Flattens one menu level to text, with "---" for a separator, so that a single comparison covers
// entries, order and grouping. Submenus are not entered.
QStringList titles(const std::vector<StatusMenuItem>& items) {
  QStringList out;
  for (const StatusMenuItem& item : items) out << (item.isSeparator ? QStringLiteral("---") : item.title);
  return out;
}

// Finds the first entry with this title on the given level, or null. The pointer leads into
// `items`, so look the entry up again after the menu has been rebuilt.
const StatusMenuItem* find(const std::vector<StatusMenuItem>& items, const QString& title) {
  for (const StatusMenuItem& item : items) {
    if (!item.isSeparator && item.title == title) return &item;
  }
  return nullptr;
}

class StatusBarControllerTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the controller and the managers it uses meet the test service
  // from the start.
  void SetUp() override { TestEnvironment::useTestService(service); }

  // A session a previous run left signed in, found when the manager is made.
  void signIn() {
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
    ASSERT_TRUE(StoredSession::store());
    ASSERT_TRUE(UserSessionManager::shared().isAuthenticated());
  }

  TestService service;
};

TEST_F(StatusBarControllerTest, SignedOutMenuAndTooltip) {
  struct Case {
    bool accessibility;
    QStringList expected;
  };
  // Common to both cases; a missing accessibility permission only puts one more entry and
  // separator in front of it.
  const QStringList tail{"Sign In", "---", "Check for Updates", "---", "Quit"};
  for (const Case& c : {Case{true, QStringList{"Zoved", "---"} + tail},
                        Case{false, QStringList{"Zoved", "---", QString::fromUtf8("Enable Accessibility…"), "---"} +
                                        tail}}) {
    SCOPED_TRACE(c.accessibility);
    StatusBarController::Services services;
    services.isAccessibilityAuthorized = [&] { return c.accessibility; };
    StatusBarController controller(services);
    const auto& items = controller.menuItems();
    EXPECT_EQ(titles(items), c.expected);
    // The first entry is a heading: greyed out and without an action to perform.
    EXPECT_FALSE(items[0].enabled);
    EXPECT_TRUE(items[0].action.isEmpty());
    EXPECT_EQ(find(items, "Sign In")->action, "showDashboard");
    const StatusMenuItem* quit = find(items, "Quit");
    EXPECT_EQ(quit->keyEquivalent, "q");
    EXPECT_EQ(quit->keyEquivalentModifierMask, StatusMenuItem::commandMask);
    EXPECT_EQ(controller.nsStatusItem()->title(), QString::fromUtf8("🔄"));
    // While signed out the item shows a text glyph instead of an image.
    EXPECT_TRUE(controller.nsStatusItem()->image().isNull());
    EXPECT_EQ(controller.nsStatusItem()->toolTip(), "Zoved - Please sign in to use the app");

    // The real menu carries the same entries.
    QStringList shown;
    for (QAction* action : controller.nsStatusItem()->menu()->actions()) {
      shown << (action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    EXPECT_EQ(shown, c.expected);
  }
}

TEST_F(StatusBarControllerTest, SignedInMenuFollowsMeetingAndDebugSwitches) {
  signIn();
  bool meetingActive = false;
  StatusBarController::Services services;
  services.isMeetingActive = [&] { return meetingActive; };
  StatusBarController controller(services);
  // Neither switch is set yet, so there is no meeting entry and no Debug entry, and only one
  // separator stands before the update check.
  EXPECT_EQ(titles(controller.menuItems()),
            (QStringList{"Zoved", "---", "Show Dashboard", QString::fromUtf8("Install IDE Extension…"),
                         "Paste Last Transcript", "Microphone", "---", "Check for Updates", "---", "Quit"}));
  EXPECT_EQ(controller.nsStatusItem()->toolTip(), "Zoved - The private & fast voice dictation for Linux");

  statusBarDefaults().setBool("zoved.meet.cache.enabled", true);
  statusBarDefaults().setBool("zoved.debug_notifications_menu", true);
  // Rebuilt by hand, so the next check does not depend on a write to the defaults being noticed.
  controller.rebuildMenu();
  EXPECT_EQ(titles(controller.menuItems()),
            (QStringList{"Zoved", "---", "Show Dashboard", QString::fromUtf8("Install IDE Extension…"),
                         "Paste Last Transcript", "Start Meeting Notes", "Microphone", "---",
                         QString::fromUtf8("Debug ▸ Notifications"), "---", "Check for Updates", "---", "Quit"}));
  EXPECT_EQ(titles(find(controller.menuItems(), QString::fromUtf8("Debug ▸ Notifications"))->submenu),
            (QStringList{"Run Daily Evaluation Now", "Run Weekly Evaluation Now", "---", "Send Nudge: No Usage",
                         "Send Nudge: Low Usage", "---", "Send Milestone 100", "Send Milestone 200",
                         "Send Milestone 500", "Send Milestone 1000", "---", "Send Daily Summary (fabricate)",
                         "Send Weekly Summary (fabricate)", "---", "Request Notification Permission",
                         "Open Notification Settings"}));

  // A meeting starting posts its state change; the menu follows.
  meetingActive = true;
  // The service lambda holds meetingActive by reference, so the controller gets the new value as
  // soon as it asks again; this post is what makes it ask.
  NotificationCenter::defaultCenter().post(NotificationName::meetingSessionStateChanged);
  TestEnvironment::processEvents();
  // Start and Stop share one place in the menu: when one appears the other has to go.
  EXPECT_NE(find(controller.menuItems(), "Stop Meeting Notes"), nullptr);
  EXPECT_EQ(find(controller.menuItems(), "Start Meeting Notes"), nullptr);
}

TEST_F(StatusBarControllerTest, TheMeetingItemFollowsTheServedSwitchOnceTheCacheMirrorsIt) {
  signIn();
  // A skip or a fatal failure inside signIn() returns only from that helper, so the test has to
  // leave on its own.
  if (IsSkipped() || HasFatalFailure()) return;
  // Begins with the switch off in the cached document, so the entry is absent first and its later
  // appearance can only come from the refresh.
  MeetConfigDocuments::useCached(MeetConfigDocuments::switches(false, false));
  MeetSnapshotCache::start();
  StatusBarController controller(StatusBarController::Services{});
  EXPECT_EQ(find(controller.menuItems(), "Start Meeting Notes"), nullptr);

  // The service switches meetings on: the mirror changes and the menu is
  // rebuilt without being asked.
  service.script("GET", "/zoved/meet-config", ScriptedAnswer::json(200, MeetConfigDocuments::switches(true, false)));
  // The answer is scripted before this call, so the request finds it. The result comes later; the
  // condition below therefore searches the menu anew on each turn instead of keeping a pointer.
  MeetConfigStore::shared().refresh();
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return find(controller.menuItems(), "Start Meeting Notes") != nullptr; }));
  EXPECT_EQ(find(controller.menuItems(), "Start Meeting Notes")->action, "toggleMeetingNotes");
}

TEST_F(StatusBarControllerTest, SigningOutChangesMenuAndTooltip) {
  signIn();
  StatusBarController controller;
  ASSERT_NE(find(controller.menuItems(), "Show Dashboard"), nullptr);
  // The controller is not told directly. It has to follow the change of the shared session once
  // events have run.
  UserSessionManager::shared().logout();
  TestEnvironment::processEvents();
  EXPECT_NE(find(controller.menuItems(), "Sign In"), nullptr);
  EXPECT_EQ(find(controller.menuItems(), "Microphone"), nullptr);
  EXPECT_EQ(find(controller.menuItems(), "Paste Last Transcript"), nullptr);
  EXPECT_EQ(controller.nsStatusItem()->toolTip(), "Zoved - Please sign in to use the app");
}

TEST_F(StatusBarControllerTest, PasteLastKeyEquivalent) {
  signIn();
  const std::uint64_t controlOption = StatusMenuItem::controlMask | StatusMenuItem::optionMask;
  struct Case {
    bool enabled;
    QString character;
    QString keyEquivalent;
    std::uint64_t mask;
  };
  // The menu takes a key equivalent of one plain character. "v" is shown; "vv" is too long and "é"
  // is not ASCII, so both give an empty key but keep the Control and Option mask. A shortcut that
  // is switched off gives an empty key and the command mask.
  for (const Case& c : {Case{true, "v", "v", controlOption}, Case{true, "vv", "", controlOption},
                        Case{true, QString::fromUtf8("é"), "", controlOption},
                        Case{false, "v", "", StatusMenuItem::commandMask}}) {
    SCOPED_TRACE(c.character.toStdString() + (c.enabled ? " on" : " off"));
    // Set before the controller exists, so that its first menu already shows this shortcut.
    HotkeySettings::shared().setPasteLastShortcut(
        {c.enabled, 9, PasteLastCarbonModifiers::control | PasteLastCarbonModifiers::option,
         QString::fromUtf8("Ctrl + Alt + V"), c.character});
    StatusBarController controller;
    const StatusMenuItem* paste = find(controller.menuItems(), "Paste Last Transcript");
    ASSERT_NE(paste, nullptr);
    // The entry stays usable in each case; only the shortcut displayed beside it varies.
    EXPECT_TRUE(paste->enabled);
    EXPECT_EQ(paste->keyEquivalent, c.keyEquivalent);
    EXPECT_EQ(paste->keyEquivalentModifierMask, c.mask);
  }
}

TEST_F(StatusBarControllerTest, PasteLastOutcomes) {
  // Captured by reference below, so assigning a new outcome steers the next paste without building
  // another controller.
  StatusBarController::PasteLatestTranscriptOutcome outcome{};
  QString source;
  StatusBarController::Services services;
  // Answers at once through `done`, so the alerts can be checked right after perform() without
  // waiting.
  services.pasteLatestTranscript = [&](QString from, auto done) {
    source = from;
    done(outcome);
  };
  StatusBarController controller(services);
  QStringList alerts;
  // Takes the place of the real alert, recording message and text as two consecutive entries.
  controller.showInformationalAlert = [&](QString message, QString text) { alerts << message << text; };

  outcome = StatusBarController::PasteLatestTranscriptOutcome::inserted;
  controller.perform("pasteLastTranscript");
  EXPECT_EQ(source, "menu_bar");
  // A successful paste speaks for itself: no alert.
  EXPECT_TRUE(alerts.isEmpty());

  outcome = StatusBarController::PasteLatestTranscriptOutcome::noTranscripts;
  controller.perform("pasteLastTranscript");
  EXPECT_EQ(alerts, (QStringList{"Nothing to paste yet",
                                 "Dictate something first. Zoved saves each transcript on this computer automatically."}));

  // Without a dictation controller nothing happens.
  alerts.clear();
  // Emptied after construction, so the controller has to test the service when the action is
  // performed and not only when it is made.
  controller.services().pasteLatestTranscript = nullptr;
  controller.perform("pasteLastTranscript");
  EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(StatusBarControllerTest, MicrophoneSubmenuMarksTheSavedChoiceAndSelects) {
  if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
  signIn();
  StatusBarController controller;
  // Collects the ids of all checked rows, not just the first, so a comparison with a one-entry
  // list also proves that nothing else is checked. It searches the menu on each call because a
  // rebuild replaces the rows.
  const auto onRows = [&] {
    QStringList on;
    for (const StatusMenuItem& row : find(controller.menuItems(), "Microphone")->submenu) {
      if (row.isOn) on << row.representedObject.toString();
    }
    return on;
  };
  // Each row is a pair: the id that gets saved, then the title that is displayed.
  const auto rows = MicrophoneRoutingManager::shared().menuOptionRows();
  const StatusMenuItem* microphone = find(controller.menuItems(), "Microphone");
  ASSERT_EQ(microphone->submenu.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(microphone->submenu[i].title, rows[i].second);
    EXPECT_EQ(microphone->submenu[i].representedObject.toString(), rows[i].first);
    EXPECT_EQ(microphone->submenu[i].action, "selectMicrophone:");
  }
  EXPECT_EQ(onRows(), QStringList{"auto"});

  // A click on the second row of the real menu saves it; the routing
  // change rebuilds the menu.
  QMenu* submenu = nullptr;
  // Goes through the QMenu and not the item list, so that the path from a real click to the saved
  // choice is covered.
  for (QAction* action : controller.nsStatusItem()->menu()->actions()) {
    if (action->text() == "Microphone") submenu = action->menu();
  }
  ASSERT_NE(submenu, nullptr);
  // Needs a microphone besides "auto"; rows[1] and at(1) below rely on it.
  ASSERT_GE(rows.size(), 2u);
  const QString second = rows[1].first;
  submenu->actions().at(1)->trigger();
  TestEnvironment::processEvents();
  EXPECT_EQ(MicrophoneRoutingManager::shared().savedSelection().rowID(), second);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return onRows() == QStringList{second}; }));

  // A represented object that is not text does nothing.
  controller.perform("selectMicrophone:", QVariant(1));
  // QVariant can convert 1 to the text "1", but the saved choice must not move to that either.
  EXPECT_EQ(MicrophoneRoutingManager::shared().savedSelection().rowID(), second);
}

TEST_F(StatusBarControllerTest, UnreadDotAtTheTopRight) {
  bool unread = true;
  StatusBarController::Services services;
  services.hasUnreadSupportReply = [&] { return unread; };
  StatusBarController controller(services);
  StatusItem& item = *controller.nsStatusItem();
  // Samples one pixel of a freshly rendered icon. With inset 1 and size 6 the centre lies 1 + 3 =
  // 4 pixels from the right edge and 4 from the top.
  const auto dotPixel = [&] {
    const QImage icon = item.renderedIcon();
    // The dot's centre: 1 in from the top and right, 6 across.
    return icon.pixelColor(StatusItem::iconSize - StatusItem::dotInset - StatusItem::dotSize / 2,
                           StatusItem::dotInset + StatusItem::dotSize / 2);
  };
  // The service already reports an unread reply, yet the dot waits until the change is posted.
  EXPECT_FALSE(item.isDotVisible());

  NotificationCenter::defaultCenter().post(NotificationName::supportChatUnreadChanged);
  TestEnvironment::processEvents();
  EXPECT_TRUE(item.isDotVisible());
  const QColor shown = dotPixel();
  // Loose limits accept any strong red, while full opacity shows that the dot itself was hit and
  // not a blended edge.
  EXPECT_GT(shown.red(), 200);
  EXPECT_LT(shown.green(), 100);
  EXPECT_EQ(shown.alpha(), 255);
  // The opposite corner stays clear of it.
  EXPECT_NE(item.renderedIcon().pixelColor(StatusItem::dotInset + 2, StatusItem::iconSize - 3), shown);

  unread = false;
  NotificationCenter::defaultCenter().post(NotificationName::supportChatUnreadChanged);
  TestEnvironment::processEvents();
  EXPECT_FALSE(item.isDotVisible());
  // Compares the drawn pixel as well as the flag, so a dot left behind in the picture would be
  // noticed.
  EXPECT_NE(dotPixel(), shown);
}

TEST_F(StatusBarControllerTest, DebugActionsSetUpTheirCase) {
  // A fixed wall clock lets the expectations name exact days, and noon keeps them away from a day
  // change.
  ManualClock& clock = installManualClock();
  clock.setWallClock(QDateTime(QDate(2026, 3, 10), QTime(12, 0)));
  QStringList calls;
  StatusBarController::Services services;
  // Each service only logs its call. Comparing the whole list afterwards checks the order too: the
  // mark has to be cleared before the evaluation runs.
  services.clearLastNotificationDay = [&] { calls << "clearDay"; };
  services.clearLastWeeklyKey = [&] { calls << "clearWeek"; };
  services.clearHighestMilestoneNotified = [&] { calls << "clearMilestone"; };
  services.runDailyEvaluation = [&](QDateTime now) { calls << "daily " + now.toString(Qt::ISODate); };
  services.runWeeklyEvaluation = [&](QDateTime now) { calls << "weekly " + now.toString(Qt::ISODate); };
  StatusBarController controller(services);
  UserSessionManager& session = UserSessionManager::shared();

  controller.perform("debugNudgeNoUsage");
  // Used again for the weekly evaluation, which counts on the manual clock standing still between
  // the actions.
  const QString now = clock.now().toString(Qt::ISODate);
  EXPECT_EQ(calls, (QStringList{"clearDay", "daily " + now}));
  // An install date two days back together with zero words makes up the "no usage" case.
  EXPECT_EQ(statusBarDefaults().string(UsageStatsStore::installDateKey), clock.now().addDays(-2).toString(Qt::ISODate));
  EXPECT_EQ(session.dictatedWords(), 0);

  calls.clear();
  controller.perform("debugMilestone500");
  // Sets the word count and clears the mark, but calls neither evaluation.
  EXPECT_EQ(calls, QStringList{"clearMilestone"});
  EXPECT_EQ(session.dictatedWords(), 500);

  calls.clear();
  controller.perform("debugWeeklySummary");
  EXPECT_EQ(calls, (QStringList{"clearWeek", "weekly " + now}));
  // Copies, taken before the daily action overwrites one of the same days.
  const auto words = UsageStatsStore::shared().dailyWords();
  const auto minutes = UsageStatsStore::shared().dailySavedMinutes();
  // The sample covers the seven days before the clock's day and nothing earlier. Its ends, 100 and
  // 700 words, fit a rise of 100 a day; the last day's 35 minutes are one for every 20 words.
  EXPECT_EQ(words.value("2026-03-03"), 100);
  EXPECT_EQ(words.value("2026-03-09"), 700);
  EXPECT_EQ(minutes.value("2026-03-09"), 35.0);
  EXPECT_FALSE(words.contains("2026-03-02"));

  controller.perform("debugDailySummary");
  EXPECT_EQ(session.dictatedWords(), 1200);
  // Replaced, not added to: 200 words, where adding to the weekly sample would give 900.
  EXPECT_EQ(UsageStatsStore::shared().dailyWords().value("2026-03-09"), 200);
  EXPECT_EQ(UsageStatsStore::shared().dailySavedMinutes().value("2026-03-09"), 12.0);
}

}  // namespace
