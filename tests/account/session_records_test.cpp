/*
 * Covers the upload of a dictation session to the record-session path, and the device id and
 * device facts that go with it. A test fills a SessionRecord, passes it to sendSessionData and
 * then waits until the test service has recorded the request or a log line appears. The manager
 * takes over the signed-in state when it is created, so tokens and e-mail have to be stored before
 * the first shared() call. The later tests use managers of their own to check how the id persists
 * and how the cached facts behave, also when several threads use them.
 */
#include "account/user_session_manager.h"

#include "recognition/session_engine.h"
#include "audio/audio_input.h"

#include "account/keychain_manager.h"
#include "core/session_record.h"
#include "platform/base/bundle.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/desktop/device_facts.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString kRecordsService = QStringLiteral("com.zoved.radodar");
const QString kPath = QStringLiteral("/zoved/record-session");

QJsonObject jsonOf(const RecordedRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

// As a set, so that comparisons do not depend on the order of the keys.
QSet<QString> keysOf(const QJsonObject& object) {
  const QStringList keys = object.keys();
  return QSet<QString>(keys.begin(), keys.end());
}

std::unique_ptr<SessionRecord> makeRecord() {
  return std::make_unique<SessionRecord>(QUuid::createUuid(), DictationMode::pushToTalk, "Right Control",
                                         QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC), currentSessionEngine());
}

class SessionRecordsTest : public ::testing::Test {
 protected:
  // Members are constructed before SetUp runs, so the service declared at the end of the class
  // already exists here.
  void SetUp() override { TestEnvironment::useTestService(service); }

  // The stored session that the manager finds at creation.
  void storeSignedInUser(const QString& email) {
    // The skip and the ASSERT lines below return from this helper only, not from the test that
    // called it.
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
    ASSERT_TRUE(KeychainManager::shared().save("refresh-1", kRecordsService, "refresh_token").has_value());
    ASSERT_TRUE(KeychainManager::shared().save("access-1", kRecordsService, "access_token").has_value());
    UserDefaults::standard().setString("user_email", email);
  }

  UserSessionManager& signedIn(const QString& email = "user@example.com") {
    // Has to come before shared(): a manager created earlier would have found no tokens and stayed
    // signed out.
    storeSignedInUser(email);
    UserSessionManager& session = UserSessionManager::shared();
    EXPECT_TRUE(session.isAuthenticated());
    // Whatever the manager sent at creation is not under test here.
    TestEnvironment::processEvents();
    return session;
  }

  // The one upload, once it has arrived.
  std::optional<RecordedRequest> upload() {
    if (!TestEnvironment::waitUntil([&] { return service.requestCount(kPath) > 0; })) return std::nullopt;
    return service.requests(kPath).front();
  }

  // Fresh services, as in a new run, over the same files and test bundle.
  void restartServices() {
    // The reset also drops the installed test bundle, so that has to be put back. Tests fetch
    // shared() again after this call instead of keeping the earlier reference.
    SharedInstances::reset();
    SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::resourcesDir()));
  }

  // Gives a wrongly sent upload time to arrive.
  void settle() {
    // The condition cannot become true, so the wait uses up its full 300 ms.
    TestEnvironment::waitUntil([] { return false; }, 300ms);
  }

  TestService service;
};

}  // namespace

