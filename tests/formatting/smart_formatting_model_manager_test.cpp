/*
 * Triggers the shared model manager against a scripted local HTTP service and checks what can be
 * seen from outside: log lines, telemetry, the persisted state and the files on disk. A fixture
 * test sets up its configuration and any scripted answers first, then calls ensureModelAvailable,
 * then waits, because the outcome arrives later through the event loop. Where backoff matters, a
 * manual clock is installed before the trigger, so retries fire only when the test advances time.
 */
#include "formatting/smart_formatting_model_manager.h"

#include "formatting/smart_formatting_config.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"
#include "tests/formatting/slm_test_support.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using Manager = SmartFormattingModelManager;
using namespace std::chrono_literals;

namespace {

// Exact comparisons of log output are limited to these categories, so lines logged elsewhere in
// the program cannot disturb them.
const QStringList kCategories{"SmartFormattingModelManager", "SmartFormatting", "SmartFormattingServer"};
// Both the served body and the default expected digest come from this value, so they cannot drift
// apart.
const QByteArray kModelBytes = "GGUF tiny model bytes";

// Gives lowercase hex, 64 characters for the 32 bytes of a SHA-256 hash, which is the form written
// to the configuration.
QString digestOf(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The file name must agree with the last part of the scripted URL path. useService does not set
// it, so it comes from the defaults of writeSmartFormattingConfig.
QString downloadedPath() { return QDir(Manager::localModelDirectory()).filePath("tiny-model.gguf"); }

class ModelDownload : public ::testing::Test {
 protected:
  // Call this before the trigger. The trailing slash matters: the file name is joined to it,
  // giving <base>/models/tiny-model.gguf, the path the tests script.
  void useService(const QString& digest = digestOf(kModelBytes)) {
    writeSmartFormattingConfig({{"s3BaseUrl", service.baseUrl() + "/models/"}, {"sha256", digest}});
  }
  // A failed ASSERT leaves only this helper, not the calling test, so the checks after a call
  // still run and may report follow-on failures.
  void waitForLine(const QString& text) {
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return logs.contains(text); })) << text.toStdString();
  }

  // Declared first, so it is in place before the other members are built and is the last to be
  // destroyed.
  LocalBackendOn on;
  SlmTelemetry telemetry;
  LogCapture logs;
  TestService service;
};

}  // namespace

// Uses plain TEST because the fixture would bring in LocalBackendOn and hide the case under test.
TEST(SmartFormattingModelManager, WithTheBuildSwitchOffEveryTriggerOnlyLogsASkip) {
  SlmTelemetry telemetry;
  LogCapture logs;
  // With the user's setting on, the build switch is the only reason left to skip.
  SmartFormattingSettings::setEnabled(true);
  for (const QString trigger : {"app_launch", "settings_toggle", "onboarding", "dictation_fallback"}) {
    Manager::shared().ensureModelAvailable(trigger);
  }
  // The last trigger's line marks the end of the run. The result is not checked here, since a
  // timeout shows up as a difference in the list below.
  TestEnvironment::waitUntil([&] { return logs.contains("trigger=dictation_fallback"); });
  EXPECT_EQ(messagesOf(logs.records(), kCategories),
            QStringList({"SLM download skipped — local SLM disabled (trigger=app_launch)",
                         "SLM download skipped — local SLM disabled (trigger=settings_toggle)",
                         "SLM download skipped — local SLM disabled (trigger=onboarding)",
                         "SLM download skipped — local SLM disabled (trigger=dictation_fallback)"}));
  EXPECT_TRUE(telemetry.names().isEmpty());
  EXPECT_EQ(Manager::persistedDownloadState(), Manager::DownloadState::notStarted);
  // Even the folder must not appear, so the skip has to come before any preparation on disk.
  EXPECT_FALSE(QFileInfo::exists(Manager::localModelDirectory()));
}

TEST_F(ModelDownload, SmartFormattingSwitchedOffSkipsWithItsOwnLine) {
  // A working service is configured so that a download started by mistake would be counted as a
  // request.
  useService();
  SmartFormattingSettings::setEnabled(false);
  Manager::shared().ensureModelAvailable("app_launch");
  waitForLine("SLM download skipped — Smart Formatting disabled (trigger=app_launch)");
  EXPECT_EQ(messagesOf(logs.records(), kCategories).size(), 1);
  EXPECT_EQ(service.requests().size(), 0u);
}

