/*
 * Covers the path from the model catalogue to a checked model file on disk. ModelConfigStore
 * supplies the catalogue from the server, its cached copy, a bundled resource or a built-in
 * fallback. ModelManager turns processor and language into a model id and file name, and downloads
 * the file once the checksums manifest has given its digest. Both are shared instances, so the
 * fixtures point them at a scripted service first, and a cached catalogue has to be in place
 * before the store that reads it is created.
 */
#include "zoved_test_paths.h"
#include "recognition/model_config_store.h"
#include "recognition/model_manager.h"

#include "account/keychain_manager.h"
#include "core/core_settings.h"
#include "core/remote_config.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/net/http_client.h"
#include "recognition/recognition_settings.h"
#include "tests/support/coro.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Edits the test service's own catalogue. When withUnknown is false, the "unknown" entry is
// renamed to "intel", so the result has nothing under the key that unrecognised processors map to.
QByteArray catalogueWith(const QString& defaultProcessor, bool withUnknown) {
  QJsonObject doc = QJsonDocument::fromJson(TestService::modelConfigJson()).object();
  doc["defaultProcessor"] = defaultProcessor;
  if (!withUnknown) {
    QJsonObject processors = doc["processors"].toObject();
    processors["intel"] = processors["unknown"];
    processors.remove("unknown");
    // toObject() returned a copy, so the edited object has to be put back.
    doc["processors"] = processors;
  }
  return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

class ModelCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { TestEnvironment::useTestService(service_); }
  TestService service_;
};

TEST_F(ModelCatalogueTest, BuiltInCatalogueWithoutCacheOrResource) {
  const ModelConfig c = ModelConfigStore::shared().current();
  EXPECT_EQ(c.version, QStringLiteral("fallback"));
  EXPECT_FALSE(ModelConfigStore::shared().hasCachedPayload());
  EXPECT_EQ(ModelManager::readSelectedModelId(), QStringLiteral("en-small"));
  EXPECT_EQ(ModelManager::filename(QStringLiteral("en-small")), QStringLiteral("ggml-small.en-q8_0.bin"));
  EXPECT_EQ(ModelManager::downloadSizeMB(QStringLiteral("en-small")), 75);
  EXPECT_EQ(ModelManager::downloadSizeMB(QStringLiteral("en-small-q8")), 256);
}

TEST_F(ModelCatalogueTest, ConcurrentRefreshesMakeOneRequest) {
  ScriptedAnswer slow = ScriptedAnswer::json(200, TestService::modelConfigJson());
  // The delay keeps the first request open while the other calls are made. QCoro tasks start
  // running when they are created, so all four calls overlap before the first runTask, and the
  // later ones join the request under way.
  slow.delay = std::chrono::milliseconds(200);
  service_.script("GET", "/zoved/model-config", slow);
  PostCounter updates(QStringLiteral("zoved.modelConfigUpdated"));
  ModelConfigStore& store = ModelConfigStore::shared();
  auto a = store.awaitRefresh();
  auto b = store.awaitRefresh();
  store.refresh();
  auto c = store.awaitRefresh();
  EXPECT_TRUE(runTask(std::move(a)));
  EXPECT_TRUE(runTask(std::move(b)));
  EXPECT_TRUE(runTask(std::move(c)));
  EXPECT_EQ(service_.requestCount("/zoved/model-config"), 1u);
  EXPECT_EQ(store.current().version, QStringLiteral("test-1"));
  EXPECT_TRUE(store.sourceIsBackend());
  EXPECT_EQ(RecognitionSettings::modelConfigCache(), TestService::modelConfigJson());
  // The notification may arrive after the tasks have finished. The exact comparison that follows
  // also catches a second one posted by then.
  TestEnvironment::waitUntil([&] { return updates.count == 1; });
  EXPECT_EQ(updates.count, 1);
  // A later call fetches again.
  EXPECT_TRUE(runTask(store.awaitRefresh()));
  EXPECT_EQ(service_.requestCount("/zoved/model-config"), 2u);
}

