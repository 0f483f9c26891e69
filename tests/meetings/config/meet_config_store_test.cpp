#include "meetings/config/meet_config_store.h"

#include "core/notification_names.h"
#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_settings.h"
#include "platform/base/bundle.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/net/http_client.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

const QString route = QStringLiteral("/zoved/meet-config");
const QString missingRouteLine =
    QString::fromUtf8("meet config: endpoint not deployed yet (404) — running on bundled defaults");

class MeetConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    observe();
  }

  void observe() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    observer = ObserverToken(center, center.addObserver(NotificationName::meetConfigDidChange,
                                                        NotificationCenter::Delivery::PostingThread,
                                                        [this](const Notification&) { ++changes; }));
  }

  // Fresh services over the same files, as in a new run of the application.
  void restart() {
    SharedInstances::reset();
    SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::resourcesDir()));
    TestEnvironment::useTestService(service);
    changes = 0;
    observe();
  }

  // Records whose message is exactly `message`.
  long lines(const QString& message) const {
    const auto records = log.records();
    return std::count_if(records.begin(), records.end(), [&](const Log::Record& r) { return r.message == message; });
  }
  bool waitForLines(const QString& message, long count) {
    return TestEnvironment::waitUntil([&] { return lines(message) >= count; });
  }
  // A fetch's result line, then a moment for anything that would follow it.
  bool fetched(const QString& result, long count) {
    const bool arrived = waitForLines("MEET_CONFIG_FETCH " + result, count);
    TestEnvironment::processEvents();
    return arrived;
  }

  static MeetConfigStore& store() { return MeetConfigStore::shared(); }
  static std::optional<QByteArray> cached() { return MeetConfigSettings::shared().cachedPayload(); }

  // The shipped defaults with one key of one section taken out.
  static void breakBundledDefaults(const QString& section, const QString& key) {
    const QString path = TestEnvironment::resourcesDir() + "/MeetConfigDefaults.json";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonObject inner = root.value(section).toObject();
    ASSERT_TRUE(inner.contains(key)) << section.toStdString() << "." << key.toStdString();
    inner.remove(key);
    root.insert(section, inner);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(root).toJson());
  }

  TestService service;
  LogCapture log;
  ObserverToken observer;
  int changes = 0;
};

}  // namespace

TEST_F(MeetConfigStoreTest, TheShippedDefaultsAreInForceBeforeAnythingIsServed) {
  const std::optional<MeetConfigSnapshot> bundled = MeetConfigLoader::bundledSnapshot();
  ASSERT_TRUE(bundled.has_value());
  EXPECT_EQ(store().current(), *bundled);
  EXPECT_EQ(MeetConfigStore::snapshot(), *bundled);
  EXPECT_EQ(lines("MEET_CONFIG_BUNDLED_INVALID"), 0);
}

TEST_F(MeetConfigStoreTest, TwoNotFoundAnswersLogTheMissingRouteOnceAndEachResult) {
  store().start();
  ASSERT_TRUE(fetched("status=404 result=http_error", 1));
  store().refresh();
  ASSERT_TRUE(fetched("status=404 result=http_error", 2));

  EXPECT_EQ(lines(missingRouteLine), 1);
  EXPECT_EQ(lines("MEET_CONFIG_FETCH status=404 result=http_error"), 2);
  EXPECT_EQ(lines("MEET_CONFIG_LOADED source=bundled enabled=" +
                  QString::number(store().defaults().feature.enabled ? 1 : 0)),
            1);
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(cached().has_value());

  const auto requests = service.requests(route);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.front().method, "GET");
  EXPECT_FALSE(requests.front().hasHeader("authorization"));

  // Another status is an error too, without the route message.
  service.script("GET", route, ScriptedAnswer::json(503, "{}"));
  store().refresh();
  ASSERT_TRUE(fetched("status=503 result=http_error", 1));
  EXPECT_EQ(lines(missingRouteLine), 1);
}

