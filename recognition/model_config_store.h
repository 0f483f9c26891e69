#pragma once

#include "recognition/model_config.h"

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <mutex>
#include <optional>

template <class T>
class QPromise;

// Owner of the speech-model catalogue in use: the cached copy of the last
// accepted fetch, else the resource copy, else the built-in catalogue;
// replaced by each fetch from the service that passes the check. Readable
// from any thread.
class ModelConfigStore : public QObject {
  Q_OBJECT

 public:
  ModelConfigStore();
  ~ModelConfigStore() override;

  static ModelConfigStore& shared();

  ModelConfig current() const;
  bool hasCachedPayload() const;
  bool sourceIsBackend() const;

  // Starts a fetch, or joins the one running; returns at once. Main thread.
  void refresh();
  // Starts or joins the fetch and waits; true when a fetched catalogue was
  // accepted by it. Main thread.
  QCoro::Task<bool> awaitRefresh();

  static ModelConfig loadBundled();
  // Processors present, with "unknown" and the default processor.
  static bool isUsable(const ModelConfig& config);

 private:
  QFuture<bool> startOrJoin();
  static QCoro::Task<> runFetch(QPointer<ModelConfigStore> self, std::shared_ptr<QPromise<bool>> promise);
  static QCoro::Task<bool> fetch(QPointer<ModelConfigStore> self);
  static QCoro::Task<bool> awaitFuture(QFuture<bool> future);

  mutable std::mutex lock_;
  ModelConfig current_;
  bool hasCachedPayload_ = false;
  bool sourceIsBackend_ = false;
  std::optional<QFuture<bool>> refreshTask_;
};