TEST_F(ModelCatalogueTest, UnusableOrInvalidCataloguesAreRejected) {
  ModelConfigStore& store = ModelConfigStore::shared();
  // Loads a good catalogue first, so the checks at the end can show that the failures changed
  // neither the current version nor the cached bytes.
  ASSERT_TRUE(runTask(store.awaitRefresh()));
  const QByteArray good = *RecognitionSettings::modelConfigCache();

  QJsonObject badType = QJsonDocument::fromJson(TestService::modelConfigJson()).object();
  QJsonObject sizes = badType["modelSizes"].toObject();
  QJsonObject tiny = sizes["tiny"].toObject();
  // A string where a number belongs: it must be refused, not converted.
  tiny["downloadSizeMB"] = "75";
  sizes["tiny"] = tiny;
  badType["modelSizes"] = sizes;
  service_.script("GET", "/zoved/model-config",
                  {ScriptedAnswer::json(200, catalogueWith(QStringLiteral("intel"), false)),
                   ScriptedAnswer::json(200, catalogueWith(QStringLiteral("m3"), true)),
                   ScriptedAnswer::json(200, QJsonDocument(badType).toJson()), ScriptedAnswer::json(204, ""),
                   ScriptedAnswer::json(500, "{}"),
                   // Usable, but past the cap: refused unread.
                   ScriptedAnswer::padded(catalogueWith(QStringLiteral("m3"), true), HttpRequest::defaultMaxBodyBytes)});
  LogCapture logs;
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(runTask(store.awaitRefresh())) << i;
  EXPECT_TRUE(logs.contains("ModelConfigStore fetch failed: response body larger than 1048576 bytes"));
  EXPECT_EQ(store.current().version, QStringLiteral("test-1"));
  EXPECT_EQ(RecognitionSettings::modelConfigCache(), good);
}

TEST_F(ModelCatalogueTest, StartsFromTheCacheOrTheResource) {
  // A cached catalogue without "unknown" is not usable. It is written, like the resource file,
  // before the store is asked for, so the store has to reject it at the start, clear it from the
  // settings and go on to the resource.
  RecognitionSettings::setModelConfigCache(catalogueWith(QStringLiteral("intel"), false));
  QFile::copy(QStringLiteral(ZOVED_BUILD_RESOURCES_DIR "/ProcessorModelConfig.json"),
              TestEnvironment::resourcesDir() + "/ProcessorModelConfig.json");
  const ModelConfigStore& store = ModelConfigStore::shared();
  EXPECT_FALSE(store.hasCachedPayload());
  EXPECT_FALSE(RecognitionSettings::modelConfigCache());
  EXPECT_EQ(store.current().version, QStringLiteral("2025.1-linux"));
  EXPECT_TRUE(ModelConfigStore::isUsable(store.current()));
}

