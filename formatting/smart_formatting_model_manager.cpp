/*
 * Downloads the formatting model named by the current configuration, proves it by its digest and
 * moves it under its final name. A request hops to the main queue, where ensureOnMain announces a
 * model already on disk, declines, or starts a coroutine that ends in handleSuccess or
 * handleFailure. A failure books a timer that enters ensureOnMain again, so settings, file and
 * attempt limit are checked afresh before each attempt. Tasks and timers hold the shared State
 * weakly and stop when it is gone. The state and count in UserDefaults are records; the file on
 * disk and the State decide.
 */
#include "formatting/smart_formatting_model_manager.h"

#include "core/telemetry.h"
#include "formatting/smart_formatting_config.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/base/app_paths.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/serial_queue.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/net/file_download.h"
#include "recognition/s3_file_downloader.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <expected>
#include <vector>

namespace {

const Log& smartFormattingModelManagerLog() {
  static const Log l(QStringLiteral("SmartFormattingModelManager"));
  return l;
}

constexpr auto kDownloadStateKey = "zoved.slm.downloadState";
constexpr auto kRetryCountKey = "zoved.slm.retryCount";
// The fifth failure books no further retry, and ensureOnMain starts nothing once the count has
// reached this value.
constexpr int kMaxAttempts = 5;
const QString kErrorDomain = QStringLiteral("SmartFormattingModelManager.DownloadError");

// These texts are stored in UserDefaults and matched again by persistedDownloadState, so renaming
// one turns an existing record into notStarted.
QString rawValue(SmartFormattingModelManager::DownloadState state) {
  switch (state) {
    case SmartFormattingModelManager::DownloadState::notStarted: return QStringLiteral("notStarted");
    case SmartFormattingModelManager::DownloadState::downloading: return QStringLiteral("downloading");
    case SmartFormattingModelManager::DownloadState::completed: return QStringLiteral("completed");
    case SmartFormattingModelManager::DownloadState::failed: return QStringLiteral("failed");
  }
  return QStringLiteral("notStarted");
}

// A failed attempt as the telemetry reports it: text, domain and code.
struct DownloadError {
  QString description;
  QString domain;
  qint64 code = 0;

