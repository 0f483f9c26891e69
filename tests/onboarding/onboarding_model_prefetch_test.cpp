/*
 * Runs the one-shot background download of the fast model against a test service. A stored mark
 * requests it; an attempt clears the mark whatever happens, and downloads if the switch allows it
 * and the model is absent. The outcome is observed through log lines, tracked events and the
 * request count. Configuration and store answers have to be set up before the attempt starts.
 */
#include "onboarding/onboarding_model_prefetch.h"

#include "core/core_settings.h"
#include "core/remote_config.h"
#include "onboarding/onboarding_settings.h"
#include "platform/base/shared_instances.h"
#include "recognition/model_manager.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The model store on the test service and the remote configuration that
// points at it, with or without the prefetch switch.
class OnboardingModelPrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service_);
    modelId_ = ModelManager::currentFastModelId();
    // This one name is the last part of the URL, the key in the checksum list and the local file
    // name, so all three have to agree.
    file_ = ModelManager::filename(modelId_);
    model_ = QByteArray("model bytes ") + QByteArray(2048, 'm');
  }

  // Absent, true and false are three distinct settings: nullopt leaves the flags section out,
  // which the first test shows to mean enabled.
  void configure(std::optional<bool> prefetchEnabled) {
    QJsonObject root{{"settings", QJsonObject{{"models.base_url", service_.baseUrl() + "/models/"}}}};
    if (prefetchEnabled) root.insert("flags", QJsonObject{{"model_prefetch.enabled", *prefetchEnabled}});
    CoreSettings::shared().setRemoteConfigPayload(QJsonDocument(root).toJson());
    // Remote configuration reads its cache when made.
    SharedInstances::install<RemoteConfig>(std::make_unique<RemoteConfig>());
  }

  void scriptStore(bool goodChecksum) {
    // A bad checksum is the digest of other bytes: still a well-formed SHA-256 value, so the
    // failure comes from the comparison and not from parsing.
    const QByteArray digest = QCryptographicHash::hash(goodChecksum ? model_ : QByteArray("other"),
                                                       QCryptographicHash::Sha256)
                                  .toHex();
    service_.script("GET", "/models/checksums.json",
                    ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{file_, QString::fromLatin1(digest)}}).toJson()));
    ScriptedAnswer answer = ScriptedAnswer::json(200, model_);
    answer.contentType = "application/octet-stream";
    service_.script("GET", "/models/" + file_, answer);
  }

  QString destination() const { return QDir(ModelManager::modelsDirectory()).filePath(file_); }
  std::size_t modelRequests() const { return service_.requestCount("/models/" + file_); }

  std::vector<QJsonObject> events(const QString& name) const { return service_.eventProperties(name); }

  TestService service_;
  QString modelId_;
  QString file_;
  QByteArray model_;
};

}  // namespace

TEST_F(OnboardingModelPrefetchTest, APendingMarkDownloadsTheFastModelOnce) {
  configure(std::nullopt);
  scriptStore(true);
  LogCapture log;
  OnboardingModelPrefetch::markCloudOnboarded();
  EXPECT_TRUE(OnboardingSettings::shared().modelPrefetchPending());

  OnboardingModelPrefetch::runPendingAttemptIfNeeded();
  // Because the mark goes first, an interrupted or failed attempt is not repeated at the next
  // launch.
  EXPECT_FALSE(OnboardingSettings::shared().modelPrefetchPending()) << "cleared before the download ends";
  EXPECT_TRUE(log.contains("PREFETCH start model=" + modelId_));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains("PREFETCH done model=" + modelId_); }));
  EXPECT_TRUE(ModelManager::shared().isModelAvailable(modelId_));
  EXPECT_EQ(modelRequests(), 1u);
  // The event reaches the service separately from the log line, so it needs its own wait.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !events("model_download_completed").empty(); }));
  EXPECT_EQ(events("model_download_completed").front().value("source").toString(), "prefetch");

  // The mark is spent: the next launch does nothing.
  OnboardingModelPrefetch::runPendingAttemptIfNeeded();
  // Gives a wrongly started download a chance to send its request before the count is taken.
  TestEnvironment::processEvents();
  EXPECT_EQ(modelRequests(), 1u);
}

TEST_F(OnboardingModelPrefetchTest, NothingIsDownloadedWhenSwitchedOffPresentOrNotPending) {
  struct Case {
    const char* name;
    bool pending;
    std::optional<bool> flag;
    bool modelPresent;
  };
  // Each case leaves one reason for not downloading: the present model has the flag on, and the
  // unmarked case has neither a file nor a switched-off flag.
  const Case cases[] = {
      {"switched off by configuration", true, false, false},
      {"model already present", true, true, true},
      {"not pending", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(c.flag);
    scriptStore(true);
    QFile::remove(destination());
    if (c.modelPresent) {
      QDir().mkpath(ModelManager::modelsDirectory());
      // Its scope ends with this block, which closes the file and flushes its bytes before the
      // attempt looks for it.
      QFile file(destination());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(model_);
    }
    OnboardingSettings::shared().setModelPrefetchPending(c.pending);
    LogCapture log;
    OnboardingModelPrefetch::runPendingAttemptIfNeeded();
    TestEnvironment::processEvents();
    // The mark is spent even when nothing was fetched, so switching the flag on later does not
    // bring the attempt back.
    EXPECT_FALSE(OnboardingSettings::shared().modelPrefetchPending());
    EXPECT_FALSE(log.contains("PREFETCH start"));
    EXPECT_EQ(modelRequests(), 0u);
    // The next launch finds nothing pending either.
    OnboardingModelPrefetch::runPendingAttemptIfNeeded();
    TestEnvironment::processEvents();
    EXPECT_EQ(modelRequests(), 0u);
  }
}

TEST_F(OnboardingModelPrefetchTest, AFailedDownloadIsReportedOnceWithItsReason) {
  configure(std::nullopt);
  scriptStore(false);
  LogCapture log;
  OnboardingModelPrefetch::markCloudOnboarded();
  OnboardingModelPrefetch::runPendingAttemptIfNeeded();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !events("model_download_failed").empty(); }));
  TestEnvironment::processEvents();
  const auto failed = events("model_download_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed.front().value("model_id").toString(), modelId_);
  EXPECT_EQ(failed.front().value("source").toString(), "prefetch");
  EXPECT_EQ(failed.front().value("error").toString(), "checksum_mismatch");
  EXPECT_TRUE(log.contains("PREFETCH fail model=" + modelId_ + " reason=checksum_mismatch"));
  // Bytes that fail the check must not end up as a usable model, though the transfer itself
  // succeeded.
  EXPECT_FALSE(ModelManager::shared().isModelAvailable(modelId_));
}
