/*
 * Drives RemoteConfig against a scripted service and checks three places a document can show up:
 * the client's memory, the cached bytes in CoreSettings, and the remoteConfigUpdated notification.
 * The fixture installs the service, fixes the language variant and counts the notifications. Tests
 * get a document in by scripting an answer and awaiting a refresh, or by storing JSON in the cache
 * before constructing the client. Coroutines are run to their end with runTask, while refreshes
 * that nobody awaits are followed by polling the counter.
 */
#include "core/remote_config.h"

#include "core/core_settings.h"
#include "core/notification_names.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The literal is raw, so the \n stays a JSON escape and becomes a line break when decoded. The
// cache is compared with these bytes, so a fetch has to store the body as received.
const QByteArray document = R"({"flags":{"a":true},"settings":{"n":5,"s":" x \n"}})";

class RemoteConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    UserDefaults::standard().setString("zoved.englishVariant", "american");
    auto& center = NotificationCenter::defaultCenter();
    // The tests compare the counter directly after runTask, so the block has to run while the
    // notification is being posted.
    observer = ObserverToken(center, center.addObserver(NotificationName::remoteConfigUpdated,
                                                        NotificationCenter::Delivery::PostingThread,
                                                        [this](const Notification&) { ++updates; }));
  }

  std::optional<QByteArray> cache() const { return CoreSettings::shared().remoteConfigPayload(); }

  TestService service;
  int updates = 0;
  // Declared last and so destroyed first, while the counter that its block writes to still exists.
  ObserverToken observer;
};

// A client whose document came from the cache.
std::unique_ptr<RemoteConfig> withDocument(const QByteArray& json) {
  // The payload has to be stored first, because the constructor is what reads the cache.
  CoreSettings::shared().setRemoteConfigPayload(json);
  return std::make_unique<RemoteConfig>();
}

}  // namespace

TEST_F(RemoteConfigTest, ASuccessfulFetchReplacesTheDocumentCachesItAndAnnouncesIt) {
  RemoteConfig config;
  QSignalSpy changes(&config, &RemoteConfig::payloadChanged);
  // This one scripted answer serves both refreshes below.
  service.script("GET", "/zoved/config", ScriptedAnswer::json(200, document));

  EXPECT_TRUE(runTask(config.awaitRefresh()));
  EXPECT_EQ(config.flag("a"), true);
  EXPECT_EQ(cache(), document);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(changes.count(), 1);

  // The same document again is announced again but changes nothing.
  EXPECT_TRUE(runTask(config.awaitRefresh()));
  EXPECT_EQ(updates, 2);
  EXPECT_EQ(changes.count(), 1);

  // The variant comes from the default stored in SetUp.
  const RecordedRequest request = service.requests("/zoved/config").front();
  EXPECT_EQ(request.target, "/zoved/config?variant=american&dictionary=1");
  EXPECT_FALSE(request.hasHeader("authorization"));
}

TEST_F(RemoteConfigTest, TheVariantIsPercentEncodedInTheQuery) {
  // Left as it is, the & would end the variant and begin a parameter of its own. Encoded as UTF-8
  // bytes, & becomes %26, = becomes %3D, the space %20 and ü %C3%BC.
  UserDefaults::standard().setString("zoved.englishVariant", "en&x=1 ü");
  RemoteConfig config;
  runTask(config.awaitRefresh());
  ASSERT_EQ(service.requestCount("/zoved/config"), 1u);
  EXPECT_EQ(service.requests("/zoved/config").front().target,
            "/zoved/config?variant=en%26x%3D1%20%C3%BC&dictionary=1");
}