  static DownloadError configMissing() {
    return {QStringLiteral("SmartFormattingConfig missing or incomplete"), kErrorDomain, 0};
  }
  // Mend: a model file is never fetched without a digest to prove it by.
  static DownloadError digestMissing() {
    return {QStringLiteral("SmartFormattingConfig has no model digest; download refused"), kErrorDomain, 1};
  }
  static DownloadError checksumMismatch() {
    return {QStringLiteral("The downloaded model does not match its digest and was discarded"), kErrorDomain, 2};
  }
  // File errors share one domain and code 0, so only the description tells a folder that could not
  // be made from a move that failed.
  static DownloadError file(const QString& description) { return {description, QStringLiteral("File"), 0}; }
};

using DownloadResult = std::expected<void, DownloadError>;

std::optional<QUrl> downloadURL(const std::optional<SmartFormattingConfig>& config) {
  if (!config || !config->s3BaseUrl) return std::nullopt;
  // Joined as they stand: the base ends with the separator it needs.
  const QUrl url(*config->s3BaseUrl + config->bundledModelFilename, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
  return url;
}

// None only when there is no configuration, so a caller that holds one may dereference the result.
// The path is built without looking at the disk.
std::optional<QString> downloadedModelPath(const std::optional<SmartFormattingConfig>& config) {
  if (!config) return std::nullopt;
  return QDir(SmartFormattingModelManager::localModelDirectory()).filePath(config->bundledModelFilename);
}

// A SHA-256 digest is 32 bytes of two hex digits each, hence exactly 64. An empty or shortened
// digest fails here, before anything is fetched.
bool isHexDigest(const QString& digest) {
  static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{64}$"));
  return pattern.match(digest).hasMatch();
}

}  // namespace

// Held by shared_ptr so that queued blocks, timers and the download coroutine can keep weak
// references and notice that the manager is gone. The flag and the counter have no lock; they rely
// on being used on the main thread only.
struct SmartFormattingModelManager::State {
  SerialQueue queue{QStringLiteral("zoved.smartFormatting.modelManager")};
  bool isDownloadInFlight = false;
  // Raised by handleFailure and left alone by handleSuccess: after two failures and a success it
  // is still 2, which leaves room for three more failures in this session.
  int sessionRetryCount = 0;
  // Keeps the pending timers alive as long as the State. At most four are added, because the fifth
  // failure books none.
  std::vector<std::unique_ptr<Timer>> retryTimers;
};

namespace {

using State = SmartFormattingModelManager::State;

// Declared early because the calls form a circle: ensureOnMain starts a download, its failure
// schedules a retry, and the retry calls ensureOnMain.
void ensureOnMain(const std::shared_ptr<State>& state, const QString& trigger);

// Queued rather than posted in place, so observers do not run in the middle of the handler that
// announces the model.
void postAvailabilityNotification() {
  MainQueue::async([] {
    NotificationCenter::defaultCenter().post(QString::fromLatin1(SmartFormattingModelManager::kModelBecameAvailable));
  });
}

// The file to its place, proven by its digest first. The digest is computed
// on the manager's queue: a model file is hundreds of megabytes.
QCoro::Task<DownloadResult> downloadFromS3(std::weak_ptr<State> weak) {
  // Read once for the whole attempt, so that URL, digest and destination come from the same
  // configuration.
  const std::optional<SmartFormattingConfig> config = SmartFormattingConfigLoader::current();
  const std::optional<QUrl> url = downloadURL(config);
  if (!url) co_return std::unexpected(DownloadError::configMissing());
  // The configuration has a value here, because downloadURL gives no URL without one. A missing
  // digest becomes an empty text, which the next test refuses.
  const QString digest = config->sha256.value_or(QString()).trimmed();
  if (!isHexDigest(digest)) co_return std::unexpected(DownloadError::digestMissing());

  const QString destination = *downloadedModelPath(config);
  if (!AppPaths::ensureDir(SmartFormattingModelManager::localModelDirectory())) {
    co_return std::unexpected(DownloadError::file(QStringLiteral("Cannot create the model folder")));
  }
  // The partial file lies beside the destination, so the final rename stays within one folder. Its
  // suffix keeps isModelDownloaded from taking an unfinished transfer for the model.
  const QString partial = destination + QStringLiteral(".download");
  const FileDownloadResult transfer =
      co_await FileDownload::fetch(*url, partial, {}, std::chrono::seconds(60), std::chrono::hours(1));
  if (!transfer.ok()) {
    QFile::remove(partial);
    co_return std::unexpected(DownloadError{transfer.errorDescription, QStringLiteral("FileDownload"),
                                            static_cast<qint64>(transfer.error)});
  }
  // A transfer that completed can still be an error answer, such as a 404 whose body now fills the
  // partial file.
  if (transfer.status < 200 || transfer.status > 299) {
    QFile::remove(partial);
    co_return std::unexpected(
        DownloadError{QStringLiteral("HTTP status %1").arg(transfer.status), QStringLiteral("HTTP"), transfer.status});
  }

  // Declared outside the block so that only the future outlives it. The strong reference to the
  // State ends before the wait, so this coroutine does not keep the State alive while the digest
  // is computed.
  QFuture<bool> verifying;
  {
    const std::shared_ptr<State> state = weak.lock();
    if (!state) {
      QFile::remove(partial);
      co_return std::unexpected(DownloadError::file(QStringLiteral("The download was abandoned")));
    }
    verifying = state->queue.submit([partial, digest] { return S3FileDownloader::verifySHA256(partial, digest).has_value(); });
  }
  // This has to come before the rename: isModelDownloaded accepts whatever file has the final name
  // and computes no digest of its own.
  if (!co_await verifying) {
    QFile::remove(partial);
    co_return std::unexpected(DownloadError::checksumMismatch());
  }
  // rename(2) replaces an older copy in one step.
  if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) != 0) {
    QFile::remove(partial);
    co_return std::unexpected(DownloadError::file(QStringLiteral("Cannot move the model into place")));
  }
  co_return DownloadResult{};
}