TEST_F(SessionRecordsTest, UploadCarriesEmailDeviceSessionAndCustomData) {
  UserSessionManager& session = signedIn();
  // signedIn cannot end the test from inside its helper, so a failed or skipped setup has to be
  // turned into a return here.
  if (HasFatalFailure() || IsSkipped()) return;
  auto record = makeRecord();
  // 150 words in 45 seconds make 150 * 60 / 45 = 200 words per minute, the session_wpm expected
  // below.
  record->wordCount = 150;
  record->audioDurationSec = 45;
  record->sourceAppName = "Slack";
  record->sourceAppBundleId = "com.tinyspeck.slackmacgap";
  record->webApp = "slack";

  session.sendSessionData(*record);
  // Nothing waits for the network on the caller's side.
  EXPECT_EQ(service.requestCount(kPath), 0u);
  auto request = upload();
  ASSERT_TRUE(request.has_value());

  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->header("content-type"), "application/json");
  EXPECT_EQ(request->header("authorization"), "Bearer access-1");
  EXPECT_EQ(request->header("x-app-version"), "1.0.0");

  const QJsonObject body = jsonOf(*request);
  EXPECT_EQ(keysOf(body), (QSet<QString>{"email", "device", "session", "custom_data"}));
  EXPECT_EQ(body["email"].toString(), "user@example.com");
  // The expected object comes from the same conversion that the upload is checked against, so a
  // mistake in that conversion would go unnoticed here. The two members after it are therefore
  // compared with fixed values.
  EXPECT_EQ(body["session"].toObject(), QJsonObject::fromVariantMap(record->toSessionJSON(currentUploadSettings())));
  EXPECT_EQ(body["session"]["session_wpm"].toInteger(), 200);
  EXPECT_EQ(body["session"]["app_name"].toString(), "Slack (com.tinyspeck.slackmacgap)");

  // The facts were collected for the upload, then the microphone refreshed.
  const QJsonObject device = body["device"].toObject();
  EXPECT_EQ(device, QJsonObject::fromVariantMap(session.cachedDeviceInfo()));
  EXPECT_EQ(device.size(), 8);
  // Collecting the facts leaves "Unknown" in this member, so where a microphone exists its name
  // shows that the refresh ran before the body was built.
  EXPECT_EQ(device["audio_device"].toString(),
            AudioInput::currentInputDeviceName().value_or(QStringLiteral("Unknown")));
}

TEST_F(SessionRecordsTest, CustomDataCarriesSetValuesAndLeavesUnsetOnesOut) {
  UserSessionManager& session = signedIn();
  if (HasFatalFailure() || IsSkipped()) return;
  // A shift by 30 divides by 2^30 and rounds down: 17,000,000,000 bytes become 15.
  const qint64 memoryGB = static_cast<qint64>(DeviceFacts::physicalMemoryBytes() >> 30);

  struct Case {
    const char* name;
    std::function<void(SessionRecord&)> fill;
    QJsonObject expected;
  };
  // The expected object is the complete custom_data, so a member that should have been left out
  // fails the comparison just as a missing one does.
  const Case cases[] = {
      {"fresh record",
       [](SessionRecord&) {},
       {{"physical_memory_gb", memoryGB},
        {"spoken_punctuation_total", 0},
        {"engine", "local"},
        {"stt_model", "en-small"},
        {"formatting_on", false},
        {"formatting_engine", "skipped"},
        {"formatting_fallback_reason", "not_run"}}},
      {"formatting ran, chunks counted but none kept",
       [](SessionRecord& r) {
         r.formattingOn = true;
         r.formattingEngine = "cloud";
         // A fresh record holds the reason "not_run"; without a reason the member is absent from
         // the upload, not null or empty.
         r.formattingReason.reset();
         // Neither chunk_count nor chunk_reasons is expected although a reason is present: the
         // counter decides about both members, not the map.
         r.chunkReasonCounts = {{"silence", 1}};  // chunkCount stays 0
       },
       {{"physical_memory_gb", memoryGB},
        {"spoken_punctuation_total", 0},
        {"engine", "local"},
        {"stt_model", "en-small"},
        {"formatting_on", true},
        {"formatting_engine", "cloud"}}},
      {"everything set",
       [](SessionRecord& r) {
         r.engine = "cloud";
         r.sttModel = "whisper-large-v3";
         r.sttErrorReason = "timeout";
         r.cloudSTTRTTMs = 812;
         r.cloudSTTBytes = 96044;
         // This value and the two after it are exact binary fractions, so they survive the way
         // through JSON text without rounding.
         r.vadPeakDbfs = -3.5;
         r.vadRmsDbfs = -21.25;
         r.vadMaxSpeechProb = 0.875;
         r.formattingReason = "fallback_local";
         // The total is the sum over the marks, 3 + 2 = 5, and the single counts are sent beside
         // it.
         r.recordSpokenPunctuation({{"comma", 3}, {"period", 2}});
         // Each call raises the chunk count and the count of its reason, so these three give
         // chunk_count 3 with silence 2 and max_length 1.
         r.recordChunkOutcome("silence");
         r.recordChunkOutcome("silence");
         r.recordChunkOutcome("max_length");
       },
       {{"physical_memory_gb", memoryGB},
        {"spoken_punctuation_total", 5},
        {"spoken_punctuation_counts", QJsonObject{{"comma", 3}, {"period", 2}}},
        {"engine", "cloud"},
        {"stt_model", "whisper-large-v3"},
        {"stt_error", "timeout"},
        {"cloud_stt_rtt_ms", 812},
        {"cloud_stt_bytes", 96044},
        {"vad_peak_dbfs", -3.5},
        {"vad_rms_dbfs", -21.25},
        {"vad_max_speech_prob", 0.875},
        {"formatting_on", false},
        {"formatting_engine", "skipped"},
        {"formatting_fallback_reason", "fallback_local"},
        {"chunk_count", 3},
        {"chunk_reasons", QJsonObject{{"silence", 2}, {"max_length", 1}}}}},
  };
  for (const Case& c : cases) {
    // upload() returns the first recorded request, which without this would still be that of the
    // previous case.
    service.clearRequests();
    auto record = makeRecord();
    c.fill(*record);
    session.sendSessionData(*record);
    auto request = upload();
    ASSERT_TRUE(request.has_value()) << c.name;
    EXPECT_EQ(jsonOf(*request)["custom_data"].toObject(), c.expected) << c.name << "\n" << request->body.toStdString();
  }
  // Guards the comparisons above against a memory size that could not be read and was 0 on both
  // sides.
  EXPECT_GT(memoryGB, 0);
}