TEST_F(RemoteConfigTest, AFailedFetchChangesNothing) {
  RemoteConfig config;
  service.script("GET", "/zoved/config", ScriptedAnswer::json(200, document));
  ASSERT_TRUE(runTask(config.awaitRefresh()));
  // Forgets the announcement of the good fetch, so that the final check counts those of the
  // failures alone.
  updates = 0;

  struct Case {
    ScriptedAnswer answer;
    QString logged;
  };
  // Status 200 is the one accepted: 204 and 304 count as failures too. A 200 still fails if its
  // body is no JSON object. The padded answer would turn the flag to false if it were taken over.
  const Case cases[] = {
      {ScriptedAnswer::json(204, ""), "RemoteConfig: non-200 response 204"},
      {ScriptedAnswer::json(304, ""), "RemoteConfig: non-200 response 304"},
      {ScriptedAnswer::json(500, "oops"), "RemoteConfig: non-200 response 500"},
      {ScriptedAnswer::json(200, "[]"), "RemoteConfig fetch failed"},
      {ScriptedAnswer::json(200, "not json"), "RemoteConfig fetch failed"},
      {ScriptedAnswer::dropped(), "RemoteConfig fetch failed"},
      // Well formed, but longer than any real document: not read whole.
      {ScriptedAnswer::padded(R"({"flags":{"a":false}})", RemoteConfig::maxPayloadBytes),
       "RemoteConfig fetch failed: response body larger than"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, since several expect the same text and an earlier line would
    // satisfy a later check.
    LogCapture logs;
    service.script("GET", "/zoved/config", c.answer);
    EXPECT_FALSE(runTask(config.awaitRefresh())) << c.logged.toStdString();
    EXPECT_TRUE(logs.contains(c.logged)) << logs.allText().toStdString();
    EXPECT_EQ(config.flag("a"), true);
    EXPECT_EQ(cache(), document);
  }
  EXPECT_EQ(updates, 0);
}

TEST_F(RemoteConfigTest, ANewerRefreshCancelsTheOneInFlight) {
  RemoteConfig config;
  service.script("GET", "/zoved/config", ScriptedAnswer::json(200, document));
  auto first = config.awaitRefresh();
  config.refresh();
  // The cancelled refresh still completes, with false, so its waiter is released.
  EXPECT_FALSE(runTask(std::move(first)));
  // refresh() returns nothing to await, so the second fetch is followed through its announcement.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return updates == 1; }));
  EXPECT_EQ(config.flag("a"), true);
}

// A quit ends the event loop with its queued calls unrun: a refresh must
// already be on its way when refresh() returns, or its waiters (the
// onboarding's start among them) wait for good.
TEST_F(RemoteConfigTest, ARefreshIsOnItsWayBeforeTheEventLoopRunsAgain) {
  RemoteConfig config;
  service.script("GET", "/zoved/config", ScriptedAnswer::json(200, document));
  auto refreshed = config.awaitRefresh();
  // Drops the calls queued on the application object, as a quit would. A refresh begun through
  // such a call would be lost here.
  QCoreApplication::removePostedEvents(qApp, QEvent::MetaCall);
  EXPECT_TRUE(runTask(std::move(refreshed)));
  EXPECT_EQ(config.flag("a"), true);
}

TEST_F(RemoteConfigTest, TheCacheIsReadAtCreationWithoutAnnouncement) {
  auto config = withDocument(document);
  EXPECT_EQ(config->flag("a"), true);
  EXPECT_EQ(updates, 0);

  // A cache that does not decode is removed.
  auto broken = withDocument("[]");
  // An array is valid JSON but no document, so the client falls back to the default payload.
  EXPECT_EQ(broken->payload(), RemoteConfigPayload::defaultValue());
  EXPECT_FALSE(cache().has_value());
}

// Numbers are rounded to integers with halves going away from zero: 2.5 gives 3, -2.5 gives -3 and
// 2.4999 gives 2. Nothing is converted between types, so "5" and true are no numbers. Text is
// trimmed, and blank text is an empty string rather than absent. A stored null is found by
// setting() but has no string value.
TEST_F(RemoteConfigTest, TypedSettingLookups) {
  auto config = withDocument(R"({"settings":{
      "int":5, "double":2.5, "neg":-2.5, "low":2.4999, "text":"  hi \n", "blank":"   ",
      "numtext":"5", "bool":true, "nul":null, "big":1e30}})");
  EXPECT_EQ(config->settingInt("int"), 5);
  EXPECT_EQ(config->settingInt("double"), 3);
  EXPECT_EQ(config->settingInt("neg"), -3);
  EXPECT_EQ(config->settingInt("low"), 2);
  EXPECT_EQ(config->settingInt("big"), std::nullopt);
  EXPECT_EQ(config->settingInt("numtext"), std::nullopt);
  EXPECT_EQ(config->settingInt("bool"), std::nullopt);
  EXPECT_EQ(config->settingInt("missing"), std::nullopt);
  EXPECT_EQ(config->settingDouble("int"), 5.0);
  EXPECT_EQ(config->settingDouble("numtext"), std::nullopt);
  EXPECT_EQ(config->settingString("text"), "hi");
  EXPECT_EQ(config->settingString("blank"), "");
  EXPECT_EQ(config->settingString("int"), std::nullopt);
  EXPECT_EQ(config->settingString("nul"), std::nullopt);
  EXPECT_EQ(config->setting("nul"), JSONValue::null());
  EXPECT_EQ(config->flag("missing"), std::nullopt);
}