// Follows one download from the request to the announcement, then triggers again with the file
// already present.
TEST_F(ModelDownload, AVerifiedDownloadIsPutInPlaceAndAnnounced) {
  useService();
  service.script("GET", "/models/tiny-model.gguf", ScriptedAnswer{200, kModelBytes, "application/octet-stream"});
  int announced = 0;
  // The token is declared after the counter its callback refers to, so it is destroyed before the
  // counter goes.
  ObserverToken observer(NotificationCenter::defaultCenter(),
                         NotificationCenter::defaultCenter().addObserver(
                             Manager::kModelBecameAvailable, NotificationCenter::Delivery::PostingThread,
                             [&](const Notification&) { ++announced; }));

  Manager::shared().ensureModelAvailable("onboarding");
  // The checks below do not wait again. They rely on the file, the state and the telemetry being
  // settled once the announcement has been seen.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return announced == 1; }));

  QFile file(downloadedPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), kModelBytes);
  // The partial file next to the target must be gone, so only the final name remains.
  EXPECT_FALSE(QFileInfo::exists(downloadedPath() + ".download"));
  EXPECT_EQ(Manager::persistedDownloadState(), Manager::DownloadState::completed);
  EXPECT_EQ(SmartFormattingConfigLoader::bundledModelPath(), downloadedPath());
  EXPECT_EQ(telemetry.names(), QStringList({"slm_download_started", "slm_download_completed", "slm_model_available"}));
  const QVariantMap completed = telemetry.named("slm_download_completed").front();
  EXPECT_EQ(completed["trigger"], "onboarding");
  // The served body has 21 bytes, so this figure is not a plain conversion of its length.
  EXPECT_EQ(completed["size_mb"].toInt(), 3);
  EXPECT_EQ(completed["retry_count"].toInt(), 0);
  EXPECT_EQ(telemetry.named("slm_model_available").front()["source"], "just_downloaded");

  // Present now: every later call announces it again without fetching.
  Manager::shared().ensureModelAvailable("app_launch");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return announced == 2; }));
  EXPECT_EQ(service.requestCount("/models/tiny-model.gguf"), 1u);
  EXPECT_EQ(telemetry.named("slm_model_available").back()["source"], "already_downloaded");
}

TEST_F(ModelDownload, AFileThatDoesNotMatchItsDigestIsDiscarded) {
  // A well-formed digest of other bytes lets the fetch go ahead, so the failure comes from the
  // comparison afterwards and not from the digest check that refuses a download.
  useService(digestOf("something else"));
  service.script("GET", "/models/tiny-model.gguf", ScriptedAnswer{200, kModelBytes, "application/octet-stream"});
  // Holds back the 30 s retry, so the checks below see the state after exactly one failure.
  installManualClock();
  Manager::shared().ensureModelAvailable("app_launch");
  waitForLine("SLM download: scheduling retry in 30s (attempt 2/5)");
  EXPECT_FALSE(QFileInfo::exists(downloadedPath()));
  EXPECT_FALSE(QFileInfo::exists(downloadedPath() + ".download"));
  // The state already reads failed while a retry is still scheduled.
  EXPECT_EQ(Manager::persistedDownloadState(), Manager::DownloadState::failed);
  const QVariantMap failed = telemetry.named("slm_download_failed").front();
  // A digest mismatch is reported under the manager's own domain, whereas a bad HTTP status uses
  // the domain "HTTP" with the status as its code.
  EXPECT_EQ(failed["error_domain"], "SmartFormattingModelManager.DownloadError");
  EXPECT_EQ(failed["error_code"].toInt(), 2);
  EXPECT_EQ(failed["download_url"], service.baseUrl() + "/models/tiny-model.gguf");
  EXPECT_EQ(failed["destination"], downloadedPath());
}

class ModelDownloadWithoutDigest : public ModelDownload, public ::testing::WithParamInterface<QJsonValue> {};

TEST_P(ModelDownloadWithoutDigest, NothingIsFetched) {
  // Written directly because the parameter may be JSON null, which the QString argument of
  // useService cannot express.
  writeSmartFormattingConfig({{"s3BaseUrl", service.baseUrl() + "/models/"}, {"sha256", GetParam()}});
  installManualClock();
  Manager::shared().ensureModelAvailable("app_launch");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !telemetry.named("slm_download_failed").empty(); }));
  EXPECT_EQ(telemetry.named("slm_download_failed").front()["error"],
            "SmartFormattingConfig has no model digest; download refused");
  // The refusal comes before any network traffic, so an unverifiable file is never requested.
  EXPECT_EQ(service.requests().size(), 0u);
}

// Absent, empty, and not a SHA-256 digest.
INSTANTIATE_TEST_SUITE_P(Digests, ModelDownloadWithoutDigest,
                         ::testing::Values(QJsonValue(QJsonValue::Null), QJsonValue(""), QJsonValue("abc123")));

