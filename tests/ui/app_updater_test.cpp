/*
 * Runs the updater wrapper against a scripted feed and checks what it leaves behind: the stored
 * record of the last check, log lines and telemetry events. The fixture writes a small install
 * tree whose property list gives the running version and the feed address, and installs it as the
 * shared bundle before the updater is first used. Creating the updater starts a check at once, so
 * each test scripts the feed before that. Three tests wait for this first check and then call the
 * wrapper directly; the last one follows the check itself through to the alert.
 */
#include "ui/install/app_updater.h"

#include "core/notification_names.h"
#include "install/install_tree.h"
#include "install/update_check_record.h"
#include "platform/base/bundle.h"
#include "platform/base/shared_instances.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/ui/recorded_telemetry.h"
#include "ui/install/update_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kUpdaterFeedPath = "/appcast.xml";

// An empty version gives a channel without items, which the updater reports as up to date.
// Otherwise the feed offers one item: "1.10.0" is newer than the running 1.9.3 because the parts
// compare as numbers, 10 above 9, although as text it would sort lower.
QByteArray updaterFeed(const QString& version) {
  if (version.isEmpty()) return "<rss xmlns:zoved=\"x\"><channel></channel></rss>";
  return "<rss xmlns:zoved=\"x\"><channel><item><zoved:shortVersionString>" + version.toUtf8() +
         "</zoved:shortVersionString><enclosure url=\"https://updates.example.com/Zoved.tar.gz\" length=\"10\"/>"
         "</item></channel></rss>";
}

// The running copy: a tree of Zoved's own in a temporary folder whose
// Info.plist names the test service's feed.
class AppUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base.isValid());
    useRunningVersion("1.9.3");
  }
  // The detour is static and one test's detour refers to its local variables, so it must not stay
  // set after that test.
  void TearDown() override { AppUpdater::setUpdateCheckDetour(nullptr); }

  // May be called again within a test: the property list is truncated and rewritten, and a new
  // bundle replaces the shared one. Without a value the short version key is left out altogether.
  void useRunningVersion(const std::optional<QString>& version) {
    const QString resources = base.path() + "/Zoved/share/zoved";
    QDir().mkpath(resources);
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>com.zoved.radodar</string>"
                  "<key>ZovedFeedURL</key><string>" + service.baseUrl() + kUpdaterFeedPath + "</string>";
    if (version) xml += "<key>CFBundleShortVersionString</key><string>" + *version + "</string>";
    xml += "</dict></plist>\n";
    QFile plist(resources + "/Info.plist");
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly | QIODevice::Truncate));
    plist.write(xml.toUtf8());
    // Closing flushes the text to disk, so the bundle created below can read the whole list.
    plist.close();
    // A tree a move of Zoved's own put in place, so that updates may replace it.
    QDir().mkpath(base.path() + "/Zoved/bin");
    QFile program(base.path() + "/Zoved/bin/zoved");
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.close();
    ASSERT_TRUE(InstallTree::markOwn(base.path() + "/Zoved"));
    SharedInstances::install(std::make_unique<Bundle>(resources));
  }

  // Creates the wrapper (which checks at once) and waits for that check.
  AppUpdater& startedUpdater() {
    AppUpdater& updater = AppUpdater::shared();
    // Relies on no record being stored yet, as an existing one would end the wait at once. EXPECT
    // is used because gtest's ASSERT macros cannot stand in a function that returns a value.
    EXPECT_TRUE(TestEnvironment::waitUntil([] { return UpdateCheckRecord::load().has_value(); }));
    return updater;
  }

  // Returns null while no message box is on screen, so it can serve as a condition to wait for.
  // Boxes that are closed but not yet destroyed are passed over.
  static QMessageBox* visibleAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    }
    return nullptr;
  }

  // Members are destroyed in reverse order, so the folder is removed last, after the recorder and
  // the service.
  QTemporaryDir base;
  TestService service;
  RecordedTelemetry telemetry;
};

}  // namespace

