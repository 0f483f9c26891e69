/*
 * Checks how the backend chooses between the cloud's answer, a second cloud attempt and the model
 * on the device. A Harness feeds scripted results into two transcribers, counts the callbacks and
 * runs a clip through a newly built backend. Which HTTP statuses fall back or retry is
 * process-wide policy read from remote settings, so changed settings need a policy refresh, and
 * the fixture restores the built-in sets before each of its tests.
 */
#include "recognition/fallback_transcription_backend.h"

#include "core/core_settings.h"
#include "core/remote_config.h"
#include "audio/dictation_audio_clip.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "recognition/transcription_failure_policy.h"
#include "tests/support/coro.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <deque>

namespace {

namespace policy = TranscriptionFailurePolicy;

// Answers each call with the next scripted result.
class ScriptedTranscriber : public BatchSampleTranscriber {
 public:
  explicit ScriptedTranscriber(std::deque<BatchTranscriptionResult> answers) : answers_(std::move(answers)) {}
  // Not a coroutine itself, so the counts change at the moment of the call, not when the task is
  // awaited. The script must hold at least one answer, as front() on an empty deque is undefined.
  QCoro::Task<BatchTranscriptionResult> transcribe(std::vector<float> samples) override {
    ++calls;
    lastSamples = samples.size();
    BatchTranscriptionResult next = answers_.front();
    // The last answer stays and is repeated, so an extra call shows up in the count instead of
    // running off the script.
    if (answers_.size() > 1) answers_.pop_front();
    return answer(next);
  }
  int calls = 0;
  std::size_t lastSamples = 0;

 private:
  static QCoro::Task<BatchTranscriptionResult> answer(BatchTranscriptionResult r) { co_return r; }
  std::deque<BatchTranscriptionResult> answers_;
};

BatchTranscriptionResult text(const char* t) {
  return BatchTranscription{TranscribeOutcome{QString::fromUtf8(t), TranscribeReason::success, std::nullopt, std::nullopt}, 0.5};
}
BatchTranscriptionResult httpError(int status) { return std::unexpected(CloudWhisperError::http(status, QString())); }

// The refresh comes last because it takes the status sets from the RemoteConfig installed just
// before; done earlier, it would pick up the previous settings.
void useFallbackRemoteSettings(const QJsonObject& settings) {
  CoreSettings::shared().setRemoteConfigPayload(QJsonDocument(QJsonObject{{"settings", settings}}).toJson(QJsonDocument::Compact));
  SharedInstances::install(std::make_unique<RemoteConfig>());
  policy::refreshFromConfig();
}

// The callbacks capture this, so a Harness must stay in place while run() works. Counts add up if
// run() is called again on the same object.
struct Harness {
  std::shared_ptr<ScriptedTranscriber> cloud;
  std::shared_ptr<ScriptedTranscriber> local = std::make_shared<ScriptedTranscriber>(std::deque{text("local words")});
  bool localReady = true;
  int fallbacks = 0;
  int authErrors = 0;
  int refreshes = 0;
  int retries = 0;

  explicit Harness(std::deque<BatchTranscriptionResult> cloudAnswers)
      : cloud(std::make_shared<ScriptedTranscriber>(std::move(cloudAnswers))) {}

  BatchTranscriptionResult run(bool withRefresh = true) {
    FallbackTranscriptionBackend backend(
        nullptr, cloud, local, [this] { return localReady; },
        [this](const CloudWhisperError&, const TranscribeOutcome&) { ++fallbacks; },
        [this](const CloudWhisperError&) { ++authErrors; }, {}, [this](const CloudWhisperError&) { ++retries; });
    // The lambda only starts refreshed() and hands it a pointer to the counter. Were the lambda
    // itself the coroutine, its body would depend on the closure that holds this.
    if (withRefresh) backend.reactiveRefresh = [this]() -> QCoro::Task<> { return refreshed(&refreshes); };
    auto clip = std::make_shared<DictationAudioClip>(false, 160000);
    clip->append(std::vector<float>(16000, 0.1F));
    return runTask(backend.transcribeBatch(clip));
  }
  static QCoro::Task<> refreshed(int* count) {
    ++*count;
    co_return;
  }
};

class FallbackTranscriptionBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { useFallbackRemoteSettings({}); }
};

TEST_F(FallbackTranscriptionBackendTest, ServiceUnavailableFallsBackToTheDevice) {
  Harness h({httpError(503)});
  const BatchTranscriptionResult r = h.run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcome.text, QStringLiteral("local words"));
  EXPECT_EQ(h.fallbacks, 1);
  EXPECT_EQ(h.local->lastSamples, 16000u);

  // Falling back needs a loaded model. Without one the cloud's 503 is raised and the local
  // transcriber is not called.
  Harness noModel({httpError(503)});
  noModel.localReady = false;
  const BatchTranscriptionResult raised = noModel.run();
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().reasonCode(), QStringLiteral("http_503"));
  EXPECT_EQ(noModel.local->calls, 0);
}