TEST_F(MeetConfigStoreTest, AServedDocumentIsAppliedOnceAndCachedByteForByte) {
  ASSERT_FALSE(store().defaults().feature.meetingMCPEnabled);
  // Spacing and key order of the service's own, which a re-encoding would lose.
  const QByteArray body = "{ \"feature\" : { \"meeting_mcp_enabled\": true,\n \"enabled\" : true } ,\"zzz\":1 }\n";
  store().start();
  ASSERT_TRUE(fetched("status=404 result=http_error", 1));
  QSignalSpy currentChanged(&store(), &MeetConfigStore::currentChanged);

  service.script("GET", route, ScriptedAnswer::json(200, body));
  store().refresh();
  ASSERT_TRUE(fetched("status=200 result=applied", 1));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(currentChanged.count(), 1);
  EXPECT_EQ(cached(), body);
  EXPECT_TRUE(store().current().feature.enabled);
  EXPECT_TRUE(store().current().feature.meetingMCPEnabled);
  // Both forms are updated before the notice goes out.
  EXPECT_EQ(MeetConfigStore::snapshot(), store().current());
  EXPECT_TRUE(MeetConfig::isMeetingMCPEnabled());

  // The same document again: nothing to announce.
  store().refresh();
  ASSERT_TRUE(fetched("status=200 result=unchanged", 1));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(currentChanged.count(), 1);
  EXPECT_EQ(cached(), body);

  // A key the service stops sending returns to its built-in value.
  service.script("GET", route, ScriptedAnswer::json(200, R"({"feature":{"enabled":true}})"));
  store().refresh();
  ASSERT_TRUE(fetched("status=200 result=applied", 2));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(store().current().feature.meetingMCPEnabled, store().defaults().feature.meetingMCPEnabled);
  EXPECT_TRUE(store().current().feature.enabled);
}

TEST_F(MeetConfigStoreTest, ABodyThatDoesNotDecodeChangesNothing) {
  const QByteArray good = R"({"feature":{"enabled":true}})";
  ASSERT_FALSE(store().defaults().feature.enabled);
  service.script("GET", route,
                 {ScriptedAnswer::json(200, good), ScriptedAnswer::json(200, R"({"feature":{"enabled":1}})"),
                  ScriptedAnswer::json(200, "not json")});
  store().start();
  ASSERT_TRUE(fetched("status=200 result=applied", 1));
  const MeetConfigSnapshot before = store().current();

  for (long n : {1, 2}) {
    store().refresh();
    ASSERT_TRUE(fetched("result=decode_error", n));
  }
  EXPECT_EQ(store().current(), before);
  EXPECT_EQ(MeetConfigStore::snapshot(), before);
  EXPECT_EQ(cached(), good);
  EXPECT_EQ(changes, 1);
  const auto records = log.records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const Log::Record& r) {
                            return r.level == Log::Level::Error && r.category == "meet.config" &&
                                   r.message.startsWith("meet config: decode failed: ");
                          }),
            2);
}

// A document that would decode, but past the cap: refused unread.
TEST_F(MeetConfigStoreTest, AnAnswerOverTheCapIsRefusedAndChangesNothing) {
  const QByteArray good = R"({"feature":{"enabled":true}})";
  ASSERT_FALSE(store().defaults().feature.enabled);
  ScriptedAnswer huge = ScriptedAnswer::padded(R"({"feature":{"enabled":false,"meeting_mcp_enabled":true}})",
                                               HttpRequest::defaultMaxBodyBytes);
  service.script("GET", route, {ScriptedAnswer::json(200, good), huge});
  store().start();
  ASSERT_TRUE(fetched("status=200 result=applied", 1));
  const MeetConfigSnapshot before = store().current();

  store().refresh();
  ASSERT_TRUE(fetched("result=too_large", 1));
  EXPECT_EQ(store().current(), before);
  EXPECT_EQ(cached(), good);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(log.contains("meet config: answer refused: response body larger than 1048576 bytes"))
      << log.allText().toStdString();
}

TEST_F(MeetConfigStoreTest, ARestartWithTheServiceDownStartsFromTheCachedCopy) {
  const QByteArray body = R"({"feature":{"enabled":true,"meeting_mcp_enabled":true}})";
  ASSERT_FALSE(store().defaults().feature.meetingMCPEnabled);
  service.script("GET", route, ScriptedAnswer::json(200, body));
  store().start();
  ASSERT_TRUE(fetched("status=200 result=applied", 1));
  const MeetConfigSnapshot served = store().current();

  service.script("GET", route, ScriptedAnswer::dropped());
  restart();
  EXPECT_EQ(store().current(), store().defaults());
  store().start();
  // In force at once, before any answer, and announced.
  EXPECT_EQ(store().current(), served);
  EXPECT_EQ(MeetConfigStore::snapshot(), served);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(lines("MEET_CONFIG_LOADED source=cache enabled=1"), 1);

  ASSERT_TRUE(fetched("result=offline", 1));
  EXPECT_EQ(store().current(), served);
  EXPECT_EQ(cached(), body);
}