TEST_F(SessionRecordsTest, NothingIsSentSignedOutWithoutEmailOrWithoutConsent) {
  // Checked here as well, because a skip inside one of the prepare functions would not leave the
  // test.
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  // Each case takes away one of the conditions for an upload: the tokens, the e-mail or the
  // consent. The others stay met where that is possible, so no second reason can hide a missing
  // check.
  const Case cases[] = {
      {"signed out", [] { UserDefaults::standard().setString("user_email", "user@example.com"); }},
      {"signed in without e-mail", [this] { storeSignedInUser(""); }},
      {"consent off",
       [this] {
         storeSignedInUser("user@example.com");
         UserDefaults::standard().setBool("zoved.shareUsageData", false);
       }},
  };
  for (const Case& c : cases) {
    restartServices();
    // Keychain and user defaults outlive restartServices, so what the previous case stored is
    // removed by hand. Only then may prepare store its own state, and only after that may shared()
    // create the manager.
    KeychainManager::shared().remove(kRecordsService, "refresh_token");
    KeychainManager::shared().remove(kRecordsService, "access_token");
    UserDefaults::standard().remove("user_email");
    UserDefaults::standard().remove("zoved.shareUsageData");
    c.prepare();
    UserSessionManager& session = UserSessionManager::shared();
    TestEnvironment::processEvents();

    // Starts after the manager exists, so that lines logged at its creation do not count.
    LogCapture logs;
    session.sendSessionData(*makeRecord());
    // A request that should not come cannot be waited for, so the test lets some time pass before
    // it counts.
    settle();
    EXPECT_EQ(service.requestCount(kPath), 0u) << c.name;
    // Not even the microphone was asked for.
    for (const char* line : {"Session data", "Failed to serialize", "audio device"}) {
      EXPECT_FALSE(logs.contains(line)) << c.name << ": " << logs.allText().toStdString();
    }
  }
}