TEST_F(ModelDownload, FailuresAreRetriedAfter30_60_120And240SecondsThenGivenUp) {
  useService();
  // This one answer has to serve all five attempts.
  service.script("GET", "/models/tiny-model.gguf", ScriptedAnswer{503, "busy", "text/plain"});
  ManualClock& clock = installManualClock();
  auto attempts = [&] { return service.requestCount("/models/tiny-model.gguf"); };

  Manager::shared().ensureModelAvailable("app_launch");
  waitForLine("SLM download: scheduling retry in 30s (attempt 2/5)");
  // Each row pairs a wait with the line logged once the attempt after that wait has failed too.
  // After 30 s the second attempt runs and fails, which schedules the third in 60 s; after 240 s
  // the fifth fails and nothing more is scheduled.
  const struct {
    std::chrono::seconds delay;
    const char* next;
  } retries[] = {{30s, "SLM download: scheduling retry in 60s (attempt 3/5)"},
                 {60s, "SLM download: scheduling retry in 120s (attempt 4/5)"},
                 {120s, "SLM download: scheduling retry in 240s (attempt 5/5)"},
                 {240s, "SLM download: no more retries this session"}};
  std::size_t expected = 1;
  for (const auto& retry : retries) {
    EXPECT_EQ(attempts(), expected);
    // Stops one second short of the delay and lets pending events run, so a retry that fires early
    // would be counted.
    clock.advance(retry.delay - 1s);
    TestEnvironment::processEvents();
    EXPECT_EQ(attempts(), expected) << "not before " << retry.delay.count() << " s";
    clock.advance(1s);
    ++expected;
    // The next timer exists only after this line. Advancing the clock sooner would spend the time
    // before the retry was scheduled.
    waitForLine(retry.next);
  }
  EXPECT_EQ(attempts(), 5u);

  // Five failures give only four backoffs, because the last failure schedules nothing.
  std::vector<int> backoffs;
  for (const QVariantMap& e : telemetry.named("slm_download_retrying")) backoffs.push_back(e["backoff_seconds"].toInt());
  EXPECT_EQ(backoffs, std::vector<int>({30, 60, 120, 240}));
  // The count in a failure event includes that failure, so it starts at 1 and not at 0.
  std::vector<int> failedCounts;
  for (const QVariantMap& e : telemetry.named("slm_download_failed")) failedCounts.push_back(e["retry_count"].toInt());
  EXPECT_EQ(failedCounts, std::vector<int>({1, 2, 3, 4, 5}));
  EXPECT_EQ(telemetry.named("slm_download_failed").front()["error_domain"], "HTTP");
  EXPECT_EQ(telemetry.named("slm_download_failed").front()["error_code"].toInt(), 503);
  EXPECT_EQ(Manager::persistedRetryCount(), 5);

  // Neither an hour of idle time nor a fresh trigger leads to a sixth request, since the limit
  // holds for the session.
  clock.advance(3600s);
  Manager::shared().ensureModelAvailable("settings_toggle");
  waitForLine("SLM download: max session retries (5) reached, giving up for this session");
  EXPECT_EQ(attempts(), 5u);
}

TEST_F(ModelDownload, ASuccessAfterAFailureResetsOnlyTheStoredCount) {
  useService();
  service.script("GET", "/models/tiny-model.gguf",
                 {ScriptedAnswer{500, "", "text/plain"}, ScriptedAnswer{200, kModelBytes, "application/octet-stream"}});
  ManualClock& clock = installManualClock();
  Manager::shared().ensureModelAvailable("app_launch");
  waitForLine("SLM download: scheduling retry in 30s (attempt 2/5)");
  EXPECT_EQ(Manager::persistedRetryCount(), 1);
  // Releases the retry, which receives the second scripted answer.
  clock.advance(30s);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !telemetry.named("slm_download_completed").empty(); }));
  // Reports the one failure that came before the success, although the stored count is cleared to
  // 0.
  EXPECT_EQ(telemetry.named("slm_download_completed").front()["retry_count"].toInt(), 1);
  EXPECT_EQ(Manager::persistedRetryCount(), 0);
  // The session count keeps the earlier failure, so a success does not wipe it from the session's
  // tally.
  EXPECT_EQ(Manager::shared().sessionRetryCount(), 1);
}

TEST_F(ModelDownload, ASecondRequestDuringADownloadIsSkipped) {
  useService();
  service.script("GET", "/models/tiny-model.gguf",
                 ScriptedAnswer{200, kModelBytes, "application/octet-stream", {}, std::chrono::milliseconds(300)});
  Manager::shared().ensureModelAvailable("app_launch");
  Manager::shared().ensureModelAvailable("dictation_fallback");
  waitForLine("SLM download already in flight, skipping");
  // Waits for the finished file so that the request count below is final.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return Manager::isModelDownloaded(); }));
  EXPECT_EQ(service.requestCount("/models/tiny-model.gguf"), 1u);
  EXPECT_EQ(telemetry.named("slm_download_started").size(), 1u);
}

TEST_F(ModelDownload, WithoutAConfigurationEveryAttemptFailsAsMissing) {
  // Takes the configuration file away, so the manager has neither a URL nor a file name to work
  // with.
  QFile::remove(QDir(TestEnvironment::resourcesDir()).filePath("SmartFormattingConfig.json"));
  installManualClock();
  Manager::shared().ensureModelAvailable("app_launch");
  waitForLine("SLM download failed: SmartFormattingConfig missing or incomplete (retry 1/5)");
  const QVariantMap failed = telemetry.named("slm_download_failed").front();
  // Without a configuration both fields carry the text "nil" instead of being left out.
  EXPECT_EQ(failed["download_url"], "nil");
  EXPECT_EQ(failed["destination"], "nil");
}