TEST_F(MeetConfigStoreTest, CachedBytesThatNoLongerDecodeAreKeptButNotUsed) {
  MeetConfigSettings::shared().setCachedPayload(R"({"feature":{"enabled":"yes"}})");
  store().start();
  EXPECT_EQ(store().current(), store().defaults());
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(lines("MEET_CONFIG_LOADED source=bundled enabled=" +
                  QString::number(store().defaults().feature.enabled ? 1 : 0)),
            1);
  ASSERT_TRUE(fetched("status=404 result=http_error", 1));
  EXPECT_EQ(cached(), QByteArray(R"({"feature":{"enabled":"yes"}})"));
}

TEST_F(MeetConfigStoreTest, StartRunsOnceAndEachRemoteConfigurationUpdateFetchesAgain) {
  store().start();
  ASSERT_TRUE(fetched("status=404 result=http_error", 1));
  store().start();
  TestEnvironment::waitUntil([] { return false; }, 200ms);
  EXPECT_EQ(service.requestCount(route), 1u);
  EXPECT_EQ(lines("MEET_CONFIG_LOADED source=bundled enabled=0") +
                lines("MEET_CONFIG_LOADED source=bundled enabled=1"),
            1);

  // One observer, so one fetch per update.
  NotificationCenter::defaultCenter().post(NotificationName::remoteConfigUpdated);
  ASSERT_TRUE(fetched("status=404 result=http_error", 2));
  TestEnvironment::waitUntil([] { return false; }, 200ms);
  EXPECT_EQ(service.requestCount(route), 2u);
}

TEST_F(MeetConfigStoreTest, ANewRefreshCancelsTheFetchInFlight) {
  ASSERT_FALSE(store().defaults().feature.enabled);
  ASSERT_FALSE(store().defaults().feature.meetingMCPEnabled);
  ScriptedAnswer slow = ScriptedAnswer::json(200, R"({"feature":{"enabled":true}})");
  slow.delay = 800ms;
  service.script("GET", route, {slow, ScriptedAnswer::json(200, R"({"feature":{"meeting_mcp_enabled":true}})")});
  store().start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount(route) == 1; }));
  store().refresh();
  ASSERT_TRUE(fetched("status=200 result=applied", 1));
  // Past the slow answer: it never lands.
  TestEnvironment::waitUntil([] { return false; }, 1200ms);
  EXPECT_EQ(lines("MEET_CONFIG_FETCH status=200 result=applied"), 1);
  EXPECT_TRUE(store().current().feature.meetingMCPEnabled);
  EXPECT_FALSE(store().current().feature.enabled);
  EXPECT_EQ(cached(), QByteArray(R"({"feature":{"meeting_mcp_enabled":true}})"));
}

TEST_F(MeetConfigStoreTest, IncompleteBuiltInDefaultsFallBackToTheUnavailableConfiguration) {
  breakBundledDefaults("feature", "enabled");
  if (HasFatalFailure()) return;
  EXPECT_FALSE(MeetConfigLoader::bundledSnapshot().has_value());
  EXPECT_EQ(MeetConfigStore::snapshot(), MeetConfigSnapshot::unavailable());
  EXPECT_EQ(store().current(), MeetConfigSnapshot::unavailable());
  store().start();
  EXPECT_EQ(store().current(), MeetConfigSnapshot::unavailable());
  EXPECT_FALSE(MeetConfig::isFeatureEnabled());
  ASSERT_TRUE(fetched("status=404 result=http_error", 1));
  // Only the store's creation says so.
  EXPECT_EQ(lines("MEET_CONFIG_BUNDLED_INVALID"), 1);
  EXPECT_EQ(lines("meet config: bundled defaults missing or incomplete"), 1);

  // A served document can still switch the feature on.
  service.script("GET", route, ScriptedAnswer::json(200, R"({"feature":{"enabled":true}})"));
  store().refresh();
  ASSERT_TRUE(fetched("status=200 result=applied", 1));
  EXPECT_TRUE(MeetConfig::isFeatureEnabled());
}

TEST_F(MeetConfigStoreTest, AMissingOrUnreadableDefaultsFileFallsBackToo) {
  const QString path = TestEnvironment::resourcesDir() + "/MeetConfigDefaults.json";
  for (const QByteArray& content : {QByteArray(), QByteArray("{\"feature\":"), QByteArray("[]")}) {
    SCOPED_TRACE(content.toStdString());
    restart();
    QFile::remove(path);
    if (!content.isEmpty()) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(content);
    }
    LogCapture rowLog;
    EXPECT_EQ(store().current(), MeetConfigSnapshot::unavailable());
    EXPECT_EQ(MeetConfigStore::snapshot(), MeetConfigSnapshot::unavailable());
    EXPECT_TRUE(rowLog.contains("MEET_CONFIG_BUNDLED_INVALID"));
  }
}