TEST_F(SessionRecordsTest, FailedUploadsAreLoggedOnceAndNotRetried) {
  UserSessionManager& session = signedIn();
  if (HasFatalFailure() || IsSkipped()) return;

  {
    LogCapture logs;
    service.script("POST", kPath, ScriptedAnswer::json(409, R"({"error":"duplicate"})"));
    // The temporary record is destroyed at the end of this statement while the upload is still
    // under way, so sendSessionData must have taken what it needs by the time it returns.
    session.sendSessionData(*makeRecord());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return logs.contains("Session data sync failed"); }));
    // A retry could only follow the failure, so time is given after the failure line and before
    // the requests are counted.
    settle();
    EXPECT_EQ(service.requestCount(kPath), 1u);
    EXPECT_TRUE(logs.contains("Session data sync failed with status code: 409"));
    EXPECT_EQ(service.requestCount("/zoved/track-event"), 0u);  // only a transport error is reported
  }

  // Network down: the record is lost, one line is logged and the event is sent.
  service.clearRequests();
  LogCapture logs;
  service.script("POST", kPath, ScriptedAnswer::dropped());
  session.sendSessionData(*makeRecord());
  // Waits for the tracking event rather than for the upload: it is a consequence of the failed
  // upload, so the failure has been handled once it arrives.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/track-event") > 0; }));
  settle();
  EXPECT_EQ(service.requestCount(kPath), 1u);
  int errorLines = 0;
  for (const auto& r : logs.records()) {
    if (r.message.startsWith("Session data sync network error: ")) {
      ++errorLines;
      EXPECT_EQ(r.level, Log::Level::Error);
    }
  }
  EXPECT_EQ(errorLines, 1);
  const QJsonObject event = jsonOf(service.requests("/zoved/track-event").front());
  EXPECT_EQ(event["event_type"].toString(), "network_error_session_sync");
  EXPECT_FALSE(event["properties"]["error"].toString().isEmpty());
}

TEST_F(SessionRecordsTest, ABodyThatJSONCannotCarryIsNotSent) {
  UserSessionManager& session = signedIn();
  if (HasFatalFailure() || IsSkipped()) return;
  LogCapture logs;
  auto record = makeRecord();
  // The level of a peak of zero is 20 * log10(0), which is minus infinity. JSON has no number for
  // that, and the whole upload is dropped, not just this member.
  record->vadPeakDbfs = -std::numeric_limits<double>::infinity();  // a silent clip
  session.sendSessionData(*record);
  settle();
  EXPECT_EQ(service.requestCount(kPath), 0u);
  EXPECT_TRUE(logs.contains("Failed to serialize session data payload: "));
}

TEST_F(SessionRecordsTest, DeviceIdIsCreatedOnceAndKept) {
  const QString first = UserSessionManager::shared().deviceID();
  EXPECT_TRUE(
      QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(first).hasMatch())
      << first.toStdString();
  EXPECT_EQ(UserDefaults::standard().string("zoved.device_id"), first);
  EXPECT_EQ(UserSessionManager::shared().deviceID(), first);

  // A later run: new services over the same stored defaults.
  restartServices();
  // A separate manager with nothing in memory, so the id can only come from the stored defaults.
  UserSessionManager later;
  EXPECT_EQ(later.deviceID(), first);

  // A stored value is used as it is.
  UserDefaults::standard().setString("zoved.device_id", "my-device");
  // The same manager returned another id a moment ago, so a call looks at the stored value again
  // and does not rely on a copy of its own.
  EXPECT_EQ(later.deviceID(), "my-device");
  // Something that is no string is replaced.
  UserDefaults::standard().set("zoved.device_id", QVariantList{1, 2});
  const QString replaced = later.deviceID();
  // 32 hexadecimal digits and 4 hyphens. It differs from the first id because that one was
  // overwritten and is not remembered elsewhere.
  EXPECT_EQ(replaced.size(), 36);
  EXPECT_NE(replaced, first);
}

