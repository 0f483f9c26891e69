/*
 * Exercises the update alerts through a real UpdateCoordinator, either by its show calls or by
 * version checks that a TestService answers with a small feed. The alert is read from
 * currentAlert() and answered by key or click; the effects are read from telemetry, opened links,
 * posted notifications, skipped versions and the stored check time. The bundle with the running
 * version is set up before a coordinator is used. Checks and answers finish after the call that
 * starts them, so their effects are awaited.
 */
#include "ui/install/update_dialogs.h"

#include "core/notification_names.h"
#include "install/version_manager.h"
#include "platform/base/bundle.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "tests/support/manual_clock.h"
#include "tests/support/opened_links.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_info_plist.h"
#include "tests/support/test_service.h"
#include "tests/ui/recorded_telemetry.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <chrono>

namespace {

const QString kDialogFeedPath = "/appcast.xml";

// nullopt stands for a bundle without a short version. The default feed address serves tests that
// show dialogs directly; those that run a check pass the test service's address instead.
void useDialogBundle(const std::optional<QString>& runningVersion, const QString& feedURL = "https://updates.example.com/a.xml") {
  useUpdateTestBundle(runningVersion, feedURL);
}

QStringList buttonTitles(QMessageBox* box) {
  QStringList titles;
  for (QAbstractButton* button : box->buttons()) titles << button->text();
  return titles;
}

QByteArray dialogFeed(const QString& latest, const QString& minimum = {}) {
  QByteArray xml = "<rss xmlns:zoved=\"x\"><channel><item><zoved:shortVersionString>" + latest.toUtf8() +
                   "</zoved:shortVersionString>";
  if (!minimum.isEmpty()) xml += "<zoved:minimumAutoupdateVersion>" + minimum.toUtf8() + "</zoved:minimumAutoupdateVersion>";
  return xml + "</item></channel></rss>";
}

}  // namespace

TEST(UpdateDialogsTest, AlertTextsButtonsAndEvents) {
  useDialogBundle("1.4");
  RecordedTelemetry telemetry;
  // The latest version comes first, then the minimum. They differ so that a mix-up shows: the
  // forced alert must name 1.5 and the optional one 1.6.
  const RemoteVersionInfo info{"1.6", "1.5"};
  struct Case {
    const char* name;
    std::function<void(UpdateCoordinator&)> show;
    QString message;
    QString informative;
    QStringList buttons;
    QMessageBox::Icon icon;
    QString event;
    QVariantMap properties;
  };
  // Without information the telemetry says "Unknown" while the text leaves that version out. An
  // empty event means that none may be sent.
  const Case cases[] = {
      {"forced with information", [&](UpdateCoordinator& c) { c.showForceUpgradeDialog(info); }, "Update Required",
       "Your version of Zoved is no longer supported. Please update to continue using the app.\n\n"
       "Current version: 1.4\nRequired version: 1.5",
       {"Update Now", "Quit App"}, QMessageBox::Critical, "app_upgrade_required_shown",
       {{"current_version", "1.4"}, {"required_version", "1.5"}}},
      {"forced without", [](UpdateCoordinator& c) { c.showForceUpgradeDialog(std::nullopt); }, "Update Required",
       "Your version of Zoved is no longer supported. Please update to continue using the app.\n\nCurrent version: 1.4",
       {"Update Now", "Quit App"}, QMessageBox::Critical, "app_upgrade_required_shown",
       {{"current_version", "1.4"}, {"required_version", "Unknown"}}},
      {"optional with information", [&](UpdateCoordinator& c) { c.showOptionalUpdateDialog(info); }, "Update Available",
       "A new version (1.6) is available. Would you like to update now?\n\nCurrent version: 1.4",
       {"Update Now", "Later"}, QMessageBox::Information, "app_upgrade_optional_shown",
       {{"current_version", "1.4"}, {"available_version", "1.6"}}},
      {"optional without", [](UpdateCoordinator& c) { c.showOptionalUpdateDialog(std::nullopt); }, "Update Available",
       "A new version is available. Would you like to update now?\n\nCurrent version: 1.4", {"Update Now", "Later"},
       QMessageBox::Information, "app_upgrade_optional_shown",
       {{"current_version", "1.4"}, {"available_version", "Unknown"}}},
      {"up to date", [](UpdateCoordinator& c) { c.showUpToDateDialog(); }, "Up to Date",
       "You have the latest version of Zoved.\n\nCurrent version: 1.4", {"OK"}, QMessageBox::Information, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder outlives the single case, so earlier events are dropped to let names() below
    // match exactly one.
    telemetry.events.clear();
    UpdateCoordinator coordinator;
    c.show(coordinator);
    QMessageBox* box = coordinator.currentAlert();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), c.message);
    EXPECT_EQ(box->informativeText(), c.informative);
    EXPECT_EQ(buttonTitles(box), c.buttons);
    EXPECT_EQ(box->icon(), c.icon);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(box->isVisible());
    // The first button is also the default, which is why Return takes "Update Now" in the keyboard
    // test below.
    EXPECT_EQ(box->defaultButton()->text(), c.buttons.first());
    if (c.event.isEmpty()) {
      EXPECT_TRUE(telemetry.events.empty());
    } else {
      ASSERT_EQ(telemetry.names(), QStringList{c.event});
      EXPECT_EQ(telemetry.events[0].properties, c.properties);
    }
  }
}

