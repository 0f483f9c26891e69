/*
 * Tests how VersionManager judges a feed, limits its checks to one a day, remembers skipped
 * versions, reports over the network and finds its addresses. The verdict is tested directly
 * through evaluate; the network tests script an answer in a TestService, point the test bundle at
 * it and wait through runVersionCheck. The manager and the user defaults are shared objects, so
 * steps within a test build on what earlier ones stored. The service has to exist before the
 * bundle is set, because its base URL goes into the feed address.
 */
#include "install/version_manager.h"

#include "platform/base/bundle.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "tests/support/manual_clock.h"
#include "tests/support/opened_links.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_info_plist.h"
#include "tests/support/test_service.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>

namespace {

// The status starts as upToDate, which is also what a failed check reports, so only the called
// flag proves that the callback ran.
struct VersionCheckAnswer {
  bool called = false;
  VersionStatus status = VersionStatus::upToDate;
  std::optional<RemoteVersionInfo> info;
};

// Runs one check against the service's feed route and waits for its answer.
VersionCheckAnswer runVersionCheck(VersionManager& manager) {
  VersionCheckAnswer answer;
  // The callback writes to a local variable by reference, so the wait below has to see the answer
  // before this function returns.
  manager.checkForUpdates([&answer](VersionStatus status, std::optional<RemoteVersionInfo> info) {
    answer = {true, status, info};
  });
  TestEnvironment::waitUntil([&answer] { return answer.called; });
  return answer;
}

// Used both for the scripted route and in the bundle's feed address; the two must match for a
// check to reach the script.
const QString kVersionFeedPath = "/appcast.xml";

}  // namespace

// Each expected info holds the offered version and then the minimum, which repeats the offered one
// when the feed names none. That fallback does not force an upgrade: 1.9.3 against 1.10.0 is
// merely updateAvailable.
TEST(VersionManagerTest, StatusFromTheFeedAgainstTheRunningVersion) {
  struct Case {
    const char* running;
    const char* body;
    VersionStatus status;
    RemoteVersionInfo info;
  };
  // Versions compare by number: 1.10.0 is newer than 1.9.3 because 10 > 9, and 2.0 equals 2.0.0. A
  // stated minimum forces only versions below it, so with 1.5 as the minimum, 1.4 is forced and
  // 1.5 is not.
  const Case cases[] = {
      {"1.9.3", R"(<enclosure zoved:shortVersionString="1.10.0"/>)", VersionStatus::updateAvailable, {"1.10.0", "1.10.0"}},
      {"2.0", R"(<enclosure zoved:shortVersionString="2.0.0"/>)", VersionStatus::upToDate, {"2.0.0", "2.0.0"}},
      {"1.4", R"(<zoved:minimumAutoupdateVersion>1.5</zoved:minimumAutoupdateVersion><zoved:version>1.6</zoved:version>)",
       VersionStatus::forceUpgradeRequired, {"1.6", "1.5"}},
      {"1.5", R"(<item zoved:minimumAutoupdateVersion="1.5"><zoved:shortVersionString>1.6</zoved:shortVersionString>)",
       VersionStatus::updateAvailable, {"1.6", "1.5"}},
      // element form only, no minimum; padding trimmed
      {"1.0", "<zoved:shortVersionString>\n  1.2 \n</zoved:shortVersionString>", VersionStatus::updateAvailable, {"1.2", "1.2"}},
      // the attribute beats an element that comes first; the first item counts
      {"1.0", R"(<zoved:version>9</zoved:version><x zoved:shortVersionString="3.0"/><x zoved:shortVersionString="4.0"/>)",
       VersionStatus::updateAvailable, {"3.0", "3.0"}},
      // an error page: both versions are the running one
      {"1.0", "<html>Bad gateway</html>", VersionStatus::upToDate, {"1.0", "1.0"}},
      // another prefix is not ours
      {"1.0", "<other:version>5.0</other:version>", VersionStatus::upToDate, {"1.0", "1.0"}},
  };
  for (const Case& c : cases) {
    const auto [status, info] = VersionManager::evaluate(QString::fromUtf8(c.body), c.running);
    EXPECT_EQ(status, c.status) << c.running << " " << c.body;
    EXPECT_EQ(info, c.info) << c.running << " " << c.body;
  }
}

