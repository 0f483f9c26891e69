/*
 * Keeps the catalogue in use and replaces it when a fetch brings an acceptable one. The
 * constructor picks the starting catalogue; refresh() and awaitRefresh() both go through
 * startOrJoin(), which shares one running fetch through refreshTask_. runFetch() clears that field
 * and then completes the promise the waiters depend on. lock_ guards the catalogue, its flags and
 * refreshTask_, and it is not held while a request is awaited.
 */
#include "recognition/model_config_store.h"

#include "core/app_config.h"
#include "core/notification_names.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "platform/net/http_client.h"
#include "recognition/recognition_settings.h"

#include <QFile>
#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace {

const Log& modelConfigStoreLog() {
  static const Log l(QStringLiteral("ModelConfigStore"));
  return l;
}

}  // namespace

ModelConfigStore::ModelConfigStore() {
  if (std::optional<QByteArray> cached = RecognitionSettings::modelConfigCache()) {
    // The cache holds raw response bytes, so it is decoded and checked again here; a copy that a
    // changed decoder no longer accepts is discarded below.
    std::optional<ModelConfig> decoded = ModelConfig::decode(*cached);
    if (decoded && isUsable(*decoded)) {
      current_ = std::move(*decoded);
      hasCachedPayload_ = true;
      sourceIsBackend_ = true;
      return;
    }
    RecognitionSettings::clearModelConfigCache();
  }
  current_ = loadBundled();
}

ModelConfigStore::~ModelConfigStore() = default;

ModelConfigStore& ModelConfigStore::shared() { return SharedInstances::get<ModelConfigStore>(); }

// Returns a copy made under the lock, so the caller keeps one consistent catalogue even if a fetch
// replaces current_ meanwhile.
ModelConfig ModelConfigStore::current() const {
  std::lock_guard guard(lock_);
  return current_;
}

bool ModelConfigStore::hasCachedPayload() const {
  std::lock_guard guard(lock_);
  return hasCachedPayload_;
}

bool ModelConfigStore::sourceIsBackend() const {
  std::lock_guard guard(lock_);
  return sourceIsBackend_;
}

ModelConfig ModelConfigStore::loadBundled() {
  if (std::optional<QString> path = Bundle::main().pathForResource(QStringLiteral("ProcessorModelConfig"), QStringLiteral("json"))) {
    QFile file(*path);
    if (file.open(QIODevice::ReadOnly)) {
      if (std::optional<ModelConfig> decoded = ModelConfig::decode(file.readAll())) return *decoded;
    }
  }
  // Also reached when the resource exists but cannot be opened or decoded.
  modelConfigStoreLog().error(QStringLiteral("ProcessorModelConfig.json not found, using hardcoded defaults"));
  return ModelConfig::builtIn();
}

// ModelManager::processorMapping() falls back from the requested key to the default and then to
// "unknown", so both must exist. With processors "unknown" and "m1", a default of "m1" passes and
// "m9" is refused.
bool ModelConfigStore::isUsable(const ModelConfig& config) {
  return !config.processors.empty() && config.processors.contains(QStringLiteral("unknown")) &&
         config.processors.contains(config.defaultProcessor);
}

void ModelConfigStore::refresh() { (void)startOrJoin(); }

QCoro::Task<bool> ModelConfigStore::awaitRefresh() { return awaitFuture(startOrJoin()); }

QCoro::Task<bool> ModelConfigStore::awaitFuture(QFuture<bool> future) { co_return co_await future; }

QFuture<bool> ModelConfigStore::startOrJoin() {
  std::shared_ptr<QPromise<bool>> promise;
  QFuture<bool> future;
  {
    std::lock_guard guard(lock_);
    if (refreshTask_) return *refreshTask_;
    promise = std::make_shared<QPromise<bool>>();
    future = promise->future();
    promise->start();
    // Set under the same lock as the test above, so two callers cannot both start a fetch.
    refreshTask_ = future;
  }
  // Called after the lock is released: the coroutine starts running at once, and an invalid URL
  // makes it finish without suspending. It then takes lock_ itself, which would deadlock on this
  // non-recursive mutex.
  runFetch(QPointer<ModelConfigStore>(this), promise);
  return future;
}

QCoro::Task<> ModelConfigStore::runFetch(QPointer<ModelConfigStore> self, std::shared_ptr<QPromise<bool>> promise) {
  bool accepted = co_await fetch(self);
  if (self) {
    std::lock_guard guard(self->lock_);
    // Cleared before the promise finishes, so a waiter that resumes and refreshes again starts a
    // new fetch and does not join the finished one.
    self->refreshTask_.reset();
  } else {
    // The store is gone, so no catalogue is in use and waiters get false.
    accepted = false;
  }
  promise->addResult(accepted);
  promise->finish();
}

QCoro::Task<bool> ModelConfigStore::fetch(QPointer<ModelConfigStore> self) {
  const QString text = AppConfig::apiBaseURL() + QStringLiteral("/zoved/model-config");
  std::optional<QUrl> url = HttpClient::urlFromString(text);
  if (!url) {
    modelConfigStoreLog().error(QStringLiteral("ModelConfigStore: invalid URL %1").arg(text));
    co_return false;
  }
  HttpRequest request;
  request.url = *url;
  request.timeout = std::chrono::seconds(10);
  const HttpResponse response = co_await HttpClient::shared().send(request);
  if (!response.ok()) {
    modelConfigStoreLog().info(QStringLiteral("ModelConfigStore fetch failed: %1").arg(response.errorDescription));
    co_return false;
  }
  if (response.status != 200) {
    modelConfigStoreLog().info(QStringLiteral("ModelConfigStore: non-200 response %1").arg(response.status));
    co_return false;
  }
  QString error;
  std::optional<ModelConfig> decoded = ModelConfig::decode(response.body, &error);
  if (!decoded) {
    modelConfigStoreLog().info(QStringLiteral("ModelConfigStore fetch failed: %1").arg(error));
    co_return false;
  }
  if (!isUsable(*decoded)) {
    modelConfigStoreLog().error(QString::fromUtf8(
        "ModelConfigStore: rejecting payload — missing default/'unknown' processor; keeping last good config"));
    co_return false;
  }
  // The store may have been destroyed while the request was pending.
  if (!self) co_return false;
  // Copied now because the move below empties `decoded`, and the log line still needs it.
  const QString version = decoded->version;
  {
    std::lock_guard guard(self->lock_);
    self->current_ = std::move(*decoded);
    self->hasCachedPayload_ = true;
    self->sourceIsBackend_ = true;
    // Stores the bytes as received, not a re-encoding, within the same lock as the catalogue they
    // describe.
    RecognitionSettings::setModelConfigCache(response.body);
  }
  // Queued after the lock is released, so an observer that calls current() does not run inside the
  // locked section.
  MainQueue::async([] { NotificationCenter::defaultCenter().post(NotificationName::modelConfigUpdated); });
  modelConfigStoreLog().debug(QStringLiteral("ModelConfigStore: updated from server (v%1)").arg(version));
  co_return true;
}