TEST(ModelSelection, ProcessorKeysRecommendationsAndIds) {
  struct Brand {
    const char* brand;
    const char* key;
  } brands[] = {{"Apple M2 Pro", "m2Pro"}, {"Apple M1", "m1"}, {"Apple M1 Max", "m1Max"}, {"Apple M3 Ultra", "m3Ultra"},
                {"Intel(R) Core(TM) i7", "intel"}, {"Apple M6", "unknown"}, {"", "unknown"},
                {"AMD Ryzen 7 5800X", "unknown"}};
  // The fuller name decides: "Apple M1 Max" gives m1Max and not m1. A chip without a key of its
  // own, an AMD brand and an empty string give "unknown".
  for (const Brand& b : brands) EXPECT_EQ(ModelManager::processorKey(b.brand), b.key) << b.brand;

  // Built-in catalogue: "unknown" maps small-q8 and recommends nothing, i.e. cloud.
  const ProcessorModelMapping m = ModelManager::processorMapping(QStringLiteral("m4Max"));
  // The requested key is kept in the result even though the sizes come from the "unknown" entry.
  EXPECT_EQ(m.processorKey, QStringLiteral("m4Max"));
  EXPECT_EQ(m.fastSizeKey, QStringLiteral("small-q8"));
  EXPECT_EQ(ModelManager::engineRecommendation(QStringLiteral("m4Max")), ModelManager::EngineRecommendation::cloud);
  // The id is "en-" or "multi-" followed by the size key, so small-q8 gives en-small-q8 for
  // English and multi-small-q8 for German. The unrecognised third argument "whatever" leads to the
  // same size as "fast" here.
  EXPECT_EQ(ModelManager::modelIdForLanguage("en", "unknown", "fast"), QStringLiteral("en-small-q8"));
  EXPECT_EQ(ModelManager::modelIdForLanguage("de", "unknown", "whatever"), QStringLiteral("multi-small-q8"));
  // An English-only model turns German into "en", while English on a multilingual model is passed
  // as "auto".
  EXPECT_EQ(ModelManager::whisperLanguageCode("de", "en-small"), QStringLiteral("en"));
  EXPECT_EQ(ModelManager::whisperLanguageCode("en", "multi-small-q8"), QStringLiteral("auto"));
  // An id that the catalogue lacks still yields a file name, the one of en-small, and a size of
  // 200.
  EXPECT_EQ(ModelManager::filename(QStringLiteral("multi-gone")), QStringLiteral("ggml-small.en-q8_0.bin"));
  EXPECT_EQ(ModelManager::downloadSizeMB(QStringLiteral("multi-gone")), 200);

  PostCounter changes(QStringLiteral("zoved.appSettingsDidChange"));
  ModelManager::shared().setLanguageAndModel(QStringLiteral("fr"));
  EXPECT_EQ(changes.count, 2);
  EXPECT_EQ(ModelManager::readSelectedModelId(), QStringLiteral("multi-small-q8"));
  EXPECT_EQ(ModelManager::selectedLanguage(), QStringLiteral("fr"));

  // The extra parentheses stop the macro from splitting at the commas inside the braces. The
  // native name is added only where it differs from the English one.
  EXPECT_EQ((LanguageEntry{"de", "German", "Deutsch"}.displayName()), QStringLiteral("German (Deutsch)"));
  EXPECT_EQ((LanguageEntry{"en", "English", "English"}.displayName()), QStringLiteral("English"));
}

// --- downloads -------------------------------------------------------------

class ModelDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service_);
    // The blanks and the trailing slash must be dealt with before a file name is appended, or the
    // requests would miss the scripted /models/checksums.json.
    CoreSettings::shared().setRemoteConfigPayload(QJsonDocument(QJsonObject{{"settings", QJsonObject{{"models.base_url", " " + service_.baseUrl() + "/models/ "}}}})
            .toJson());
    model_ = QByteArray("model bytes ") + QByteArray(4096, 'm');
    // Upper case, while toHex() gives lower case, so the digest comparison has to ignore case for
    // the download to pass.
    digest_ = QCryptographicHash::hash(model_, QCryptographicHash::Sha256).toHex().toUpper();
  }
  void scriptStore(const QByteArray& manifest, ScriptedAnswer file) {
    service_.script("GET", "/models/checksums.json", ScriptedAnswer::json(200, manifest));
    service_.script("GET", "/models/ggml-small.en-q8_0.bin", std::move(file));
  }
  QString destination() const { return QDir(ModelManager::modelsDirectory()).filePath("ggml-small.en-q8_0.bin"); }

  TestService service_;
  QByteArray model_;
  QByteArray digest_;
};

TEST_F(ModelDownloadTest, DownloadsVerifiesAndJoins) {
  ScriptedAnswer file = ScriptedAnswer::json(200, model_);
  file.contentType = "application/octet-stream";
  // The delay holds the file back, so the second call finds a download under way and joins it
  // instead of requesting the file again.
  file.delay = std::chrono::milliseconds(100);
  scriptStore(R"({"ggml-small.en-q8_0.bin":")" + digest_ + R"("})", file);
  ModelManager& manager = ModelManager::shared();
  EXPECT_FALSE(manager.isModelAvailable("en-small")) << "the shipped model counts only when its file exists";

  std::vector<double> joinedProgress;
  auto first = manager.downloadModel("en-small");
  auto second = manager.downloadModel("en-small", "user", [&](double f) { joinedProgress.push_back(f); });
  EXPECT_TRUE(manager.isDownloading());
  EXPECT_TRUE(runTask(std::move(first)));
  EXPECT_TRUE(runTask(std::move(second)));
  EXPECT_EQ(service_.requestCount("/models/ggml-small.en-q8_0.bin"), 1u);
  // The joining callback hears of the end only, as a single 1.0.
  EXPECT_EQ(joinedProgress, std::vector<double>{1.0});
  EXPECT_FALSE(manager.isDownloading());
  EXPECT_EQ(manager.downloadProgress(), 1.0);
  QFile out(destination());
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_EQ(out.readAll(), model_);
  EXPECT_TRUE(manager.isModelAvailable("en-small"));
  EXPECT_EQ(ModelManager::resolveModelPath(), destination());
}

