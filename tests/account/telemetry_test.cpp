/*
 * Follows telemetry events from sendEvent to the requests that the test service records. Without
 * consent nothing is sent; with it, errors, warnings and successes go out, while info events must
 * also pass a gate made of a flag and a list of names from the remote configuration. The tests set
 * up user defaults, keychain and configuration, send through the fixture's send, which waits for
 * the completion, and then inspect bodies, headers and log lines. A stored session or cached
 * document must be there before the first session() call creates the manager; later documents come
 * in through fetchRemoteConfig.
 */
#include "core/event_type.h"
#include "account/keychain_manager.h"
#include "account/user_session_manager.h"
#include "core/core_settings.h"
#include "core/remote_config.h"
#include "platform/base/bundle.h"
#include "platform/base/main_queue.h"
#include "platform/base/property_list.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "text/deterministic_smart_formatting_settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

const QString keychainService = QStringLiteral("com.zoved.radodar");
const QString trackEventPath = QStringLiteral("/zoved/track-event");

QJsonObject telemetryJsonOf(const RecordedRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

// A stored session as a previous run left it: both tokens in the keychain,
// the e-mail (when given) in user defaults.
void storeSession(const QString& email) {
  ASSERT_TRUE(KeychainManager::shared().save("access-7", keychainService, "access_token"));
  ASSERT_TRUE(KeychainManager::shared().save("refresh-7", keychainService, "refresh_token"));
  // An empty e-mail writes nothing, so a value from an earlier call stays unless the test removes
  // it.
  if (!email.isEmpty()) UserDefaults::standard().setString("user_email", email);
}

class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override { TestEnvironment::useTestService(service); }

  // The first call creates the manager. Some tests call it just for that, to fix the moment at
  // which it takes over the stored state.
  UserSessionManager& session() { return UserSessionManager::shared(); }

  // The document the session starts from, as a previous run cached it.
  static void cacheRemoteConfig(const QByteArray& json) {
    // Has an effect on the session only if it comes before the first session() call.
    CoreSettings::shared().setRemoteConfigPayload(json);
  }

  // Serves and fetches a new document; the session takes its gates over.
  void fetchRemoteConfig(const QByteArray& json) {
    service.script("GET", "/zoved/config", ScriptedAnswer::json(200, json));
    // The answer has to be scripted before this. A failure here returns from the helper only, not
    // from the test.
    ASSERT_TRUE(runTask(RemoteConfig::shared().awaitRefresh()));
    TestEnvironment::processEvents();  // the session hears of it on the main queue
  }

  // Sends one event; the value its completion received.
  bool send(EventType event, QVariantMap properties = {}) {
    // Shared with the callback, which may still run after the wait below has given up and this
    // function has returned. The optional keeps "not completed yet" apart from "completed with
    // false".
    auto result = std::make_shared<std::optional<bool>>();
    session().sendEvent(event, std::move(properties), [result](bool accepted) { *result = accepted; });
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return result->has_value(); }));
    return result->value_or(false);
  }

  std::vector<RecordedRequest> events(const QString& name) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : service.requests(trackEventPath)) {
      // Filters by name, so that events the manager sends of its own accord do not disturb the
      // counts.
      if (telemetryJsonOf(r).value("event_type").toString() == name) out.push_back(r);
    }
    return out;
  }

  TestService service;
};

}  // namespace