TEST(UpdateDialogsTest, RunningVersionIsUnknownWithoutAShortVersion) {
  useDialogBundle(std::nullopt);
  RecordedTelemetry telemetry;
  UpdateCoordinator coordinator;
  coordinator.showUpToDateDialog();
  EXPECT_EQ(coordinator.currentAlert()->informativeText(), "You have the latest version of Zoved.\n\nCurrent version: Unknown");
}

TEST(UpdateDialogsTest, ForcedUpgradeButtonsByKeyboard) {
  useDialogBundle("1.4");
  TestEnvironment::writeConfigPlist({{"WEBSITE_URL", "https://www.example.com/zoved"}});
  RecordedTelemetry telemetry;
  OpenedLinks links;
  // The notification is posted once the alert has closed, so waiting for the count shows that the
  // answer was handled.
  PostCounter posted(NotificationName::forceUpgradeRequired);
  UpdateCoordinator coordinator;
  int terminations = 0;
  // Quitting goes through this hook, so the test can count it while its own process runs on.
  coordinator.terminateApplication = [&terminations] { ++terminations; };

  // Return takes "Update Now": the site opens and the application runs on.
  coordinator.showForceUpgradeDialog(RemoteVersionInfo{"1.6", "1.5"});
  QTest::keyClick(coordinator.currentAlert(), Qt::Key_Return);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return posted.count == 1; }));
  EXPECT_EQ(links.urls, QList<QUrl>{QUrl("https://www.example.com/zoved")});
  EXPECT_EQ(terminations, 0);

  // Escape does not answer it; "Quit App" is reached by the keyboard.
  telemetry.events.clear();
  coordinator.showForceUpgradeDialog(RemoteVersionInfo{"1.6", "1.5"});
  QMessageBox* box = coordinator.currentAlert();
  QTest::keyClick(box, Qt::Key_Escape);
  // Gives a close that Escape might have set off time to happen before the alert is checked to be
  // still open.
  TestEnvironment::processEvents();
  EXPECT_TRUE(box->isVisible());
  auto* quit = box->findChild<QAbstractButton*>("quitApp");
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->focusPolicy() & Qt::TabFocus);
  EXPECT_EQ(quit->accessibleName(), "Quit App");
  QTest::keyClick(quit, Qt::Key_Space);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return posted.count == 2; }));
  EXPECT_EQ(telemetry.names(), (QStringList{"app_upgrade_required_shown", "app_upgrade_required_declined"}));
  EXPECT_TRUE(telemetry.named("app_upgrade_required_declined")[0].isEmpty());
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(links.urls.size(), 1);
}

