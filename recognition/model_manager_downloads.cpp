// Model storage and downloads of ModelManager.
#include "recognition/model_manager.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "core/remote_config.h"
#include "platform/base/app_paths.h"
#include "platform/base/bundle.h"
#include "platform/net/http_client.h"
#include "platform/base/log.h"
#include "recognition/outbound_url.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <qcoro/qcorofuture.h>

namespace {

const Log& modelManagerDownloadsLog() {
  // Built on the first call, so no other static object has to exist before it.
  static const Log l(QStringLiteral("ModelManager"));
  return l;
}

// Fills only the kind and the detail; the status code and the two digests of the error keep their
// defaults.
S3FileDownloader::Error failure(S3FileDownloader::Error::Kind kind, QString detail = {}) {
  S3FileDownloader::Error e;
  e.kind = kind;
  e.detail = std::move(detail);
  return e;
}

// The resource copy of the catalogue's shipped model, when the bundle has it.
std::optional<QString> resourceModelPath(const QString& fileName) {
  // The name is checked here as well, because a catalogue value reaches this function directly
  // from resolveModelPath().
  if (!ModelManager::isPlainFileName(fileName)) return std::nullopt;
  // The lookup takes the name and the extension apart, so "a.bin" is asked for as "a" and "bin".
  // The copy is needed because remove() edits the string in place.
  return Bundle::main().pathForResource(QString(fileName).remove(QStringLiteral(".bin")), QStringLiteral("bin"));
}

// A store URL the download may use: https, or http on loopback.
std::optional<QUrl> storeUrl(const QString& text) {
  // Text that does not parse and a URL that is not allowed both give none, so callers report the
  // two cases alike.
  std::optional<QUrl> url = HttpClient::urlFromString(text);
  if (!url || !OutboundUrl::isAllowed(*url)) return std::nullopt;
  return url;
}

}  // namespace

QString ModelManager::modelsDirectory() {
  // The result is absolute and has no trailing slash, which is why modelFilePath() adds one. The
  // folder is not created here; S3FileDownloader::download() makes it when a file is about to
  // arrive.
  return QDir::cleanPath(QFileInfo(AppPaths::applicationSupportDir()).absoluteFilePath() + QStringLiteral("/models"));
}

