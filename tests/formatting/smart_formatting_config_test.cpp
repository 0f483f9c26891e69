/*
 * Covers decoding of the smart formatting configuration and the search for the model file it
 * names. The decoding tests use the resource from the source tree and JSON written inline. The
 * others place files in the test's resource and application support directories and check what the
 * loader and SmartFormattingModelManager make of them.
 */
#include "formatting/smart_formatting_config.h"

#include "formatting/smart_formatting_model_manager.h"
#include "platform/base/app_paths.h"
#include "tests/formatting/slm_test_support.h"

#include "zoved_test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Creates the parent directories first, because opening a file for writing does not create them.
// Four bytes are enough, as these tests depend on the file being present and not on its content.
void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write("gguf");
}

}  // namespace

TEST(SmartFormattingConfig, TheShippedResourceDecodesAndRefusesToDownloadWithoutADigest) {
  // Read from the source tree and not from the test's resource directory, so the real resource is
  // what gets decoded.
  QFile shipped(ZOVED_SOURCE_DIR "/resources/SmartFormattingConfig.json");
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  const auto config = SmartFormattingConfig::decode(shipped.readAll());
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->bundledModelFilename.endsWith(".gguf"));
  EXPECT_TRUE(config->s3BaseUrl->endsWith('/'));
  // Deployment fills in the digest; until then nothing can be fetched.
  EXPECT_TRUE(config->sha256.has_value());
}

TEST(SmartFormattingConfig, DecodingIsStrictAboutRequiredKeysAndTypes) {
  // Left without its closing brace so that a case can append keys and then close the object.
  const QByteArray base = R"({"version":"1","bundledModelFilename":"m.gguf","bundledModelSubdirectory":"S","displayName":"M")";
  const struct {
    const char* name;
    QByteArray json;
    bool decodes;
  } cases[] = {
      {"required keys only", base + "}", true},
      {"every key", base + R"(,"description":"d","minRAMMB":8,"recommendedRAMMB":16,"minMacOSVersion":"14","s3BaseUrl":"https://h/","downloadSizeMB":3,"sha256":"ab"})", true},
      {"optional null", base + R"(,"s3BaseUrl":null})", true},
      {"missing required", R"({"version":"1","bundledModelFilename":"m.gguf","displayName":"M"})", false},
      {"required of the wrong type", R"({"version":1,"bundledModelFilename":"m.gguf","bundledModelSubdirectory":"S","displayName":"M"})", false},
      {"optional of the wrong type", base + R"(,"downloadSizeMB":"3"})", false},
      {"fractional integer", base + R"(,"minRAMMB":8.5})", false},
      {"not an object", "[]", false},
      {"not JSON", "{", false},
  };
  // An optional key may be missing or null, but a value of the wrong type fails the whole
  // decoding: "3" is not taken as 3, and 8.5 is not rounded.
  for (const auto& c : cases) {
    EXPECT_EQ(SmartFormattingConfig::decode(c.json).has_value(), c.decodes) << c.name;
  }
}

TEST(SmartFormattingConfig, AnInvalidResourceCountsAsAbsent) {
  QFile file(QDir(TestEnvironment::resourcesDir()).filePath("SmartFormattingConfig.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // Valid JSON that lacks required keys, so the failure lies in decoding and not in parsing.
  file.write(R"({"version":"1"})");
  // Closing flushes the content to disk before the loader opens the file through its own handle.
  file.close();
  EXPECT_FALSE(SmartFormattingConfigLoader::current().has_value());
  EXPECT_FALSE(SmartFormattingConfigLoader::isBundledModelAvailable());
  EXPECT_FALSE(SmartFormattingModelManager::isModelDownloaded());
}

TEST(SmartFormattingConfig, TheDownloadedModelWinsOverTheResourceCopyWhichIsNotADownload) {
  writeSmartFormattingConfig();
  const QString resourceCopy = QDir(TestEnvironment::resourcesDir()).filePath("SmartFormatting/tiny-model.gguf");
  const QString downloaded = QDir(SmartFormattingModelManager::localModelDirectory()).filePath("tiny-model.gguf");
  // The configuration alone gives no path; a model file has to exist in one of the two places.
  EXPECT_EQ(SmartFormattingConfigLoader::bundledModelPath(), std::nullopt);

  touch(resourceCopy);
  EXPECT_EQ(SmartFormattingConfigLoader::bundledModelPath(), QFileInfo(resourceCopy).absoluteFilePath());
  // The resource copy is usable, yet it must not be reported as downloaded.
  EXPECT_FALSE(SmartFormattingModelManager::isModelDownloaded());

  touch(downloaded);
  // Both files exist now, so this result shows the order of preference.
  EXPECT_EQ(SmartFormattingConfigLoader::bundledModelPath(), downloaded);
  EXPECT_TRUE(SmartFormattingModelManager::isModelDownloaded());
  EXPECT_EQ(SmartFormattingModelManager::localModelDirectory(),
            AppPaths::applicationSupportDir() + "/models/SmartFormatting");
}