TEST(UpdateDialogsTest, LaterRemembersTheVersionAndUpdateNowOpensTheSite) {
  useDialogBundle("1.4");
  TestEnvironment::writeConfigPlist({{"WEBSITE_URL", "https://www.example.com/zoved"}});
  RecordedTelemetry telemetry;
  OpenedLinks links;
  UpdateCoordinator coordinator;

  coordinator.showOptionalUpdateDialog(RemoteVersionInfo{"1.6", "1.6"});
  // Escape counts as "Later" in the optional alert, unlike in the forced one, which ignores it.
  QTest::keyClick(coordinator.currentAlert(), Qt::Key_Escape);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return VersionManager::shared().isVersionSkipped("1.6"); }));
  EXPECT_EQ(telemetry.named("app_upgrade_optional_declined"), (std::vector<QVariantMap>{{{"version", "1.6"}}}));

  // Without information "Later" stores nothing.
  coordinator.showOptionalUpdateDialog(std::nullopt);
  QTest::keyClick(coordinator.currentAlert(), Qt::Key_Escape);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return telemetry.named("app_upgrade_optional_declined").size() == 2; }));
  EXPECT_EQ(telemetry.named("app_upgrade_optional_declined")[1], (QVariantMap{{"version", "Unknown"}}));
  // The list still holds just 1.6: without information there is no version to remember, so the
  // second answer leaves only an event.
  EXPECT_EQ(UserDefaults::standard().array(VersionManager::skippedVersionsKey)->size(), 1);

  coordinator.showOptionalUpdateDialog(RemoteVersionInfo{"1.7", "1.7"});
  // The first button is "Update Now", by the order the table test checks. Taking it must not put
  // 1.7 on the skipped list.
  QTest::mouseClick(coordinator.currentAlert()->buttons().first(), Qt::LeftButton);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return links.urls.size() == 1; }));
  EXPECT_FALSE(VersionManager::shared().isVersionSkipped("1.7"));
}

TEST(UpdateDialogsTest, ChecksShowTheAnswerUnlessItWasPutOff) {
  // The test never advances the manual clock, so the checks below fall within the same 24 hours
  // however slowly the test runs.
  installManualClock();
  TestService service;
  useDialogBundle("1.9.3", service.baseUrl() + kDialogFeedPath);
  RecordedTelemetry telemetry;
  // Version parts compare as numbers: 1.10.0 is newer than 1.9.3 because 10 is above 9, although
  // as text it would sort before it.
  service.script("GET", kDialogFeedPath, ScriptedAnswer{200, dialogFeed("1.10.0"), "application/rss+xml"});
  UpdateCoordinator coordinator;

  coordinator.runInitialVersionCheckIfNeeded();
  // The repeated call must send nothing, which the request count of 1 below confirms.
  coordinator.runInitialVersionCheckIfNeeded();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return coordinator.currentAlert() != nullptr; }));
  EXPECT_EQ(service.requestCount(kDialogFeedPath), 1u);
  EXPECT_EQ(coordinator.currentAlert()->text(), "Update Available");
  QTest::keyClick(coordinator.currentAlert(), Qt::Key_Escape);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return coordinator.currentAlert() == nullptr; }));

  // Within 24 hours an unforced check only logs that it skips.
  LogCapture log;
  coordinator.checkForVersionUpdates(false);
  EXPECT_EQ(service.requestCount(kDialogFeedPath), 1u);
  EXPECT_TRUE(log.contains("⏭️ Skipping version check - too soon since last check"));

  // The put-off version shows nothing at a forced check...
  coordinator.checkForVersionUpdates(true);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount(kDialogFeedPath) == 2u; }));
  // The request count shows that the service was asked, not that the answer was handled. A
  // condition that never holds makes this a plain 200 ms wait, in which a wrong alert could
  // appear.
  TestEnvironment::waitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(coordinator.currentAlert(), nullptr);
  EXPECT_TRUE(log.contains("🚀 STARTING version check (force=true)"));

  // ...while a forced upgrade to it still alerts.
  service.script("GET", kDialogFeedPath, ScriptedAnswer{200, dialogFeed("1.10.0", "1.10.0"), "application/rss+xml"});
  PostCounter posted(NotificationName::forceUpgradeRequired);
  coordinator.checkForVersionUpdates(true);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return coordinator.currentAlert() != nullptr; }));
  EXPECT_EQ(coordinator.currentAlert()->text(), "Update Required");
  EXPECT_EQ(telemetry.named("app_upgrade_required_shown")[0].value("required_version"), "1.10.0");
  EXPECT_EQ(posted.count, 0);  // only once the alert closes
}

