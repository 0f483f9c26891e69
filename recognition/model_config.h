#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// The speech-model catalogue as the service publishes it. Decoding is
// strict: a missing required key or a value of the wrong type rejects the
// whole document; optional keys may be missing or null.
struct ModelConfig {
  struct LanguageConfig {
    QString name;
    QString nativeName;
  };
  struct ModelSizeConfig {
    QString displayName;
    qint64 downloadSizeMB = 0;
    QString filenameEn;
    QString filenameMulti;
  };
  struct ProcessorConfig {
    QString displayName;
    QString bandwidth;
    QString maxConfigurableMemory;
    QString latencyExpectation;
    QString fast;
    QString advanced;
    std::optional<QString> recommend;
  };
  struct LegacyModelConfig {
    QString filename;
    qint64 downloadSizeMB = 0;
  };
  struct DefaultsConfig {
    QString fallbackModel;
    QString bundledModel;
    QString bundledModelFilename;
    QString modelBaseUrl;
  };

  QString version;
  QString defaultProcessor;
  std::optional<QString> defaultLanguage;
  std::optional<std::map<QString, LanguageConfig>> languages;
  std::optional<std::map<QString, QStringList>> timezoneLanguageHints;
  std::map<QString, ModelSizeConfig> modelSizes;
  std::map<QString, ProcessorConfig> processors;
  std::map<QString, LegacyModelConfig> legacyModels;
  DefaultsConfig defaults;

  // None when the bytes are not a valid catalogue; `error` says why.
  static std::optional<ModelConfig> decode(const QByteArray& json, QString* error = nullptr);
  // The catalogue built into the program.
  static ModelConfig builtIn();
  // The built-in model store base URL (a deployment setting).
  static const QString defaultModelBaseUrl;
};

// One recognition language of the catalogue.
struct LanguageEntry {
  QString id;
  QString name;
  QString nativeName;

  QString displayName() const { return name == nativeName ? name : name + QStringLiteral(" (") + nativeName + ')'; }
  bool operator==(const LanguageEntry&) const = default;
};

// The models and engine recommendation for one processor class.
struct ProcessorModelMapping {
  QString processorKey;
  QString displayName;
  QString fastSizeKey;
  QString advancedSizeKey;
  qint64 fastDownloadSizeMB = 0;
  qint64 advancedDownloadSizeMB = 0;
  std::optional<QString> recommend;
};