TEST_F(AppUpdaterTest, FinishedCyclesAreRecordedLoggedAndAnnounced) {
  // Test-controlled time lets the loop compare the recorded time exactly.
  ManualClock& clock = installManualClock();
  service.script("GET", kUpdaterFeedPath, ScriptedAnswer{200, updaterFeed(""), "application/rss+xml"});
  AppUpdater& updater = startedUpdater();
  EXPECT_EQ(UpdateCheckRecord::load()->result, "up_to_date");
  EXPECT_EQ(UpdateCheckRecord::load()->kind, "background");

  UpdateError noUpdate;
  noUpdate.code = UpdateError::noUpdateFound;
  UpdateError failure;
  failure.code = UpdateError::feedFailed;
  UpdateError foreignNoUpdate;  // the code alone is not enough
  foreignNoUpdate.errorDomain = "SomeOtherDomain";
  foreignNoUpdate.code = UpdateError::noUpdateFound;
  struct Case {
    UpdateCheckKind kind;
    std::optional<UpdateError> error;
    QString result;
    QString kindText;
  };
  // No error means that an update was found. A no-update error in the updater's own domain counts
  // as up to date, and other errors are recorded as "error". The information kind is written
  // "info".
  const Case cases[] = {
      {UpdateCheckKind::user, noUpdate, "up_to_date", "user"},
      {UpdateCheckKind::background, failure, "error", "background"},
      {UpdateCheckKind::information, std::nullopt, "update_found", "info"},
      {UpdateCheckKind::user, foreignNoUpdate, "error", "user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kindText.toStdString() + " " + c.result.toStdString());
    // Gives each case its own time, so a record left by the previous case cannot match.
    clock.advance(std::chrono::seconds(90));
    // The capture and the counter are new for each case, so a line or post from an earlier one
    // does not count here.
    LogCapture log;
    PostCounter posted(NotificationName::appSettingsDidChange);
    updater.didFinishUpdateCycle(c.kind, c.error);
    EXPECT_EQ(UpdateCheckRecord::load(), UpdateCheckRecord(clock.now(), c.result, c.kindText));
    EXPECT_TRUE(log.contains("UPDATE_CHECK result=" + c.result + " kind=" + c.kindText));
    EXPECT_EQ(posted.count, 1);
  }
}

TEST_F(AppUpdaterTest, ReportsBecomeLogLinesAndEvents) {
  service.script("GET", kUpdaterFeedPath, ScriptedAnswer{200, updaterFeed(""), "application/rss+xml"});
  AppUpdater& updater = startedUpdater();
  telemetry.events.clear();
  UpdateItem item;
  item.shortVersionString = "1.10.0";
  item.version = "1100";

  struct Case {
    // Kept as a function so that the report runs inside the loop, after the events are cleared and
    // the log capture has begun.
    std::function<void()> report;
    QString line;
    QString event;
    QVariantMap properties;
  };
  UpdateError noUpdate;
  noUpdate.code = UpdateError::noUpdateFound;
  noUpdate.localizedDescription = "You’re up to date.";
  UpdateError broken;
  broken.code = UpdateError::signatureInvalid;
  broken.localizedDescription = "The update's signature is not valid.";
  // An empty event name means that the report is logged but sends no telemetry. The row for
  // installing on quit also checks that the wrapper answers false and does not call the install
  // handler during the report.
  const Case cases[] = {
      {[&] { updater.didFinishLoadingFeed(3); }, "📦 Appcast loaded with 3 items", "", {}},
      {[&] { updater.didFindValidUpdate(item); }, "🎉 Update available: 1.10.0", "app_upgrade_available",
       {{"new_version", "1.10.0"}, {"current_version", "1.9.3"}}},
      {[&] { updater.didNotFindUpdate(noUpdate); }, "ℹ️ No update found or error: You’re up to date.", "", {}},
      {[&] { updater.userDidMakeChoice(UpdateChoice::skip, item); }, "⏭️ User skipped update", "app_upgrade_skipped",
       {{"version", "1.10.0"}}},
      {[&] { updater.userDidMakeChoice(UpdateChoice::install, item); }, "✅ User chose to install update",
       "app_upgrade_accepted", {{"version", "1.10.0"}}},
      {[&] { updater.userDidMakeChoice(UpdateChoice::dismiss, item); }, "⏭️ User dismissed update",
       "app_upgrade_dismissed", {{"version", "1.10.0"}}},
      {[&] { updater.didDownloadUpdate(item); }, "⬇️ Update downloaded: 1.10.0", "app_upgrade_downloaded",
       {{"version", "1.10.0"}}},
      {[&] { EXPECT_FALSE(updater.willInstallUpdateOnQuit(item, [] { ADD_FAILURE() << "installed at once"; })); },
       "📦 Update will install on quit: 1.10.0", "", {}},
      {[&] { updater.didAbortWithError(broken); }, "❌ Update aborted with error: The update's signature is not valid.",
       "app_upgrade_error", {{"error", "The update's signature is not valid."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    telemetry.events.clear();
    LogCapture log;
    c.report();
    EXPECT_TRUE(log.contains(c.line));
    if (c.event.isEmpty()) {
      EXPECT_TRUE(telemetry.events.empty());
    } else {
      // ASSERT ends the test unless exactly this one event was sent, which keeps the index below
      // in range.
      ASSERT_EQ(telemetry.names(), QStringList{c.event});
      EXPECT_EQ(telemetry.events[0].properties, c.properties);
    }
  }

  // The no-update abort is silent.
  telemetry.events.clear();
  // A new capture, so the abort line that `broken` logged in the loop cannot be found here.
  LogCapture log;
  updater.didAbortWithError(noUpdate);
  EXPECT_TRUE(telemetry.events.empty());
  EXPECT_FALSE(log.contains("Update aborted"));

  // Without a short version the running one reads "Unknown".
  useRunningVersion(std::nullopt);
  // The updater was created while 1.9.3 was installed, so "Unknown" shows that the version is read
  // when the update is reported, not kept from the start.
  updater.didFindValidUpdate(item);
  EXPECT_EQ(telemetry.named("app_upgrade_available").back().value("current_version"), "Unknown");

  EXPECT_TRUE(updater.supportsGentleScheduledUpdateReminders());
  // With true the updater shows the scheduled update itself. With false the wrapper takes over,
  // which the out-of-focus test below follows from start to end.
  EXPECT_TRUE(updater.shouldHandleShowingScheduledUpdate(item, true));
  EXPECT_FALSE(updater.shouldHandleShowingScheduledUpdate(item, false));
}

TEST_F(AppUpdaterTest, CheckForUpdatesTakesTheDetourWhenThisCopyCannotBeUpdated) {
  service.script("GET", kUpdaterFeedPath, ScriptedAnswer{200, updaterFeed(""), "application/rss+xml"});
  AppUpdater& updater = startedUpdater();
  // Forgets the request of the first check, so the counts below cover only checks asked for here.
  service.clearRequests();
  telemetry.events.clear();
  int detours = 0;
  bool blocks = true;
  // Returning true stops the check. `blocks` is captured by reference, so changing it later lets
  // the next check through without setting a new detour.
  AppUpdater::setUpdateCheckDetour([&] {
    ++detours;
    return blocks;
  });

  LogCapture log;
  updater.checkForUpdates();
  EXPECT_TRUE(log.contains("🔍 User initiated update check"));
  EXPECT_EQ(telemetry.names(), QStringList{"app_upgrade_check_clicked"});
  EXPECT_TRUE(telemetry.events[0].properties.isEmpty());
  EXPECT_EQ(detours, 1);
  // Gives a request that was sent in spite of the detour the chance to arrive before the count.
  TestEnvironment::processEvents();
  EXPECT_EQ(service.requests().size(), 0u);
  EXPECT_TRUE(updater.canCheckForUpdates());

  // A place that takes updates: the updater checks and answers on screen.
  blocks = false;
  updater.checkForUpdates();
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return visibleAlert() != nullptr; }));
  EXPECT_EQ(service.requestCount(kUpdaterFeedPath), 1u);
  QMessageBox* alert = visibleAlert();
  EXPECT_EQ(alert->text(), "You’re up to date");
  EXPECT_EQ(UpdateCheckRecord::load()->kind, "user");
  // Return presses the default button, so the alert is not left open when the test ends.
  QTest::keyClick(alert, Qt::Key_Return);
}

TEST_F(AppUpdaterTest, AScheduledUpdateOutOfFocusIsBroughtForwardAndCanBeDismissed) {
  service.script("GET", kUpdaterFeedPath, ScriptedAnswer{200, updaterFeed("1.10.0"), "application/rss+xml"});
  // Begins before the updater exists, because the log lines of its first check are part of what is
  // tested; for the same reason startedUpdater() is not used.
  LogCapture log;
  AppUpdater::shared();
  // The test program is not the active application: the start's check finds
  // the update and the wrapper asks the updater for a check that shows it.
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return visibleAlert() != nullptr; }));
  EXPECT_TRUE(log.contains("🔔 Bringing scheduled update 1.10.0 to front"));
  EXPECT_TRUE(log.contains("UPDATE_CHECK result=update_found kind=background"));
  // One request from the check at the start and one from the check that shows the alert; each
  // finds the update, hence two "available" events as well.
  EXPECT_EQ(service.requestCount(kUpdaterFeedPath), 2u);
  EXPECT_EQ(telemetry.named("app_upgrade_available").size(), 2u);
  EXPECT_TRUE(telemetry.named("app_upgrade_check_clicked").empty());  // not the user's action

  QMessageBox* alert = visibleAlert();
  EXPECT_EQ(alert->text(), "A new version of Zoved is available");
  EXPECT_EQ(alert->informativeText(), "Zoved 1.10.0 is available; you have 1.9.3. It is installed when you quit Zoved.");
  QStringList titles;
  for (QAbstractButton* button : alert->buttons()) titles << button->text();
  // Sorted so that the comparison does not depend on the order in which the box returns its
  // buttons.
  titles.sort();
  // The extra parentheses keep the commas in the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(titles, (QStringList{"Install Update", "Remind Me Later", "Skip This Version"}));

  QTest::keyClick(alert, Qt::Key_Escape);  // "Remind Me Later"
  // The check that shows the alert is recorded with kind "user" although the wrapper asked for it.
  // Until the alert is answered the record is still the "background" one, so the wait looks at the
  // kind and not just for a record.
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return UpdateCheckRecord::load() && UpdateCheckRecord::load()->kind == "user"; }));
  EXPECT_EQ(UpdateCheckRecord::load()->result, "update_found");
  EXPECT_EQ(telemetry.named("app_upgrade_dismissed"), (std::vector<QVariantMap>{{{"version", "1.10.0"}}}));
  EXPECT_TRUE(log.contains("UPDATE_CHECK result=update_found kind=user"));
}