TEST(UpdateDialogsTest, AFailedCheckShowsNothing) {
  TestService service;
  useDialogBundle("1.0", service.baseUrl() + kDialogFeedPath);
  // The body is a complete feed offering 9.0 to a running 1.0, so the missing alert is due to the
  // 500 status and not to the content.
  service.script("GET", kDialogFeedPath, ScriptedAnswer{500, dialogFeed("9.0"), "text/html"});
  UpdateCoordinator coordinator;
  coordinator.checkForVersionUpdates(true);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount(kDialogFeedPath) == 1u; }));
  TestEnvironment::waitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(coordinator.currentAlert(), nullptr);
  // The failed attempt stores no check time, so it does not count as a last check.
  EXPECT_FALSE(UserDefaults::standard().contains(VersionManager::lastCheckKey));
}

TEST(UpdateDialogsTest, ACoordinatorGoneBeforeTheAnswerShowsNothing) {
  TestService service;
  useDialogBundle("1.0", service.baseUrl() + kDialogFeedPath);
  RecordedTelemetry telemetry;
  // The minimum of 9.0 is above the running 1.0, an answer that calls for the forced alert. The
  // silence below therefore comes from the coordinator being gone and not from the feed.
  service.script("GET", kDialogFeedPath, ScriptedAnswer{200, dialogFeed("1.0", "9.0"), "application/rss+xml"});
  PostCounter posted(NotificationName::forceUpgradeRequired);
  auto coordinator = std::make_unique<UpdateCoordinator>();
  coordinator->checkForVersionUpdates(true);
  coordinator.reset();
  // The check time is stored even without the coordinator, so it serves as the sign that the
  // answer arrived. The events run after it give a late alert or notification its chance to show.
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return UserDefaults::standard().contains(VersionManager::lastCheckKey); }));
  TestEnvironment::processEvents();
  EXPECT_TRUE(telemetry.events.empty());
  EXPECT_EQ(posted.count, 0);
}

TEST(UpdateDialogsTest, DailyChecksUseOneTimerStoppedWithTheCoordinator) {
  ManualClock& clock = installManualClock();
  TestService service;
  useDialogBundle("1.0", service.baseUrl() + kDialogFeedPath);
  service.script("GET", kDialogFeedPath, ScriptedAnswer{200, dialogFeed("1.0"), "application/rss+xml"});
  const std::chrono::seconds day(UpdateCoordinator::dailyIntervalSeconds);
  auto coordinator = std::make_unique<UpdateCoordinator>();
  coordinator->scheduleDailyChecks();
  // Scheduling again must not add a second timer, which would make two checks fall due at each
  // tick.
  coordinator->scheduleDailyChecks();
  EXPECT_EQ(clock.activeTimerCount(day, true), 1u);

  // The first tick a full day later checks and records the time a little after it...
  clock.advance(day);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return UserDefaults::standard().contains(VersionManager::lastCheckKey); }));
  EXPECT_EQ(service.requestCount(kDialogFeedPath), 1u);
  // ...so, recorded late, the next tick is too soon and the one after checks.
  UserDefaults::standard().setDouble(VersionManager::lastCheckKey,
                                     UserDefaults::standard().doubleValue(VersionManager::lastCheckKey) + 1);
  clock.advance(day);
  TestEnvironment::processEvents();
  EXPECT_EQ(service.requestCount(kDialogFeedPath), 1u);
  clock.advance(day);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount(kDialogFeedPath) == 2u; }));

  // The clock outlives the coordinator, so the daily timer has to be stopped by the coordinator's
  // own destruction.
  coordinator.reset();
  EXPECT_EQ(clock.activeTimerCount(day, true), 0u);
}