bool ModelManager::isPlainFileName(const QString& name) {
  // A leading ':' makes Qt read the name as a resource path, which QDir then
  // takes for absolute and never joins to the models folder.
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.startsWith(QLatin1Char(':')) && !name.contains(QLatin1Char('/')) &&
         !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// A plain name holds no separator and is not "..", so the result is a direct child of the models
// folder: "a.bin" gives a path ending in "/models/a.bin", while "../a.bin" gives none.
std::optional<QString> ModelManager::modelFilePath(const QString& fileName) {
  if (!isPlainFileName(fileName)) return std::nullopt;
  // Joined as text: QDir::filePath would hand back a name it took for absolute.
  return modelsDirectory() + QLatin1Char('/') + fileName;
}

// The selected model's file in the models folder wins. Without it the shipped model is returned,
// which may be a different model from the selected one, so a path from here does not prove that
// the selection is installed.
std::optional<QString> ModelManager::resolveModelPath() {
  const ModelConfig c = config();
  const QString file = filename(readSelectedModelId());
  if (const std::optional<QString> path = modelFilePath(file); path && QFileInfo::exists(*path)) return path;
  return resourceModelPath(c.defaults.bundledModelFilename);
}

bool ModelManager::isModelAvailable(const QString& modelId) const {
  const QString file = filename(modelId);
  const std::optional<QString> path = modelFilePath(file);
  // A name that is not plain ends here, before the bundle is asked.
  if (!path) return false;
  // The shipped model counts only when the file is really there.
  if (file == config().defaults.bundledModelFilename && resourceModelPath(file)) return true;
  // Only existence is tested. The digest is checked during a download and is not computed again
  // here.
  return QFileInfo::exists(*path);
}

// The remote setting wins when it is a string with something other than white space in it;
// otherwise the catalogue's value is used. Callers append a file name with no separator, so the
// value has to end in a slash: "models/" and "checksums.json" join correctly, "models" would not.
QString ModelManager::resolvedModelBaseUrl() {
  if (std::optional<JSONValue> setting = RemoteConfig::shared().setting(modelBaseUrlSettingKey)) {
    if (std::optional<QString> text = setting->stringValue()) {
      const QString trimmed = text->trimmed();
      if (!trimmed.isEmpty()) return trimmed;
    }
  }
  return config().defaults.modelBaseUrl;
}

// Finds the digest of one model in the manifest that lies beside the model files. The parameters
// are taken by value because the coroutine outlives the call that started it, and references could
// dangle after the first suspension.
QCoro::Task<std::expected<QString, S3FileDownloader::Error>> ModelManager::fetchExpectedSHA256(QString modelId,
                                                                                            QString baseURL,
                                                                                            std::shared_ptr<HttpCancellation> cancellation) {
  using Kind = S3FileDownloader::Error::Kind;
  std::optional<QUrl> url = storeUrl(baseURL + checksumManifestFilename);
  if (!url) co_return std::unexpected(failure(Kind::manifestUnavailable));
  HttpRequest request;
  request.url = *url;
  request.cancellation = std::move(cancellation);
  const HttpResponse response = co_await HttpClient::shared().send(request);
  // Tested before ok(), so that a withdrawn download ends as cancelled and not as a network
  // failure.
  if (response.error == HttpResponse::Error::Cancelled) co_return std::unexpected(failure(Kind::cancelled));
  // A manifest is a short list of digests; anything far larger is not one.
  if (response.error == HttpResponse::Error::TooLarge) {
    co_return std::unexpected(failure(Kind::decoding, QStringLiteral("The checksum manifest is too large.")));
  }
  // Without a usable answer the kind is network; an answer with a status outside 200 to 299, such
  // as 404, counts as an unavailable manifest. failureReason() keeps the two apart.
  if (!response.ok()) co_return std::unexpected(failure(Kind::network, response.errorDescription));
  if (response.status < 200 || response.status > 299) co_return std::unexpected(failure(Kind::manifestUnavailable));
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
    co_return std::unexpected(failure(Kind::decoding, QStringLiteral("The checksum manifest is not a JSON object.")));
  }
  const QJsonObject manifest = doc.object();
  // One non-string value rejects the whole manifest, even when the wanted entry is a proper
  // string.
  for (auto it = manifest.begin(); it != manifest.end(); ++it) {
    if (!it.value().isString()) {
      co_return std::unexpected(failure(Kind::decoding, QStringLiteral("The checksum manifest holds a non-string value.")));
    }
  }
  const QString file = filename(modelId);
  // A name that is not a plain file name is treated like a missing entry.
  const QString digest = isPlainFileName(file) ? manifest.value(file).toString() : QString();
  // An absent key reads as an empty string, so a missing entry, an empty one and a refused file
  // name all stop here. transfer() therefore never starts the model file without a digest to check
  // it against.
  if (digest.isEmpty()) co_return std::unexpected(failure(Kind::checksumMissing));
  co_return digest;
}

void ModelManager::setDownloading(bool on) {
  // The signal marks a real change only, so the exits of transfer() can call this freely.
  // setProgress() differs: it emits at every call, even for an equal fraction.
  if (isDownloading_ == on) return;
  isDownloading_ = on;
  Q_EMIT isDownloadingChanged(on);
}

void ModelManager::setProgress(double fraction) {
  downloadProgress_ = fraction;
  Q_EMIT downloadProgressChanged(fraction);
}

// Not a coroutine itself: the lookup and the new map entry are done before it returns, and
// startModelDownload() relies on that to read the transfer's id. The transfer runs once, and its
// requesters share one future.
QCoro::Task<ModelManager::DownloadResult> ModelManager::downloadModel(QString modelId, QString source,
                                                                      std::function<void(double)> progress) {
  if (auto it = inFlightDownloads_.find(modelId); it != inFlightDownloads_.end()) {
    modelManagerDownloadsLog().info(QString::fromUtf8("Download already in flight for %1 — joining").arg(modelId));
    // Counts requesters, not callers by identity: the starter and one joiner make 2, and
    // withdrawFromModelDownload() takes one off for each withdrawal.
    ++it->second.waiters;
    return joinAndReport(it->second.future, progress);
  }
  auto promise = std::make_shared<QPromise<DownloadResult>>();
  QFuture<DownloadResult> future = promise->future();
  promise->start();
  auto cancellation = std::make_shared<HttpCancellation>();
  // Stored before the transfer starts, because a refused name or URL ends it synchronously. Were
  // the entry added afterwards, the erase in runTransfer() would find nothing, and later requests
  // would join a download that is already over.
  inFlightDownloads_[modelId] = InFlight{future, nextTransferId_++, 1, cancellation};
  // The returned task is dropped on purpose; the coroutine runs on and keeps the promise alive in
  // its own frame. The local future is used below because the map entry may be gone by then.
  runTransfer(QPointer<ModelManager>(this), modelId, source, std::move(progress), promise, cancellation);
  return join(future);
}