TEST_F(SessionRecordsTest, DeviceFactsHoldTheEightMembers) {
  UserSessionManager session;
  EXPECT_TRUE(session.cachedDeviceInfo().isEmpty());

  session.collectAndCacheDeviceInfo();
  const QJsonObject facts = QJsonObject::fromVariantMap(session.cachedDeviceInfo());
  EXPECT_EQ(keysOf(facts), (QSet<QString>{"chip_type", "core_count", "os_version", "package_name", "audio_device",
                                          "audio_sample_rate", "locale", "timezone"}));
  EXPECT_FALSE(facts["chip_type"].toString().isEmpty());
  EXPECT_EQ(facts["chip_type"].toString(), facts["chip_type"].toString().trimmed());
  EXPECT_GE(facts["core_count"].toInteger(), 1);
  EXPECT_FALSE(facts["os_version"].toString().isEmpty());
  EXPECT_EQ(facts["package_name"].toString(), "com.zoved.radodar");
  // Collecting does not ask for the microphone; it leaves placeholders here and in the sample
  // rate, and updateAudioDeviceInfo fills in the name later.
  EXPECT_EQ(facts["audio_device"].toString(), "Unknown");
  // Compared as a JSON value, because toInteger() would also give 0 for a missing member.
  EXPECT_EQ(facts["audio_sample_rate"], QJsonValue(0));
  EXPECT_FALSE(facts["locale"].toString().isEmpty());
  EXPECT_FALSE(facts["timezone"].toString().isEmpty());

  // The microphone dictation would use names the device; without one, an
  // error line and the placeholder.
  session.updateAudioDeviceInfo();
  // Whether the machine has a microphone is not up to the test, so either outcome is checked
  // against its own rule.
  if (auto name = AudioInput::currentInputDeviceName()) {
    EXPECT_EQ(session.cachedDeviceInfo().value("audio_device"), *name);
  } else {
    LogCapture logs;
    // Called a second time because the capture began only after the first call.
    session.updateAudioDeviceInfo();
    EXPECT_EQ(session.cachedDeviceInfo().value("audio_device"), "Unknown");
    EXPECT_TRUE(logs.contains("Failed to get audio device name"));
  }
}

TEST_F(SessionRecordsTest, BundleWithoutIdentifierOrVersion) {
  SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::homeDir() + "/no-bundle"));
  UserSessionManager session;
  session.collectAndCacheDeviceInfo();
  // The package name gets a placeholder, while the version checked next stays empty. Callers can
  // thus tell a missing version and choose their own substitute.
  EXPECT_EQ(session.cachedDeviceInfo().value("package_name"), "unknown");
  EXPECT_EQ(session.currentAppVersion(), "");
}

TEST_F(SessionRecordsTest, DeviceFactsCanBeReadWhileOtherThreadsRewriteThem) {
  UserSessionManager session;
  // Fills the map before the threads start, so that eight members are right from the first read
  // on.
  session.collectAndCacheDeviceInfo();
  Log::setPrintLevel(Log::Level::Fault);  // the microphone line, many times over
  std::atomic<bool> stop = false;
  std::thread collector([&] {
    for (int i = 0; i < 200; ++i) session.collectAndCacheDeviceInfo();
  });
  std::thread updater([&] {
    while (!stop) session.updateAudioDeviceInfo();
  });
  int incomplete = 0;
  for (int i = 0; i < 200000; ++i) {
    // A copy taken while the map was cleared or half filled would have fewer than eight members.
    // The test counts such copies and reports once, instead of failing up to 200,000 times.
    const QVariantMap copy = session.cachedDeviceInfo();
    if (copy.size() != 8) ++incomplete;
  }
  // The updater keeps running until the collector is done, so the two overlap all the way. Joining
  // the updater before stop is set would wait forever.
  collector.join();
  stop = true;
  updater.join();
  // The print level is shared by the whole process, so it is set back for the tests that follow.
  Log::setPrintLevel(Log::Level::Info);
  EXPECT_EQ(incomplete, 0);
  EXPECT_EQ(session.cachedDeviceInfo().size(), 8);
}
