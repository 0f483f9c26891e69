#pragma once

#include "recognition/model_config.h"
#include "recognition/s3_file_downloader.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>


// The on-device speech model: the user's language, tier and model choice,
// the processor class that steers it, the model files on disk and their
// downloads. Choices are recomputed from user defaults and the catalogue on
// every call; nothing is cached.
class HttpCancellation;

class ModelManager : public QObject {
  Q_OBJECT

 public:
  enum class EngineRecommendation { local, cloud, cloudOnly };

  struct DownloadCallbacks {
    std::function<void(const QString& modelId)> onStarted;
    std::function<void(double fraction, const QString& modelId)> onProgress;
    std::function<void(const QString& modelId)> onCompleted;
    std::function<void(const S3FileDownloader::Error& error, const QString& modelId)> onFailed;
  };
  using DownloadResult = std::expected<void, S3FileDownloader::Error>;

  static inline const QString tierFast = QStringLiteral("fast");
  static inline const QString tierAdvanced = QStringLiteral("advanced");
  static inline const QString modelBaseUrlSettingKey = QStringLiteral("models.base_url");
  static inline const QString checksumManifestFilename = QStringLiteral("checksums.json");

  ModelManager();
  ~ModelManager() override;
  static ModelManager& shared();

  // --- selection ---
  static ModelConfig config();
  // The stored language, else the catalogue's default language, else "en".
  static QString selectedLanguage();
  static QString readSelectedPerformanceTier();
  // The stored model, else the catalogue's fallback model.
  static QString readSelectedModelId();
  static const std::vector<std::pair<QString, QString>>& allTiers();
  static QString tierDisplayName(const QString& tier);

  void setSelectedModelId(const QString& modelId);
  void setLanguageAndModel(const QString& languageCode);
  void setPerformanceTierAndUpdateModel(const QString& tier);

  // --- processors and models ---
  static QString detectHardwareProcessorKey();
  static QString processorKey(const QString& brandString);
  static ProcessorModelMapping processorMapping(const QString& processorKey);
  static EngineRecommendation engineRecommendation(const QString& processorKey);
  static bool recommendedEngineIsLocal(const QString& processorKey);
  static bool localEngineAvailable(const QString& processorKey);
  static bool localEngineAvailable() { return localEngineAvailable(detectHardwareProcessorKey()); }
  static QString modelIdForLanguage(const QString& languageCode, const QString& processorKey, const QString& tier);
  static QString modelIdForLanguage(const QString& languageCode, const QString& processorKey);
  static QString currentFastModelId();
  static bool isEnglish(const QString& languageCode) { return languageCode == QLatin1String("en"); }
  static QString whisperLanguageCode(const QString& languageCode, const QString& modelId);
  // "multi-" or "en-" followed by the size key.
  static QString modelId(bool multilingual, const QString& sizeKey);
  // "English" or "Multilingual", a space and the size's name in the
  // catalogue; the id itself when the catalogue has no such size.
  static QString displayName(const QString& modelId);
  static QString filename(const QString& modelId);
  static qint64 downloadSizeMB(const QString& modelId);
  static QString languageName(const QString& languageCode);
  static QStringList languageCodesForCurrentTimezone();
  static QStringList languageCodesForTimezone(const QString& zoneId);
  static std::vector<LanguageEntry> sortedLanguages();
  static std::vector<LanguageEntry> sortedLanguages(const QStringList& timezoneCodes);

  // --- storage and downloads ---
  static QString modelsDirectory();
  static std::optional<QString> resolveModelPath();
  bool isModelAvailable(const QString& modelId) const;
  static QString resolvedModelBaseUrl();
  // A name to use under the models folder: no separators, not "." or "..",
  // no leading ':' (Qt's resource prefix).
  static bool isPlainFileName(const QString& name);
  // The absolute path of a model file in the models folder; none for a name
  // that is not plain.
  static std::optional<QString> modelFilePath(const QString& fileName);
  static QCoro::Task<std::expected<QString, S3FileDownloader::Error>> fetchExpectedSHA256(
      QString modelId, QString baseURL, std::shared_ptr<HttpCancellation> cancellation = nullptr);
  // One download per model id at a time; a second request joins it. Main thread.
  QCoro::Task<DownloadResult> downloadModel(QString modelId, QString source = QStringLiteral("user"),
                                            std::function<void(double)> progress = {});
  // Returns the transfer it waits for (0 when the download ended at once),
  // for withdrawFromModelDownload.
  std::uint64_t startModelDownload(const QString& modelId, DownloadCallbacks callbacks);
  // One requester of `transfer` stops waiting; the transfer is cancelled
  // (its requesters see Kind::cancelled) when no one else waits for it.
  void withdrawFromModelDownload(const QString& modelId, std::uint64_t transfer);
  static QString failureReason(const S3FileDownloader::Error& error);

  bool isDownloading() const { return isDownloading_; }
  double downloadProgress() const { return downloadProgress_; }

 Q_SIGNALS:
  // A model file arrived complete in the models folder, whoever asked for it.
  void modelDownloaded(const QString& modelId);
  void isDownloadingChanged(bool downloading);
  void downloadProgressChanged(double fraction);

 private:
  void setDownloading(bool on);
  void setProgress(double fraction);
  static QCoro::Task<DownloadResult> transfer(QPointer<ModelManager> self, QString modelId, QString source,
                                              std::function<void(double)> progress,
                                              std::shared_ptr<HttpCancellation> cancellation);
  static QCoro::Task<> runTransfer(QPointer<ModelManager> self, QString modelId, QString source,
                                   std::function<void(double)> progress,
                                   std::shared_ptr<QPromise<DownloadResult>> promise,
                                   std::shared_ptr<HttpCancellation> cancellation);
  static QCoro::Task<DownloadResult> join(QFuture<DownloadResult> future);
  static QCoro::Task<DownloadResult> joinAndReport(QFuture<DownloadResult> future, std::function<void(double)> progress);
  static QCoro::Task<> runOrchestrated(QPointer<ModelManager> self, QString modelId, DownloadCallbacks callbacks);

  bool isDownloading_ = false;
  double downloadProgress_ = 0;
  struct InFlight {
    QFuture<DownloadResult> future;
    std::uint64_t id = 0;
    int waiters = 0;
    std::shared_ptr<HttpCancellation> cancellation;
  };
  std::map<QString, InFlight> inFlightDownloads_;
  std::uint64_t nextTransferId_ = 1;
};