TEST_F(TelemetryTest, ConsentAndTheInfoGateDecideWhatIsSent) {
  const QByteArray sendInfoOn = R"({"flags":{"events.send_info":true},"settings":{"events.always_send_info":""}})";
  // Holds spaces and empty entries that must be ignored. It names main_view_loaded, which the
  // built-in list lacks, and omits app_launch, which the built-in list has, so the cases show that
  // the remote list replaces the built-in one and is not added to it.
  const QByteArray remoteList =
      R"({"flags":{"events.send_info":false},"settings":{"events.always_send_info":" memory_saved, main_view_loaded ,,"}})";
  // Present but without a name in it. This lets no info event through, unlike a missing setting,
  // which falls back to the built-in list.
  const QByteArray emptyList = R"({"settings":{"events.always_send_info":" , "}})";
  const struct {
    const char* name;
    QVariant consent;  // invalid: unset
    QByteArray remote;
    EventType event;
    bool sent;
  } cases[] = {
      {"consent unset: error", {}, "{}", EventType::audioBufferOverflow, true},
      {"consent unset: warning", {}, "{}", EventType::userBannerShown, true},
      {"consent unset: success", {}, "{}", EventType::appRelaunchSuccess, true},
      {"consent not a Boolean counts as on", QStringLiteral("no"), "{}", EventType::audioBufferOverflow, true},
      {"consent off: error", false, "{}", EventType::audioBufferOverflow, false},
      {"consent off: info despite send_info", false, sendInfoOn, EventType::appLaunch, false},
      {"send_info on: any info event", true, sendInfoOn, EventType::mainViewLoaded, true},
      {"send_info missing: info outside the built-in list", {}, "{}", EventType::mainViewLoaded, false},
      {"send_info missing: info in the built-in list", {}, "{}", EventType::appLaunch, true},
      {"send_info off: info in the remote list", {}, remoteList, EventType::mainViewLoaded, true},
      {"send_info off: built-in name left out of the remote list", {}, remoteList, EventType::appLaunch, false},
      {"send_info off: warning regardless of the list", {}, remoteList, EventType::userBannerShown, true},
      {"empty remote list: info", {}, emptyList, EventType::appLaunch, false},
      {"empty remote list: error", {}, emptyList, EventType::audioBufferOverflow, true},
  };
  // Creates the manager once before the loop, so the cases test how a running session takes over
  // new documents.
  session();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.consent.isValid()) {
      UserDefaults::standard().set("zoved.shareUsageData", c.consent);
    } else {
      UserDefaults::standard().remove("zoved.shareUsageData");
    }
    // Only a stored Boolean can turn sharing off. Unset, or a text such as "no", counts as on.
    EXPECT_EQ(UserSessionManager::isUsageDataSharingEnabled(),
              c.consent.typeId() == QMetaType::Bool ? c.consent.toBool() : true);
    fetchRemoteConfig(c.remote);
    // Comes after the fetch, to drop the configuration request and whatever was sent meanwhile.
    service.clearRequests();

    // The completion runs for a withheld event too and receives false; otherwise send would report
    // a timeout.
    EXPECT_EQ(send(c.event), c.sent);
    EXPECT_EQ(events(eventTypeRawValue(c.event)).size(), c.sent ? 1u : 0u);
  }
}

TEST_F(TelemetryTest, TheGateIsKeptInUserDefaultsInItsStoredForm) {
  cacheRemoteConfig(R"({"flags":{"events.send_info":true}})");
  session();
  const UserDefaults& defaults = UserDefaults::standard();
  // Taken over from the cached document when the session is created.
  EXPECT_EQ(defaults.storedBool("zoved.events.send_info_cached"), true);
  // The cached document has no list, so the built-in names are stored in its place, in the same
  // encoded form.
  EXPECT_EQ(defaults.string("zoved.events.always_send_info_cached"),
            AlwaysSentInfoEvents::encode(AlwaysSentInfoEvents::defaultNames()));
  EXPECT_TRUE(send(EventType::mainViewLoaded));

  fetchRemoteConfig(R"({"settings":{"events.always_send_info":"memory_saved, app_launch"}})");
  // The new document lacks the flag, which is stored as false; the earlier true does not live on.
  EXPECT_EQ(defaults.storedBool("zoved.events.send_info_cached"), false);
  // The stored form is sorted and has no spaces: "memory_saved, app_launch" becomes
  // "app_launch,memory_saved".
  EXPECT_EQ(defaults.string("zoved.events.always_send_info_cached"), "app_launch,memory_saved");
  EXPECT_FALSE(send(EventType::mainViewLoaded));
  EXPECT_TRUE(send(EventType::memorySaved));
}

