#pragma once

#include "core/core_settings.h"
#include "platform/base/shared_instances.h"
#include "recognition/model_config_store.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

// The classic screens' model world: a catalogue in which this computer's
// processor has a fast ("tiny", 75 MB) and an advanced ("base", 142 MB)
// size, or one size only, no bundled model, and the test service as the
// model store with a small model file and its checksum.
class ClassicModelWorld {
 public:
  explicit ClassicModelWorld(TestService& service, bool singleOption = false) : service_(service) {
    QJsonObject doc = QJsonDocument::fromJson(TestService::modelConfigJson()).object();
    QJsonObject sizes;
    sizes["tiny"] = QJsonObject{{"displayName", "Tiny"}, {"downloadSizeMB", 75}, {"filenameEn", "ggml-tiny.en.bin"},
                                {"filenameMulti", "ggml-tiny.bin"}};
    sizes["base"] = QJsonObject{{"displayName", "Base"}, {"downloadSizeMB", 142}, {"filenameEn", "ggml-base.en.bin"},
                                {"filenameMulti", "ggml-base.bin"}};
    doc["modelSizes"] = sizes;
    QJsonObject entry = doc["processors"].toObject()["unknown"].toObject();
    entry["fast"] = "tiny";
    entry["advanced"] = singleOption ? "tiny" : "base";
    QJsonObject processors;
    for (const QString& key : {QStringLiteral("unknown"), ModelManager::detectHardwareProcessorKey()}) {
      processors[key] = entry;
    }
    doc["processors"] = processors;
    QJsonObject defaults = doc["defaults"].toObject();
    defaults["bundledModelFilename"] = "ggml-none-bundled.bin";
    doc["defaults"] = defaults;
    RecognitionSettings::setModelConfigCache(QJsonDocument(doc).toJson(QJsonDocument::Compact));
    SharedInstances::install(std::make_unique<ModelConfigStore>());

    TestEnvironment::useTestService(service);
    CoreSettings::shared().setRemoteConfigPayload(
        QJsonDocument(QJsonObject{{"settings", QJsonObject{{"models.base_url", service.baseUrl() + "/models/"}}}})
            .toJson());
    modelBytes = QByteArray("model bytes ") + QByteArray(32 * 1024, 'm');
  }

  // The store serves `fileName` (with its checksum, or a wrong one).
  void serve(const QString& fileName, bool goodChecksum = true) {
    const QByteArray digest = goodChecksum ? QCryptographicHash::hash(modelBytes, QCryptographicHash::Sha256).toHex()
                                           : QByteArray(64, '0');
    service_.script("GET", "/models/checksums.json",
                    ScriptedAnswer::json(200, "{\"" + fileName.toUtf8() + "\":\"" + digest + "\"}"));
    ScriptedAnswer file = ScriptedAnswer::json(200, modelBytes);
    file.contentType = "application/octet-stream";
    service_.script("GET", "/models/" + fileName, std::move(file));
  }

  static QString path(const QString& fileName) { return QDir(ModelManager::modelsDirectory()).filePath(fileName); }

  // Puts a model file on this computer.
  static void install(const QString& fileName) {
    QDir().mkpath(ModelManager::modelsDirectory());
    QFile file(path(fileName));
    file.open(QIODevice::WriteOnly);
    file.write("model");
  }

  QByteArray modelBytes;

 private:
  TestService& service_;
};