TEST_F(FallbackTranscriptionBackendTest, ForbiddenRetriesOnceWithoutRefresh) {
  Harness h({httpError(403), text("second try")});
  const BatchTranscriptionResult r = h.run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcome.text, QStringLiteral("second try"));
  EXPECT_EQ(h.retries, 1);
  EXPECT_EQ(h.cloud->calls, 2);

  // The second 403 ends the run: one retry is the limit, although the script would go on answering
  // 403.
  Harness twice({httpError(403), httpError(403)});
  const BatchTranscriptionResult again = twice.run();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 403);
  EXPECT_EQ(twice.cloud->calls, 2);
}

TEST_F(FallbackTranscriptionBackendTest, UnauthorisedFollowsTheRemoteStatusList) {
  {  // Built-in sets: a 401 is raised at once.
    Harness h({httpError(401), text("never")});
    EXPECT_FALSE(h.run());
    EXPECT_EQ(h.cloud->calls, 1);
    EXPECT_EQ(h.refreshes, 0);
  }
  useFallbackRemoteSettings({{"stt.fallback_statuses", "401, 500"}});
  {  // No model loaded: refresh the token, try the cloud once more.
    Harness h({httpError(401), text("after refresh")});
    h.localReady = false;
    const BatchTranscriptionResult r = h.run();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome.text, QStringLiteral("after refresh"));
    EXPECT_EQ(h.refreshes, 1);
    EXPECT_EQ(h.cloud->calls, 2);
  }
  {  // A model loaded: report the auth error and use the device.
    Harness h({httpError(401)});
    const BatchTranscriptionResult r = h.run();
    ASSERT_TRUE(r);
    EXPECT_EQ(h.authErrors, 1);
    EXPECT_EQ(h.fallbacks, 1);
    EXPECT_EQ(h.refreshes, 0);
  }
}

TEST_F(FallbackTranscriptionBackendTest, NetworkFallsBackAndDecodingIsRaised) {
  Harness network({std::unexpected(CloudWhisperError::network(QStringLiteral("down"), false))});
  EXPECT_TRUE(network.run());
  EXPECT_EQ(network.fallbacks, 1);
  // The device is ready here too, so it is the kind of error that decides: a reply that cannot be
  // decoded does not fall back.
  Harness decoding({std::unexpected(CloudWhisperError::decoding(QStringLiteral("bad")))});
  EXPECT_FALSE(decoding.run());
  EXPECT_EQ(decoding.local->calls, 0);
}

TEST_F(FallbackTranscriptionBackendTest, EmptyClipNeverReachesTheCloud) {
  Harness h({text("x")});
  // Built by hand because Harness::run() adds samples to its clip. An empty clip is a successful
  // result with the reason audioBufferEmpty, not an error.
  FallbackTranscriptionBackend backend(nullptr, h.cloud, h.local, [] { return true; }, {});
  const BatchTranscriptionResult r = runTask(backend.transcribeBatch(std::make_shared<DictationAudioClip>(false, 16000)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcome.reason, TranscribeReason::audioBufferEmpty);
  EXPECT_EQ(h.cloud->calls, 0);
}

// Entries are split at commas, trimmed and dropped if they are not whole numbers: "5.0, 503" gives
// {503}. If nothing is left, as with "5.0" alone, the built-in set stands in, so a mistyped
// setting does not empty the list. A sign is accepted and the range is not checked, hence {-1}.
TEST(TranscriptionFailurePolicy, ParsesStatusLists) {
  const QSet<int> baked = policy::bakedFallbackStatuses();
  EXPECT_EQ(policy::parse(QStringLiteral("+502")), (QSet<int>{502}));
  EXPECT_EQ(policy::parse(QStringLiteral(" 401,\t500 ,")), (QSet<int>{401, 500}));
  EXPECT_EQ(policy::parse(QStringLiteral("5.0, 503")), (QSet<int>{503}));
  EXPECT_EQ(policy::parse(QStringLiteral("abc,,x")), baked);
  EXPECT_EQ(policy::parse(QStringLiteral("5.0")), baked);
  EXPECT_EQ(policy::parse(QString()), baked);
  EXPECT_EQ(policy::parse(std::nullopt), baked);
  EXPECT_EQ(policy::parse(QStringLiteral("-1")), (QSet<int>{-1}));

  // The unreadable fallback list leaves the built-in set with its 503 in force, while the retry
  // list is replaced by {502}, so 403 no longer retries.
  useFallbackRemoteSettings({{"stt.fallback_statuses", "abc"}, {"stt.retry_no_refresh_statuses", "+502"}});
  EXPECT_TRUE(policy::shouldFallBackToLocal(CloudWhisperError::http(503, {})));
  EXPECT_TRUE(policy::shouldRetryWithoutRefresh(CloudWhisperError::http(502, {})));
  EXPECT_FALSE(policy::shouldRetryWithoutRefresh(CloudWhisperError::http(403, {})));
  EXPECT_TRUE(policy::shouldFallBackToLocal(CloudWhisperError::disabled()));
  EXPECT_FALSE(policy::shouldFallBackToLocal(CloudWhisperError::notConfigured()));
  EXPECT_FALSE(policy::shouldFallBackToLocal(CloudWhisperError::emptyResponse()));
  // Restores the built-in sets, since this test runs outside the fixture and the policy outlives
  // it.
  useFallbackRemoteSettings({});
}

}  // namespace