TEST_F(ModelDownloadTest, ManifestWithoutTheFileRequestsNoModel) {
  scriptStore(R"({"other.bin":"00"})", ScriptedAnswer::json(200, model_));
  bool started = false;
  std::optional<QString> failedReason;
  ModelManager::DownloadCallbacks callbacks;
  callbacks.onStarted = [&](const QString&) { started = true; };
  // The callbacks write to locals by reference, so the test has to wait for the failure before it
  // returns. failedReason going from empty to set is the signal.
  callbacks.onFailed = [&](const S3FileDownloader::Error& e, const QString&) { failedReason = ModelManager::failureReason(e); };
  ModelManager::shared().startModelDownload("en-small", callbacks);
  EXPECT_TRUE(started);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return failedReason.has_value(); }));
  EXPECT_EQ(*failedReason, QStringLiteral("checksum_missing"));
  // With no digest to check against, the model itself is not requested.
  EXPECT_EQ(service_.requestCount("/models/ggml-small.en-q8_0.bin"), 0u);
  EXPECT_FALSE(ModelManager::shared().isDownloading());
}

TEST_F(ModelDownloadTest, DigestMismatchKeepsTheOldFile) {
  QDir().mkpath(ModelManager::modelsDirectory());
  QFile old(destination());
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old model");
  old.close();
  // The digest has full length but does not match, so the file arrives whole and is refused by the
  // comparison. The model already on disk must not have been overwritten by then.
  scriptStore(R"({"ggml-small.en-q8_0.bin":")" + QByteArray(64, 'a') + R"("})", ScriptedAnswer::json(200, model_));
  const ModelManager::DownloadResult r = runTask(ModelManager::shared().downloadModel("en-small"));
  ASSERT_FALSE(r);
  EXPECT_EQ(ModelManager::failureReason(r.error()), QStringLiteral("checksum_mismatch"));
  QFile kept(destination());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "old model");
  // The listing also shows that the refused download left no other visible file in the folder.
  EXPECT_EQ(QDir(ModelManager::modelsDirectory()).entryList(QDir::Files), QStringList{"ggml-small.en-q8_0.bin"});
}

// A manifest that cannot be fetched has a reason of its own, while an entry that is not a string
// and an oversized manifest both count as "other". In the third case the digest "ab" is too short
// to match anything, but the file's 404 is reported first.
TEST_F(ModelDownloadTest, ServerErrorsAndManifestFailures) {
  struct Case {
    ScriptedAnswer manifest;
    ScriptedAnswer file;
    const char* reason;
  } cases[] = {
      {ScriptedAnswer::json(404, "{}"), ScriptedAnswer::json(200, ""), "manifest_unavailable"},
      {ScriptedAnswer::json(200, R"({"ggml-small.en-q8_0.bin":5})"), ScriptedAnswer::json(200, ""), "other"},
      {ScriptedAnswer::json(200, R"({"ggml-small.en-q8_0.bin":"ab"})"), ScriptedAnswer::json(404, "no"), "server_error"},
      {ScriptedAnswer::padded(R"({"ggml-small.en-q8_0.bin":"ab"})", HttpRequest::defaultMaxBodyBytes),
       ScriptedAnswer::json(200, ""), "other"},
  };
  for (Case& c : cases) {
    service_.script("GET", "/models/checksums.json", c.manifest);
    service_.script("GET", "/models/ggml-small.en-q8_0.bin", c.file);
    const ModelManager::DownloadResult r = runTask(ModelManager::shared().downloadModel("en-small"));
    ASSERT_FALSE(r);
    EXPECT_EQ(ModelManager::failureReason(r.error()), QString::fromUtf8(c.reason)) << r.error().detail.toStdString();
  }
  // A 404 gets a message of its own, while the text for 500 ends with the status number.
  S3FileDownloader::Error notFound{S3FileDownloader::Error::Kind::serverError, 404, {}, {}, {}};
  EXPECT_EQ(notFound.localizedDescription(), QStringLiteral("This model isn't available on the server right now."));
  S3FileDownloader::Error failed{S3FileDownloader::Error::Kind::serverError, 500, {}, {}, {}};
  EXPECT_TRUE(failed.localizedDescription().endsWith(QStringLiteral("500).")));
}

