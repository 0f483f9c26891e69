/*
 * Makes a single background attempt to download the current fast model once it has been marked as
 * due. Marking raises a persistent setting; the later run lowers it, then either logs why it skips
 * or starts a coroutine that reports how the download ended.
 */
#include "onboarding/onboarding_model_prefetch.h"

#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/remote_config.h"
#include "core/telemetry.h"
#include "onboarding/onboarding_settings.h"
#include "platform/base/log.h"
#include "recognition/model_manager.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

namespace {

// Parameters are taken by value because the coroutine can outlive the caller's locals once it
// suspends. Its outcome shows only in the log and, on failure, in an event.
QCoro::Task<> runPrefetch(QPointer<ModelManager> manager, QString modelId) {
  if (!manager) co_return;
  const ModelManager::DownloadResult result =
      co_await manager->downloadModel(modelId, QStringLiteral("prefetch"), [](double) {});
  if (result) {
    DiagnosticsLog::event(QStringLiteral("PREFETCH done model=") + Log::field(modelId));
    co_return;
  }
  const QString reason = ModelManager::failureReason(result.error());
  DiagnosticsLog::event(QStringLiteral("PREFETCH fail model=%1 reason=%2").arg(Log::field(modelId), reason),
                        DiagnosticsLog::Level::warn);
  Telemetry::trackEvent(EventType::modelDownloadFailed,
                        {{"model_id", modelId}, {"source", QStringLiteral("prefetch")}, {"error", reason}});
}

}  // namespace

namespace OnboardingModelPrefetch {

void markCloudOnboarded() { OnboardingSettings::shared().setModelPrefetchPending(true); }

void runPendingAttemptIfNeeded() {
  OnboardingSettings& settings = OnboardingSettings::shared();
  if (!settings.modelPrefetchPending()) return;
  // Lowered before the checks, so one mark gives at most one attempt: after a skip or a failed
  // download nothing is retried until the setting is raised again.
  settings.setModelPrefetchPending(false);

  if (RemoteConfig::shared().flag(QStringLiteral("model_prefetch.enabled")) == false) {
    DiagnosticsLog::verbose([] { return QStringLiteral("PREFETCH skip reason=disabled_by_config"); });
    return;
  }
  const QString modelId = ModelManager::currentFastModelId();
  ModelManager& manager = ModelManager::shared();
  if (manager.isModelAvailable(modelId)) {
    DiagnosticsLog::verbose([modelId] { return QStringLiteral("PREFETCH skip model=%1 reason=already_available").arg(Log::field(modelId)); });
    return;
  }
  if (manager.isDownloading()) {
    DiagnosticsLog::verbose([modelId] { return QStringLiteral("PREFETCH skip model=%1 reason=download_in_flight").arg(Log::field(modelId)); });
    return;
  }
  DiagnosticsLog::event(QStringLiteral("PREFETCH start model=") + Log::field(modelId));
  // A QCoro task starts at once and runs on when the returned object is discarded, so this call
  // does not wait for the download.
  runPrefetch(QPointer<ModelManager>(&manager), modelId);
}

}  // namespace OnboardingModelPrefetch