QCoro::Task<ModelManager::DownloadResult> ModelManager::join(QFuture<DownloadResult> future) {
  co_return co_await future;
}

// A joiner gets no intermediate fractions, since the running transfer reports to its starter's
// function. It hears 1.0 once on success and nothing on failure.
QCoro::Task<ModelManager::DownloadResult> ModelManager::joinAndReport(QFuture<DownloadResult> future,
                                                                      std::function<void(double)> progress) {
  DownloadResult result = co_await future;
  if (!result) co_return result;
  if (progress) progress(1.0);
  co_return result;
}

// Turns the single result of transfer() into a promise that several requesters can await. It is
// static and holds a QPointer, so it can finish the promise even when the manager has been
// destroyed meanwhile.
QCoro::Task<> ModelManager::runTransfer(QPointer<ModelManager> self, QString modelId, QString source,
                                        std::function<void(double)> progress,
                                        std::shared_ptr<QPromise<DownloadResult>> promise,
                                        std::shared_ptr<HttpCancellation> cancellation) {
  DownloadResult result = co_await transfer(self, modelId, source, std::move(progress), std::move(cancellation));
  // The entry goes before any requester sees the end, so a request after
  // that starts a new download.
  if (self) self->inFlightDownloads_.erase(modelId);
  // The result goes in before finish(), because finishing is what wakes the waiters and they read
  // it at once.
  promise->addResult(result);
  promise->finish();
}

// Checks the names, fetches the digest, loads the file and then announces it. Up to the first
// co_await it runs inside the caller's call; after each suspension the manager may be gone, so
// `self` is tested again before use.
QCoro::Task<ModelManager::DownloadResult> ModelManager::transfer(QPointer<ModelManager> self, QString modelId,
                                                                 QString source, std::function<void(double)> progress,
                                                                 std::shared_ptr<HttpCancellation> cancellation) {
  using Kind = S3FileDownloader::Error::Kind;
  if (!self) co_return DownloadResult{};
  modelManagerDownloadsLog().info(QStringLiteral("Starting download: %1").arg(modelId));
  self->setDownloading(true);
  self->setProgress(0);

  const QString file = filename(modelId);
  const QString base = resolvedModelBaseUrl();
  const std::optional<QString> destination = modelFilePath(file);
  std::optional<QUrl> sourceUrl = storeUrl(base + file);
  if (!destination) {
    modelManagerDownloadsLog().error(QStringLiteral("Model file name refused for %1").arg(modelId));
    self->setDownloading(false);
    // The same kind that fetchExpectedSHA256() gives for such a name, so a requester sees one
    // failure for both.
    co_return std::unexpected(failure(Kind::checksumMissing));
  }
  if (!sourceUrl) {
    self->setDownloading(false);
    co_return std::unexpected(failure(Kind::manifestUnavailable));
  }
  // The digest comes first: a model without one fails before any of its bytes are requested. Both
  // requests use the same `base`, so a setting that changes in between cannot pair a file with
  // another store's manifest.
  const auto digest = co_await fetchExpectedSHA256(modelId, base, cancellation);
  if (!digest) {
    if (self) self->setDownloading(false);
    co_return std::unexpected(digest.error());
  }
  // Captured by value, as the function is called while this coroutine is suspended. The
  // requester's progress goes on even when the manager is gone.
  auto onProgress = [self, progress](double fraction) {
    if (self) self->setProgress(fraction);
    if (progress) progress(fraction);
  };
  const S3FileDownloader::Result downloaded = co_await S3FileDownloader::download(*sourceUrl, *destination, *digest, onProgress,
                                                                                        cancellation);
  if (!downloaded) {
    if (self) self->setDownloading(false);
    co_return std::unexpected(downloaded.error());
  }
  modelManagerDownloadsLog().info(QStringLiteral("Download complete: %1").arg(modelId));
  // Set explicitly because the downloader reports no fraction when the total size is unknown.
  if (self) self->setProgress(1.0);
  if (progress) progress(1.0);
  Telemetry::trackEvent(EventType::modelDownloadCompleted,
                                          {{QStringLiteral("model_id"), modelId},
                                           {QStringLiteral("size_mb"), downloadSizeMB(modelId)},
                                           {QStringLiteral("source"), source}});
  // The flag falls first, so a slot of modelDownloaded reads isDownloading() as false. The map
  // entry still exists at this point: a request for the same model made from such a slot joins the
  // ending transfer.
  if (self) {
    self->setDownloading(false);
    Q_EMIT self->modelDownloaded(modelId);
  }
  co_return DownloadResult{};
}