TEST(VersionManagerTest, ThrottleIsDueAfterExactly24Hours) {
  ManualClock& clock = installManualClock();
  VersionManager& manager = VersionManager::shared();
  UserDefaults& defaults = UserDefaults::standard();
  // The manual clock moves only when advanced, so the offsets below are exact to the second.
  const double now = static_cast<double>(clock.now().toSecsSinceEpoch());

  EXPECT_TRUE(manager.shouldCheckForUpdates());  // never checked
  // The limit itself counts as due: 86400 seconds have passed here, and one second less, in the
  // next step, is too early.
  defaults.setDouble(VersionManager::lastCheckKey, now - 86400);
  EXPECT_TRUE(manager.shouldCheckForUpdates());
  defaults.setDouble(VersionManager::lastCheckKey, now - 86399);
  EXPECT_FALSE(manager.shouldCheckForUpdates());
  defaults.setDouble(VersionManager::lastCheckKey, now + 3600);  // the clock was set back
  EXPECT_FALSE(manager.shouldCheckForUpdates());
  // The stored time lies 3600 seconds ahead, so advancing by 90000 leaves exactly 86400 elapsed
  // and the check is due again.
  clock.advance(std::chrono::seconds(86400 + 3600));
  EXPECT_TRUE(manager.shouldCheckForUpdates());
}

TEST(VersionManagerTest, SkippedVersionsAreKeptOnceEach) {
  VersionManager& manager = VersionManager::shared();
  EXPECT_FALSE(manager.isVersionSkipped("1.2"));
  manager.markVersionAsSkipped("1.2");
  manager.markVersionAsSkipped("1.2");
  manager.markVersionAsSkipped("1.3");
  EXPECT_TRUE(manager.isVersionSkipped("1.2"));
  // Unlike the comparison in evaluate, where 2.0 equals 2.0.0, skipping matches the text, so "1.2"
  // does not cover "1.2.0".
  EXPECT_FALSE(manager.isVersionSkipped("1.2.0"));  // exact text
  const auto stored = UserDefaults::standard().array(VersionManager::skippedVersionsKey);
  ASSERT_TRUE(stored);
  // Three marks leave two entries, since the repeated "1.2" is stored once.
  EXPECT_EQ(stored->size(), 2);
}

TEST(VersionManagerTest, AnsweredCheckRecordsItsTimeAndPublishesTheNewerVersion) {
  ManualClock& clock = installManualClock();
  TestService service;
  // Sets the running version and the feed address that the check will use.
  useUpdateTestBundle("1.9.3", service.baseUrl() + kVersionFeedPath);
  service.script("GET", kVersionFeedPath,
                 ScriptedAnswer{200, R"(<rss xmlns:zoved="x"><item><enclosure zoved:shortVersionString="1.10.0"/></item></rss>)",
                                "application/rss+xml"});
  VersionManager& manager = VersionManager::shared();
  int changes = 0;
  QObject::connect(&manager, &VersionManager::availableUpdateVersionChanged, [&changes] { ++changes; });

  const VersionCheckAnswer answer = runVersionCheck(manager);
  EXPECT_EQ(answer.status, VersionStatus::updateAvailable);
  EXPECT_EQ(answer.info, (RemoteVersionInfo{"1.10.0", "1.10.0"}));
  EXPECT_EQ(manager.availableUpdateVersion(), "1.10.0");
  // One check that finds a newer version announces the change once.
  EXPECT_EQ(changes, 1);
  // The clock has not moved since the check, so the recorded time must equal the current one.
  EXPECT_DOUBLE_EQ(UserDefaults::standard().doubleValue(VersionManager::lastCheckKey),
                   static_cast<double>(clock.now().toSecsSinceEpoch()));

  const auto requests = service.requests(kVersionFeedPath);
  // An assertion rather than an expectation, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("user-agent"), "Zoved/VersionManager");
  EXPECT_FALSE(requests[0].hasHeader("cookie"));

  // An up-to-date answer clears the published version.
  useUpdateTestBundle("1.10.0", service.baseUrl() + kVersionFeedPath);
  // The running version has caught up with the 1.10.0 on offer, so the same feed now means up to
  // date.
  EXPECT_EQ(runVersionCheck(manager).status, VersionStatus::upToDate);
  // This is what shows that an answer arrived: a failed check also reports upToDate but leaves the
  // published version alone.
  EXPECT_EQ(manager.availableUpdateVersion(), std::nullopt);
}