// Expects the failure to be counted already, so the count is at least 1 here and the exponent
// below starts at 0.
void scheduleRetry(const std::shared_ptr<State>& state, const QString& trigger) {
  const int attempts = state->sessionRetryCount;
  if (attempts >= kMaxAttempts) {
    smartFormattingModelManagerLog().info(QStringLiteral("SLM download: no more retries this session"));
    return;
  }
  // The first failure waits 30 * 2^0 = 30 s and the fourth 30 * 2^3 = 240 s. The 600 s ceiling
  // would first matter after a sixth failure (960 s), so it has no effect unless kMaxAttempts is
  // raised.
  const double delay = std::min(600.0, 30.0 * std::pow(2.0, attempts - 1));
  smartFormattingModelManagerLog().info(QStringLiteral("SLM download: scheduling retry in %1s (attempt %2/%3)")
                 .arg(QString::number(delay, 'f', 0))
                 .arg(attempts + 1)
                 .arg(kMaxAttempts));
  Telemetry::trackEvent(EventType::slmDownloadRetrying,
                        {{QStringLiteral("retry_count"), attempts},
                         {QStringLiteral("backoff_seconds"), static_cast<qint64>(delay)}});
  // The State owns the timer, so a strong reference inside the timer's block would make the two
  // keep each other alive.
  std::weak_ptr<State> weak = state;
  state->retryTimers.push_back(
      Clock::shared().after(std::chrono::milliseconds(static_cast<qint64>(delay * 1000.0)), [weak, trigger] {
        if (const std::shared_ptr<State> alive = weak.lock()) ensureOnMain(alive, trigger);
      }));
}

// The size reported is the configured one, or 0 when unknown, not a measurement of the file. The
// announcement comes last, when the persisted state already says completed.
void handleSuccess(const std::shared_ptr<State>& state, const QString& trigger, qint64 durationMs, int retryCountAtStart) {
  state->isDownloadInFlight = false;
  SmartFormattingModelManager::setPersistedDownloadState(SmartFormattingModelManager::DownloadState::completed);
  UserDefaults::standard().setInteger(QString::fromLatin1(kRetryCountKey), 0);
  smartFormattingModelManagerLog().info(QStringLiteral("SLM download completed (duration=%1ms)").arg(durationMs));
  const std::optional<SmartFormattingConfig> config = SmartFormattingConfigLoader::current();
  Telemetry::trackEvent(EventType::slmDownloadCompleted,
                        {{QStringLiteral("trigger"), trigger},
                         {QStringLiteral("duration_ms"), durationMs},
                         {QStringLiteral("size_mb"), config ? config->downloadSizeMB.value_or(0) : 0},
                         {QStringLiteral("retry_count"), retryCountAtStart}});
  Telemetry::trackEvent(EventType::slmModelAvailable, {{QStringLiteral("source"), QStringLiteral("just_downloaded")}});
  postAvailabilityNotification();
}

