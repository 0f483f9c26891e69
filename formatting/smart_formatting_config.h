#pragma once

#include <QString>

#include <optional>

// The on-device formatting model's description, from the resource
// "SmartFormattingConfig.json" (keys as the field names).
struct SmartFormattingConfig {
  QString version;
  std::optional<QString> description;
  QString bundledModelFilename;  // with its extension; also the download's last path segment
  QString bundledModelSubdirectory;
  QString displayName;
  std::optional<qint64> minRAMMB;
  std::optional<qint64> recommendedRAMMB;
  std::optional<QString> minMacOSVersion;
  // Joined to bundledModelFilename as it stands: the base ends with its "/".
  std::optional<QString> s3BaseUrl;
  std::optional<qint64> downloadSizeMB;
  // Hex SHA-256 of the model file. A download is refused without one.
  std::optional<QString> sha256;

  // None when a required key is missing or any key has the wrong type.
  static std::optional<SmartFormattingConfig> decode(const QByteArray& json);
};

// The configuration, read once (per process; per test, since the cache is a
// shared service) from the bundle's resources.
struct SmartFormattingConfigLoader {
  static std::optional<SmartFormattingConfig> current();
  // The model file the server loads: the downloaded file, else a copy among
  // the resources; none without either.
  static std::optional<QString> bundledModelPath();
  static bool isBundledModelAvailable() { return bundledModelPath().has_value(); }
};