// A first good check publishes 2.0, and every bad answer after it must leave that version in place
// and store no check time.
TEST(VersionManagerTest, FailedOrEmptyAnswersRecordNothing) {
  installManualClock();
  TestService service;
  useUpdateTestBundle("1.0", service.baseUrl() + kVersionFeedPath);
  VersionManager& manager = VersionManager::shared();
  service.script("GET", kVersionFeedPath,
                 ScriptedAnswer{200, R"(<x zoved:shortVersionString="2.0"/>)", "application/rss+xml"});
  runVersionCheck(manager);
  ASSERT_EQ(manager.availableUpdateVersion(), "2.0");
  // The good check stored its time. Removing it lets the loop prove that no bad answer writes a
  // new one.
  UserDefaults::standard().remove(VersionManager::lastCheckKey);

  struct Case {
    const char* name;
    ScriptedAnswer answer;
    bool logged;
  };
  // The server error carries a feed offering 3.0, so 2.0 survives only if the body of a failed
  // answer is not used. The two answers with status 200 but no usable text are dropped without a
  // log line.
  const Case cases[] = {
      {"server error", ScriptedAnswer{500, R"(<x zoved:shortVersionString="3.0"/>)", "text/html"}, true},
      {"dropped", ScriptedAnswer::dropped(), true},
      {"empty body", ScriptedAnswer{200, "", "application/rss+xml"}, false},
      {"not UTF-8", ScriptedAnswer{200, "\xff\xfe\xfa", "application/octet-stream"}, false},
  };
  for (const Case& c : cases) {
    service.script("GET", kVersionFeedPath, c.answer);
    // A new capture for each case keeps an earlier failure's message from counting for a later
    // one.
    LogCapture log;
    const VersionCheckAnswer answer = runVersionCheck(manager);
    // The callback runs even when the check fails, so a caller waiting for it is not left hanging.
    EXPECT_TRUE(answer.called) << c.name;
    EXPECT_EQ(answer.status, VersionStatus::upToDate) << c.name;
    EXPECT_FALSE(answer.info) << c.name;
    EXPECT_FALSE(UserDefaults::standard().contains(VersionManager::lastCheckKey)) << c.name;
    EXPECT_EQ(manager.availableUpdateVersion(), "2.0") << c.name;
    EXPECT_EQ(log.contains("Version check failed: "), c.logged) << c.name;
  }
}

TEST(VersionManagerTest, OpensTheProductSite) {
  TestEnvironment::writeConfigPlist({{"WEBSITE_URL", "https://www.example.com/zoved"}});
  // Created before the call, so that the address opened is recorded for the comparison below.
  OpenedLinks links;
  VersionManager::shared().openDownloadURL();
  EXPECT_EQ(links.urls, QList<QUrl>{QUrl("https://www.example.com/zoved")});
}

// With no short version in the bundle the running version becomes "0", while the feed address is
// still read as usual.
TEST(VersionManagerTest, RunningVersionIsZeroWithoutAShortVersion) {
  useUpdateTestBundle(std::nullopt, "https://updates.example.com/appcast.xml");
  EXPECT_EQ(VersionManager::runningVersion(), "0");
  EXPECT_EQ(VersionManager::appcastURL(), QUrl("https://updates.example.com/appcast.xml"));
  // Even 0.0.1 is newer than "0", whose absent parts count as zero, so such a build is offered an
  // update.
  EXPECT_EQ(VersionManager::evaluate(R"(<x zoved:shortVersionString="0.0.1"/>)", "0").first,
            VersionStatus::updateAvailable);
}