TEST_F(TelemetryTest, ThePayloadCarriesTheEventTheDeviceAndTheProperties) {
  // Installed before the first event, as the timestamp is taken from this clock.
  ManualClock& clock = installManualClock();
  // Two hours east of UTC, with milliseconds that must not show.
  clock.setWallClock(QDateTime(QDate(2026, 3, 9), QTime(12, 30, 15, 789), QTimeZone(7200)));
  const QVariantMap properties = {
      {"count", 3},
      {"ratio", 0.25},
      {"nested", QVariantMap{{"flag", true}, {"list", QVariantList{"a", 2, false}}}},
  };

  ASSERT_TRUE(send(EventType::audioBufferOverflow, properties));
  ASSERT_TRUE(send(EventType::appRelaunchSuccess));

  const RecordedRequest request = events("audio_buffer_overflow").at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_FALSE(request.hasHeader("authorization"));  // signed out: no token to send

  const QJsonObject body = telemetryJsonOf(request);
  EXPECT_EQ(body.value("event_type").toString(), "audio_buffer_overflow");
  EXPECT_EQ(body.value("event_category").toString(), "error");
  // 12:30:15.789 at 7200 seconds east of UTC is 10:30:15 UTC. The milliseconds are cut off;
  // rounding would give 16 seconds.
  EXPECT_EQ(body.value("timestamp").toString(), "2026-03-09T10:30:15Z");
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)")
                  .match(body.value("timestamp").toString())
                  .hasMatch());
  EXPECT_EQ(body.value("app_version").toString(), "1.0.0");
  EXPECT_EQ(body.value("build_number").toString(), "1");
  EXPECT_EQ(body.value("device_id").toString(), session().deviceID());
  EXPECT_EQ(body.value("properties").toObject(), QJsonObject::fromVariantMap(properties));
  EXPECT_FALSE(body.contains("email"));
  // The first event collected the device facts; every event carries them.
  EXPECT_FALSE(session().cachedDeviceInfo().isEmpty());
  EXPECT_EQ(body.value("device_context").toObject(), QJsonObject::fromVariantMap(session().cachedDeviceInfo()));
  // The eight members checked above are all there is, so an additional one would fail here.
  EXPECT_EQ(body.keys().size(), 8);

  const QJsonObject bare = telemetryJsonOf(events("app_relaunch_success").at(0));
  EXPECT_EQ(bare.value("event_category").toString(), "success");
  // Checked separately because toObject() also gives an empty object when the member is missing or
  // null.
  EXPECT_TRUE(bare.value("properties").isObject());
  EXPECT_TRUE(bare.value("properties").toObject().isEmpty());
}

TEST_F(TelemetryTest, SignedInEventsCarryTheEmailAndTheUsersCredentials) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  const struct {
    QString storedEmail;
    std::optional<QString> sentEmail;
  } cases[] = {
      {"user@example.com", "user@example.com"},
      {"", std::nullopt},  // signed in, but no e-mail to name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storedEmail.toStdString());
    // The manager reads the stored session when it is created, so each case needs a new one, and
    // the test bundle has to be installed again after the reset.
    SharedInstances::reset();
    SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::resourcesDir()));
    // storeSession does not write an empty e-mail, so the address of the first case would
    // otherwise still be there in the second.
    UserDefaults::standard().remove("user_email");
    storeSession(c.storedEmail);
    ASSERT_TRUE(session().isAuthenticated());
    service.clearRequests();

    ASSERT_TRUE(send(EventType::appRelaunchSuccess));
    const RecordedRequest request = events("app_relaunch_success").at(0);
    const QJsonObject body = telemetryJsonOf(request);
    if (c.sentEmail) {
      EXPECT_EQ(body.value("email").toString(), *c.sentEmail);
    } else {
      EXPECT_FALSE(body.contains("email"));
    }
    EXPECT_EQ(request.header("authorization"), "Bearer access-7");
    EXPECT_EQ(request.header("x-app-version"), "1.0.0");
    // The token belongs in the header and must not turn up in the event itself.
    EXPECT_FALSE(request.body.contains("access-7"));
  }
}

TEST_F(TelemetryTest, VersionsReadUnknownWhenTheBundleLacksThem) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  QFile info(TestEnvironment::resourcesDir() + "/Info.plist");
  ASSERT_TRUE(info.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The short version string is left out, and the build number is an integer where a string is
  // expected.
  info.write(PropertyList::write(QVariantMap{{"CFBundleIdentifier", keychainService}, {"CFBundleVersion", 7}}));
  info.close();
  // A new bundle is installed after the file is rewritten, so the changed values are the ones in
  // use.
  SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::resourcesDir()));
  storeSession("user@example.com");

  ASSERT_TRUE(send(EventType::appRelaunchSuccess));
  const RecordedRequest request = events("app_relaunch_success").at(0);
  EXPECT_EQ(telemetryJsonOf(request).value("app_version").toString(), "Unknown");
  EXPECT_EQ(telemetryJsonOf(request).value("build_number").toString(), "Unknown");  // not a string
  EXPECT_EQ(request.header("authorization"), "Bearer access-7");
  // The body says "Unknown" for a missing version, but the header is left out altogether.
  EXPECT_FALSE(request.hasHeader("x-app-version"));
}

