// Words added to the dictionary reach both recognisers: the on-device
// engine's prompt and the cloud router's upload.
#include "memory/dictionary_view_model.h"

#include "account/keychain_manager.h"
#include "core/dictation_mode.h"
#include "platform/base/shared_instances.h"
#include "recognition/cloud_batch_transcriber.h"
#include "recognition/local_whisper_batch_backend.h"
#include "recognition/model_manager.h"
#include "recognition/whisper_bridge.h"
#include "recognition/whisper_native.h"
#include "tests/recognition/recognition_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace RecognitionTestData;

// The access token without a Secret Service.
class TokenKeychain : public KeychainManager {
 public:
  // The service name is ignored and the account alone decides. Any account other than access_token
  // gets itemNotFound, as if nothing had been stored for it.
  std::expected<QString, KeychainError> get(const QString&, const QString& account) override {
    if (account == QLatin1String("access_token")) return QStringLiteral("access-1");
    return std::unexpected(KeychainError{KeychainError::Kind::itemNotFound, 0});
  }
};

// Goes through the input field, as typing would. A word that the view model refuses is not
// reported here.
void addWord(DictionaryViewModel& vm, const QString& word) {
  vm.setNewWord(word);
  vm.addNewWord();
}

using DictionaryHotwords = RecognitionDataTest;

TEST_F(DictionaryHotwords, AnAddedWordIsInTheNextOnDevicePrompt) {
  const QString dir = ModelManager::modelsDirectory();
  QDir().mkpath(dir);
  // The small test model is linked under the file name of whichever model is selected, so the
  // bridge finds it without a change to the selection.
  ASSERT_TRUE(QFile::link(tinyEnModel(), QDir(dir).filePath(ModelManager::filename(ModelManager::readSelectedModelId()))));
  QFile::copy(vadModel(), TestEnvironment::resourcesDir() + "/ggml-silero-v5.1.2.bin");
  auto bridge = WhisperBridge::create();
  ASSERT_TRUE(runTask(bridge->initialize(), std::chrono::seconds(100)));
  zoved_whisper_set_vad_model_path(vadModel().toUtf8().constData());

  // The bridge is already initialized at this point, so the added word has to reach a running
  // engine without a restart. The leading Zoved in the expected prompt is the word the view model
  // seeds on its first load.
  DictionaryViewModel vm;
  addWord(vm, QStringLiteral("Kubernetes"));
  // The prompt the engine decodes with, repeated within its budget.
  EXPECT_TRUE(WhisperBridge::appliedHotwordsPrompt().startsWith(QStringLiteral("Zoved, Kubernetes, Zoved, Kubernetes")))
      << WhisperBridge::appliedHotwordsPrompt().toStdString();

  const std::vector<float> speech = jfk();
  const BatchTranscription decoded =
      runTask(LocalWhisperBatchBackend::awaitSamples(bridge, speech), std::chrono::seconds(100));
  // Only success is checked, not the decoded text. The check after it shows that decoding leaves
  // the word in the prompt.
  EXPECT_FALSE(TranscribeReasons::isFailure(decoded.outcome.reason))
      << TranscribeReasons::code(decoded.outcome.reason).toStdString();
  EXPECT_TRUE(WhisperBridge::appliedHotwordsPrompt().contains(QStringLiteral("Kubernetes")));

  // A removed word leaves the prompt at once.
  vm.applyBulkEdit(QStringLiteral("Zoved"));
  EXPECT_FALSE(WhisperBridge::appliedHotwordsPrompt().contains(QStringLiteral("Kubernetes")));
}

TEST(DictionaryHotwordsCloud, AnAddedWordGoesToTheRouterAsThePrompt) {
  TestService service;
  TestEnvironment::useTestService(service);
  // Must be in place before transcribe() runs, so that the upload finds a token.
  SharedInstances::install<KeychainManager>(std::make_unique<TokenKeychain>());

  DictionaryViewModel vm;
  addWord(vm, QStringLiteral("Kubernetes"));
  // The dictation's batch path builds its cloud prompt when a job starts.
  CloudBatchTranscriber cloud(DictationMode::pushToTalk, QStringLiteral("en"), WhisperBridge::cloudHotwordsPrompt());
  // The samples are a constant value, because the test looks at the recorded request and not at
  // any recognised text.
  const BatchTranscriptionResult result = runTask(cloud.transcribe(std::vector<float>(16000, 0.25F)));
  ASSERT_TRUE(result) << result.error().reasonCode().toStdString();

  const std::vector<RecordedRequest> uploads = service.requests("/stt");
  // Exactly one request is expected, so a repeated upload fails here. The assertion also protects
  // the uploads[0] accesses below.
  ASSERT_EQ(uploads.size(), 1u);
  const auto prompt = std::find_if(uploads[0].parts.begin(), uploads[0].parts.end(),
                                   [](const RecordedRequest::Part& part) { return part.name == "prompt"; });
  ASSERT_NE(prompt, uploads[0].parts.end());
  // The cloud form lists the words once and ends with a full stop, unlike the on-device prompt,
  // which repeats them.
  EXPECT_EQ(prompt->content, "Zoved, Kubernetes.");
}

}  // namespace