// The flag is cleared and the count raised before scheduleRetry: the count sets the delay, and a
// flag left set would make the retry skip itself as already in flight.
void handleFailure(const std::shared_ptr<State>& state, const QString& trigger, const DownloadError& error) {
  state->isDownloadInFlight = false;
  SmartFormattingModelManager::setPersistedDownloadState(SmartFormattingModelManager::DownloadState::failed);
  state->sessionRetryCount += 1;
  UserDefaults& defaults = UserDefaults::standard();
  defaults.setInteger(QString::fromLatin1(kRetryCountKey), defaults.integer(QString::fromLatin1(kRetryCountKey)) + 1);
  smartFormattingModelManagerLog().error(QStringLiteral("SLM download failed: %1 (retry %2/%3)")
                  .arg(error.description)
                  .arg(state->sessionRetryCount)
                  .arg(kMaxAttempts));
  // Read again for the report alone. A missing configuration is itself one of the possible
  // failures, so URL and destination may both be reported as "nil".
  const std::optional<SmartFormattingConfig> config = SmartFormattingConfigLoader::current();
  const std::optional<QUrl> url = downloadURL(config);
  Telemetry::trackEvent(EventType::slmDownloadFailed,
                        {{QStringLiteral("trigger"), trigger},
                         {QStringLiteral("error"), error.description},
                         {QStringLiteral("error_domain"), error.domain},
                         {QStringLiteral("error_code"), error.code},
                         {QStringLiteral("retry_count"), state->sessionRetryCount},
                         {QStringLiteral("download_url"), url ? url->toString() : QStringLiteral("nil")},
                         {QStringLiteral("destination"), downloadedModelPath(config).value_or(QStringLiteral("nil"))}});
  scheduleRetry(state, trigger);
}

// The parameters are taken by value because the coroutine goes on after startDownload has
// returned, when references to its arguments would dangle. If the State is gone by the end,
// neither handler runs and the outcome is not recorded.
QCoro::Task<void> runDownload(std::weak_ptr<State> weak, QString trigger, int retryCountAtStart) {
  const std::chrono::milliseconds started = Clock::shared().monotonicNow();
  const DownloadResult result = co_await downloadFromS3(weak);
  const std::shared_ptr<State> state = weak.lock();
  if (!state) co_return;
  if (result) {
    handleSuccess(state, trigger, (Clock::shared().monotonicNow() - started).count(), retryCountAtStart);
  } else {
    handleFailure(state, trigger, result.error());
  }
}

// Flag and persisted state are set before runDownload, because a QCoro task runs at once up to its
// first real wait. Without a configuration, for example, handleFailure has finished before
// runDownload returns, and setting "downloading" afterwards would overwrite "failed".
void startDownload(const std::shared_ptr<State>& state, const QString& trigger) {
  state->isDownloadInFlight = true;
  SmartFormattingModelManager::setPersistedDownloadState(SmartFormattingModelManager::DownloadState::downloading);
  Telemetry::trackEvent(EventType::slmDownloadStarted,
                        {{QStringLiteral("trigger"), trigger}, {QStringLiteral("retry_count"), state->sessionRetryCount}});
  smartFormattingModelManagerLog().info(QStringLiteral("SLM download starting (trigger=%1, retry=%2)").arg(trigger).arg(state->sessionRetryCount));
  // Dropping the returned task does not cancel it; a QCoro coroutine runs on to its end by itself.
  runDownload(state, trigger, state->sessionRetryCount);
}

// The one gate for requests and retries. The settings are tested first, so a retry that fires
// after the feature was switched off ends here and books no successor; it takes a new request to
// start again.
void ensureOnMain(const std::shared_ptr<State>& state, const QString& trigger) {
  if (!SmartFormattingSettings::isLocalSLMEnabled()) {
    smartFormattingModelManagerLog().info(QStringLiteral("SLM download skipped — local SLM disabled (trigger=%1)").arg(trigger));
    return;
  }
  if (!SmartFormattingSettings::isEnabled()) {
    smartFormattingModelManagerLog().info(QStringLiteral("SLM download skipped — Smart Formatting disabled (trigger=%1)").arg(trigger));
    return;
  }
  // Tested before the attempt limit, so a model that is present is announced even after five
  // failures. Each call that finds the file announces it again, so observers must cope with
  // repeats.
  if (SmartFormattingModelManager::isModelDownloaded()) {
    // Brings the record in line with the disk, for instance when the last run ended after the move
    // but before handleSuccess and left "downloading" behind.
    if (SmartFormattingModelManager::persistedDownloadState() != SmartFormattingModelManager::DownloadState::completed) {
      SmartFormattingModelManager::setPersistedDownloadState(SmartFormattingModelManager::DownloadState::completed);
    }
    Telemetry::trackEvent(EventType::slmModelAvailable, {{QStringLiteral("source"), QStringLiteral("already_downloaded")}});
    postAvailabilityNotification();
    return;
  }
  // One transfer at a time, since two would write to the same partial file.
  if (state->isDownloadInFlight) {
    smartFormattingModelManagerLog().debug(QStringLiteral("SLM download already in flight, skipping"));
    return;
  }
  if (state->sessionRetryCount >= kMaxAttempts) {
    smartFormattingModelManagerLog().info(QStringLiteral("SLM download: max session retries (%1) reached, giving up for this session").arg(kMaxAttempts));
    return;
  }
  startDownload(state, trigger);
}

}  // namespace