TEST_F(TelemetryTest, OnlyASuccessStatusCountsAndNothingIsRetried) {
  const struct {
    ScriptedAnswer answer;
    bool accepted;
    const char* logged;
  } cases[] = {
      {ScriptedAnswer::json(204, ""), true, nullptr},
      {ScriptedAnswer::json(400, "{}"), false, "Event data sync failed with status code: 400"},
      {ScriptedAnswer::json(500, "{}"), false, "Event data sync failed with status code: 500"},
      {ScriptedAnswer::dropped(), false, "Event data sync network error: "},
  };
  session();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    service.script("POST", trackEventPath, c.answer);
    service.clearRequests();
    LogCapture logs;

    EXPECT_EQ(send(EventType::audioBufferOverflow), c.accepted);
    // One request per case, also after a server error or a dropped connection.
    EXPECT_EQ(service.requestCount(trackEventPath), 1u);
    if (c.logged) {
      EXPECT_TRUE(logs.contains(c.logged)) << logs.allText().toStdString();
    } else {
      EXPECT_FALSE(logs.contains("Event data sync"));
    }
  }
}

TEST_F(TelemetryTest, PropertiesThatJSONCannotCarryDropTheEvent) {
  // Not a number, an infinity two levels down and a date object: the check has to reach into
  // nested maps and lists and must also refuse types that JSON lacks.
  const QVariantMap cases[] = {
      {{"ratio", std::nan("")}},
      {{"nested", QVariantMap{{"list", QVariantList{1, INFINITY}}}}},
      {{"when", QDateTime::currentDateTimeUtc()}},
  };
  session();
  for (const QVariantMap& properties : cases) {
    SCOPED_TRACE(properties.firstKey().toStdString());
    LogCapture logs;
    // The caller still gets its completion, with false, although no request was made.
    EXPECT_FALSE(send(EventType::audioBufferOverflow, properties));
    EXPECT_TRUE(logs.contains("Failed to serialize event data payload: "));
  }
  EXPECT_EQ(service.requestCount(trackEventPath), 0u);
}

TEST_F(TelemetryTest, AnUnusableServiceAddressSendsNothing) {
  // The space makes the host name invalid. The address is written before send creates the session.
  TestEnvironment::writeConfigPlist({{"API_BASE_URL", "http://bad host"}});
  LogCapture logs;
  EXPECT_FALSE(send(EventType::audioBufferOverflow));
  EXPECT_FALSE(logs.contains("Event data"));
}

TEST_F(TelemetryTest, EventsMayBeSentFromAnyThreadAndCompleteOnTheMainThread) {
  // Creates the manager on the main thread, before the senders could compete for it.
  session();
  constexpr int threads = 4;
  constexpr int perThread = 5;
  std::atomic<int> completed = 0;
  std::atomic<int> offMain = 0;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        // The callback may run after its sender thread has ended, so it touches nothing but the
        // two counters, which live in the test body.
        session().sendEvent(EventType::audioBufferOverflow, {{"thread", t}, {"i", i}}, [&](bool accepted) {
          if (!MainQueue::isMainThread()) ++offMain;
          if (accepted) ++completed;
        });
      }
    });
  }
  // This blocks the main thread, where the completions run, so sendEvent must return without
  // waiting for them. They are processed in the wait below, until all 4 * 5 = 20 have been
  // accepted.
  for (auto& s : senders) s.join();

  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return completed == threads * perThread; }));
  EXPECT_EQ(offMain, 0);
  EXPECT_EQ(service.requestCount(trackEventPath), static_cast<std::size_t>(threads * perThread));
}

TEST_F(TelemetryTest, TheRemoteDeterministicFormattingDefaultReachesTheSettings) {
  cacheRemoteConfig(R"({"flags":{"smart_formatting.deterministic":false}})");
  session();
  // The value of the document is kept as a remote default of its own, and the settings follow it.
  EXPECT_EQ(UserDefaults::standard().storedBool("zoved.deterministicSmartFormatting.remoteDefault"), false);
  EXPECT_FALSE(DeterministicSmartFormattingSettings::isEnabled());

  fetchRemoteConfig("{}");
  // A document without the flag removes the stored default instead of keeping the old false, so
  // the setting goes back to being on.
  EXPECT_FALSE(UserDefaults::standard().contains("zoved.deterministicSmartFormatting.remoteDefault"));
  EXPECT_TRUE(DeterministicSmartFormattingSettings::isEnabled());
}