TEST_F(ModelDownloadTest, CatalogueFileNamesStayInsideTheModelsFolder) {
  // Each name is in the manifest with a digest, so only the name check stops it.
  const char* const badNames[] = {"../x.bin", ":x.bin", ":/x.bin", "a/x.bin", "x\\.bin", ".", "..", ""};
  for (const char* name : badNames) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ModelManager::isPlainFileName(QString::fromUtf8(name)));
    EXPECT_FALSE(ModelManager::modelFilePath(QString::fromUtf8(name)));
    QJsonObject doc = QJsonDocument::fromJson(TestService::modelConfigJson()).object();
    QJsonObject legacy;
    legacy["escape"] = QJsonObject{{"filename", name}, {"downloadSizeMB", 1}};
    doc["legacyModels"] = legacy;
    // The bad name enters through the cached catalogue. A new store is installed afterwards,
    // because the one in use already holds a catalogue.
    RecognitionSettings::setModelConfigCache(QJsonDocument(doc).toJson());
    SharedInstances::install(std::make_unique<ModelConfigStore>());
    const QString digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    service_.script("GET", "/models/checksums.json",
                    ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{name, digest}}).toJson()));
    service_.script("GET", QString("/models/") + name, ScriptedAnswer::json(200, "test"));
    const ModelManager::DownloadResult r = runTask(ModelManager::shared().downloadModel("escape"));
    ASSERT_FALSE(r);
    // A bad name is refused with the same reason as a missing digest, even though the manifest
    // lists it.
    EXPECT_EQ(ModelManager::failureReason(r.error()), QStringLiteral("checksum_missing"));
    EXPECT_FALSE(ModelManager::shared().isModelAvailable("escape"));
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("x.bin")));
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(":x.bin")));
    for (const RecordedRequest& req : service_.requests()) EXPECT_FALSE(req.path.contains("x.bin")) << req.path.toStdString();
  }
  // A plain name, even with a colon inside, becomes an absolute path in the folder.
  for (const char* name : {"ggml-small.en-q8_0.bin", "a:b.bin", "x..bin"}) {
    SCOPED_TRACE(name);
    // The rule looks at the whole name, so two dots in the middle, as in "x..bin", do not count as
    // a parent folder.
    const auto path = ModelManager::modelFilePath(QString::fromUtf8(name));
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->startsWith('/'));
    EXPECT_EQ(QFileInfo(*path).absolutePath(), ModelManager::modelsDirectory());
    EXPECT_EQ(QFileInfo(*path).fileName(), QString::fromUtf8(name));
  }
}

TEST_F(ModelDownloadTest, PlainHttpModelStoreIsRefused) {
  CoreSettings::shared().setRemoteConfigPayload(QJsonDocument(QJsonObject{{"settings", QJsonObject{{"models.base_url", "http://models.example.com/"}}}}).toJson());
  // SetUp's address is replaced only once a new RemoteConfig starts from the changed payload, so
  // it is installed before the download.
  SharedInstances::install(std::make_unique<RemoteConfig>());
  const ModelManager::DownloadResult r = runTask(ModelManager::shared().downloadModel("en-small"));
  ASSERT_FALSE(r);
  // The refusal of plain http to another host looks to the caller like a manifest that answered
  // 404.
  EXPECT_EQ(ModelManager::failureReason(r.error()), QStringLiteral("manifest_unavailable"));
}

}  // namespace
