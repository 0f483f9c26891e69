#include "formatting/smart_formatting_config.h"

#include "formatting/smart_formatting_model_manager.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <mutex>

namespace {

const Log& smartFormattingConfigLog() {
  static const Log l(QStringLiteral("SmartFormatting"));
  return l;
}

// A key's value; `ok` turns false on a missing required key or a wrong type.
struct StrictReader {
  const QJsonObject& object;
  bool ok = true;

  std::optional<QString> string(const char* key, bool required) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
      if (required) ok = false;
      return std::nullopt;
    }
    if (!value.isString()) {
      ok = false;
      return std::nullopt;
    }
    return value.toString();
  }

  std::optional<qint64> integer(const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    const double number = value.toDouble();
    if (!value.isDouble() || std::trunc(number) != number || std::fabs(number) > 9.0e15) {
      ok = false;
      return std::nullopt;
    }
    return static_cast<qint64>(number);
  }
};

struct LoadedConfig {
  std::once_flag once;
  std::optional<SmartFormattingConfig> config;
};

}  // namespace

std::optional<SmartFormattingConfig> SmartFormattingConfig::decode(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  StrictReader read{object};
  SmartFormattingConfig config;
  config.version = read.string("version", true).value_or(QString());
  config.description = read.string("description", false);
  config.bundledModelFilename = read.string("bundledModelFilename", true).value_or(QString());
  config.bundledModelSubdirectory = read.string("bundledModelSubdirectory", true).value_or(QString());
  config.displayName = read.string("displayName", true).value_or(QString());
  config.minRAMMB = read.integer("minRAMMB");
  config.recommendedRAMMB = read.integer("recommendedRAMMB");
  config.minMacOSVersion = read.string("minMacOSVersion", false);
  config.s3BaseUrl = read.string("s3BaseUrl", false);
  config.downloadSizeMB = read.integer("downloadSizeMB");
  config.sha256 = read.string("sha256", false);
  if (!read.ok) return std::nullopt;
  return config;
}

std::optional<SmartFormattingConfig> SmartFormattingConfigLoader::current() {
  LoadedConfig& loaded = SharedInstances::get<LoadedConfig>();
  std::call_once(loaded.once, [&loaded] {
    const auto path = Bundle::main().pathForResource(QStringLiteral("SmartFormattingConfig"), QStringLiteral("json"));
    QFile file(path.value_or(QString()));
    if (path && file.open(QIODevice::ReadOnly)) loaded.config = SmartFormattingConfig::decode(file.readAll());
    if (!loaded.config) smartFormattingConfigLog().debug(QStringLiteral("SmartFormattingConfig.json not found or invalid"));
  });
  return loaded.config;
}

std::optional<QString> SmartFormattingConfigLoader::bundledModelPath() {
  return SmartFormattingModelManager::resolvedModelPath();
}