// A qint64 ends at 2^63 - 1, which no double can hold: 2^63 is already out of range, and the next
// double below it is 2^63 - 1024. The lower bound, -2^63, is exact and still fits. Converting a
// double outside the range would be undefined behaviour, hence the empty result.
TEST(RemoteConfigRounding, HalvesAwayFromZeroAndOutOfRangeIsAbsent) {
  EXPECT_EQ(RemoteConfig::roundedInteger(9223372036854775808.0), std::nullopt);  // 2^63
  EXPECT_EQ(RemoteConfig::roundedInteger(9.2233720368547748e18), 9223372036854774784);
  EXPECT_EQ(RemoteConfig::roundedInteger(-9.2233720368547758e18), std::numeric_limits<qint64>::min());
  EXPECT_EQ(RemoteConfig::roundedInteger(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(RemoteConfig::roundedInteger(std::nan("")), std::nullopt);
  EXPECT_EQ(RemoteConfig::roundedInteger(-0.5), -1);
}

TEST_F(RemoteConfigTest, WebLinksFallBackToTheirPlaceholder) {
  const QUrl placeholder = RemoteConfig::webLinkPlaceholder(RemoteConfig::WebLink::cloudFormatting);
  EXPECT_TRUE(placeholder.path().endsWith("/REPLACE_WITH_CLOUD_FORMATTING_PAGE"));
  struct Case {
    QByteArray value;
    QUrl expected;
  };
  // A link has to be a string holding an https URL; surrounding blanks are trimmed. The last
  // literal needs its own delimiter because its text contains a parenthesis followed by a quote.
  const Case cases[] = {
      {R"(" https://help.test/cloud ")", QUrl("https://help.test/cloud")},
      {R"("")", placeholder},
      {R"("not a url")", placeholder},
      {"5", placeholder},
      {R"("http://help.test/cloud")", placeholder},
      {R"("file:///etc/passwd")", placeholder},
      {R"x("javascript:alert(1)")x", placeholder},
  };
  for (const Case& c : cases) {
    // The value is spliced in as raw JSON, so strings bring their own quotes and 5 stays a number.
    auto config = withDocument(R"({"settings":{"links.cloud_formatting":)" + c.value + "}}");
    EXPECT_EQ(config->webLink(RemoteConfig::WebLink::cloudFormatting), c.expected) << c.value.toStdString();
  }
  EXPECT_EQ(RemoteConfig().webLink(RemoteConfig::WebLink::cloudFormatting), placeholder);
}

TEST_F(RemoteConfigTest, ThePeriodicRefreshStartsOnceAndFiresHourly) {
  ManualClock& clock = installManualClock();
  RemoteConfig config;
  config.startPeriodicRefresh();
  config.startPeriodicRefresh();
  EXPECT_EQ(clock.activeTimerCount(), 1u);
  EXPECT_EQ(clock.activeTimerCount(3600s, true), 1u);

  clock.advance(3600s);
  // The first refresh has to finish before the clock moves on, since a newer one would cancel it
  // and its announcement would be missing.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return updates == 1; }));
  clock.advance(3600s);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return updates == 2; }));
  // Two hours give two requests, so starting the timer does not itself fetch.
  EXPECT_EQ(service.requestCount("/zoved/config"), 2u);
}