// onStarted runs before the transfer exists. When the download is refused at once, onFailed has
// also run by the time this returns 0, so callbacks must not count on the caller knowing the id.
std::uint64_t ModelManager::startModelDownload(const QString& modelId, DownloadCallbacks callbacks) {
  modelManagerDownloadsLog().info(QStringLiteral("Starting orchestrated download: %1").arg(modelId));
  if (callbacks.onStarted) callbacks.onStarted(modelId);
  // The coroutine joins (or starts) the transfer before its first suspension.
  runOrchestrated(QPointer<ModelManager>(this), modelId, std::move(callbacks));
  auto it = inFlightDownloads_.find(modelId);
  return it == inFlightDownloads_.end() ? 0 : it->second.id;
}

void ModelManager::withdrawFromModelDownload(const QString& modelId, std::uint64_t transfer) {
  auto it = inFlightDownloads_.find(modelId);
  // The id guards against a late withdrawal. If transfer 3 has ended and 4 now runs for the same
  // model, a call with 3 changes nothing.
  if (transfer == 0 || it == inFlightDownloads_.end() || it->second.id != transfer) return;
  // With two requesters the first withdrawal leaves 1 and returns, and the second reaches 0 and
  // cancels. A requester may withdraw only once, or it would use up another's place. The entry
  // itself is erased by runTransfer().
  if (--it->second.waiters > 0) return;
  modelManagerDownloadsLog().info(QStringLiteral("Cancelling the download of %1: no one waits for it").arg(modelId));
  // Keep the cancellation alive while it aborts the transfer, which may end
  // (and drop the entry) synchronously.
  const std::shared_ptr<HttpCancellation> cancellation = it->second.cancellation;
  cancellation->cancel();
}

QCoro::Task<> ModelManager::runOrchestrated(QPointer<ModelManager> self, QString modelId, DownloadCallbacks callbacks) {
  if (!self) co_return;
  std::function<void(double)> progress;
  if (callbacks.onProgress) {
    progress = [onProgress = callbacks.onProgress, modelId](double fraction) { onProgress(fraction, modelId); };
  }
  // Nothing below touches `self`, so the callbacks are delivered even when the manager has gone
  // during the wait.
  const DownloadResult result = co_await self->downloadModel(modelId, QStringLiteral("user"), progress);
  if (result) {
    modelManagerDownloadsLog().info(QStringLiteral("Orchestrated download completed: %1").arg(modelId));
    if (callbacks.onCompleted) callbacks.onCompleted(modelId);
  } else {
    modelManagerDownloadsLog().error(QStringLiteral("Orchestrated download failed: %1").arg(result.error().localizedDescription()));
    // A cancelled download arrives here too, so a receiver that treats it differently has to look
    // at the error's kind.
    if (callbacks.onFailed) callbacks.onFailed(result.error(), modelId);
  }
}

// Gives fixed codes, unlike the readable text of localizedDescription(). The switch has no
// default, which lets a compiler warn about a new kind; the last return covers values outside the
// enumeration.
QString ModelManager::failureReason(const S3FileDownloader::Error& error) {
  using Kind = S3FileDownloader::Error::Kind;
  switch (error.kind) {
    case Kind::checksumMismatch: return QStringLiteral("checksum_mismatch");
    case Kind::serverError: return QStringLiteral("server_error");
    case Kind::checksumMissing: return QStringLiteral("checksum_missing");
    case Kind::manifestUnavailable: return QStringLiteral("manifest_unavailable");
    case Kind::network: return QStringLiteral("network");
    case Kind::cancelled: return QStringLiteral("cancelled");
    case Kind::decoding:
    case Kind::file: return QStringLiteral("other");
  }
  return QStringLiteral("other");
}