SmartFormattingModelManager::SmartFormattingModelManager() : state_(std::make_shared<State>()) {}
SmartFormattingModelManager::~SmartFormattingModelManager() = default;

SmartFormattingModelManager& SmartFormattingModelManager::shared() {
  return SharedInstances::get<SmartFormattingModelManager>();
}

// The block captures the State weakly and not the manager itself, so a request still queued when
// the manager is destroyed does nothing.
void SmartFormattingModelManager::ensureModelAvailable(const QString& trigger) {
  std::weak_ptr<State> weak = state_;
  MainQueue::async([weak, trigger] {
    if (const std::shared_ptr<State> state = weak.lock()) ensureOnMain(state, trigger);
  });
}

QString SmartFormattingModelManager::localModelDirectory() {
  return AppPaths::applicationSupportDir() + QStringLiteral("/models/SmartFormatting");
}

// Looks at the download folder alone. A model shipped in the bundle does not count here, so
// ensureOnMain still downloads one although resolvedModelPath already has a path to offer.
bool SmartFormattingModelManager::isModelDownloaded() {
  const std::optional<QString> path = downloadedModelPath(SmartFormattingConfigLoader::current());
  return path && QFileInfo(*path).isFile();
}

// A downloaded copy wins over the bundled one; the bundle is the fallback until a download has
// arrived.
std::optional<QString> SmartFormattingModelManager::resolvedModelPath() {
  const std::optional<SmartFormattingConfig> config = SmartFormattingConfigLoader::current();
  if (!config) return std::nullopt;
  if (const auto downloaded = downloadedModelPath(config); QFileInfo(*downloaded).isFile()) return downloaded;
  const QString resource =
      QDir(Bundle::main().resourcesDir()).filePath(config->bundledModelSubdirectory + QLatin1Char('/') +
                                                   config->bundledModelFilename);
  if (!config->bundledModelFilename.isEmpty() && QFileInfo(resource).isFile()) return QFileInfo(resource).absoluteFilePath();
  return std::nullopt;
}

// No stored value and an unknown one both end as notStarted, which is why the loop does not list
// it.
SmartFormattingModelManager::DownloadState SmartFormattingModelManager::persistedDownloadState() {
  const QString stored = UserDefaults::standard().string(QString::fromLatin1(kDownloadStateKey)).value_or(QString());
  for (DownloadState state : {DownloadState::downloading, DownloadState::completed, DownloadState::failed}) {
    if (stored == rawValue(state)) return state;
  }
  return DownloadState::notStarted;
}

void SmartFormattingModelManager::setPersistedDownloadState(DownloadState state) {
  UserDefaults::standard().setString(QString::fromLatin1(kDownloadStateKey), rawValue(state));
}

qint64 SmartFormattingModelManager::persistedRetryCount() {
  return UserDefaults::standard().integer(QString::fromLatin1(kRetryCountKey));
}

// These two read the State without a lock, so call them on the main thread, where it changes.
int SmartFormattingModelManager::sessionRetryCount() const { return state_->sessionRetryCount; }
bool SmartFormattingModelManager::isDownloadInFlight() const { return state_->isDownloadInFlight; }
