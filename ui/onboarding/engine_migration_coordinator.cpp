#include "ui/onboarding/engine_migration_coordinator.h"

#include "account/user_session_manager.h"
#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "dictation/dictation_app.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "platform/desktop/application.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "recognition/whisper_bridge.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/onboarding/onboarding_engine_view.h"
#include "ui/onboarding/onboarding_screen.h"
#include "ui/setup/model_download_sheet.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {

const Log& engineMigrationCoordinatorLog() {
  static const Log l(QStringLiteral("EngineMigration"));
  return l;
}

QString migrationBoolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString engineName(bool isCloud) { return isCloud ? QStringLiteral("cloud") : QStringLiteral("local"); }

// The open prompt and its sheet. Kept with the services; a prompt still
// open when they go is taken down with them.
struct EngineMigrationState {
  ~EngineMigrationState() {
    if (window) {
      window->hide();
      window->deleteLater();
    }
  }

  QPointer<KeyboardShortcutWindow> window;
  QPointer<ModelDownloadSheet> downloadSheet;
  bool recommendedLocal = false;
};

EngineMigrationState& state() { return SharedInstances::get<EngineMigrationState>(); }

// The prompt has no close control; a close asked of the window manager
// (a keyboard chord, the taskbar) is refused as well while it is the open
// prompt, that is until a choice ends it.
class CloseRefusal : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && SharedInstances::exists<EngineMigrationState>() &&
        state().window.data() == watched) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

KeyboardShortcutWindow* EngineMigrationCoordinator::window() {
  return SharedInstances::exists<EngineMigrationState>() ? state().window.data() : nullptr;
}

ModelDownloadSheet* EngineMigrationCoordinator::downloadSheet() {
  return SharedInstances::exists<EngineMigrationState>() ? state().downloadSheet.data() : nullptr;
}

QString EngineMigrationCoordinator::subheader(const QString& performanceTier) {
  if (performanceTier == ModelManager::tierFast) {
    return QStringLiteral(
        "Zoved now offers a Cloud engine alongside On-device. Choose one to continue; You can change it anytime in "
        "Settings.");
  }
  return QStringLiteral(
      "The Advanced on-device model is retired; the highest accuracy now comes from Cloud. On-device uses the model "
      "recommended for this computer.");
}

void EngineMigrationCoordinator::runIfNeeded() {
  const UserSessionManager& session = UserSessionManager::shared();
  if (!session.hasCompletedOnboarding() || !session.isAuthenticated() || RecognitionSettings::hasChosenEngine()) {
    return;
  }
  engineMigrationCoordinatorLog().info(QString::fromUtf8("Engine migration: no engine choice on record — presenting engine window"));

  EngineMigrationState& current = state();
  if (current.window) {
    current.window->show();
    current.window->raise();
    current.window->activateWindow();
    return;
  }

  const QString hardware = ModelManager::detectHardwareProcessorKey();
  current.recommendedLocal = ModelManager::recommendedEngineIsLocal(hardware);
  const QString recommended = engineName(!current.recommendedLocal);
  const QString tier = ModelManager::readSelectedPerformanceTier();
  Telemetry::trackEvent(EventType::engineMigrationPromptShown,
                        {{"recommended", recommended}, {"hardware", hardware}, {"prior_tier", tier}});
  DiagnosticsLog::session(
      QStringLiteral("MIGRATION prompt_shown recommended=%1 hw=%2 prior_tier=%3").arg(recommended, hardware, tier));

  KeyboardShortcutWindow* window = makeWindow(tier);
  window->installEventFilter(new CloseRefusal(window));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    window->move(available.center() - QPoint(window->width() / 2, window->height() / 2));
  }
  current.window = window;
  Application::shared().activate();
  window->show();
  window->raise();
  window->activateWindow();
}

KeyboardShortcutWindow* EngineMigrationCoordinator::makeWindow(const QString& priorTier) {
  auto* window = new KeyboardShortcutWindow();
  window->setObjectName(QStringLiteral("engineMigrationWindow"));
  // Titled only: no close, minimise or maximise control.
  window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  window->setWindowTitle(QString());
  window->setFixedSize(KeyboardShortcutWindow::standardSize);
  window->setAttribute(Qt::WA_DeleteOnClose, false);

  // No actions on the model: the view's own completion does nothing here.
  auto* view = new OnboardingEngineView(std::make_shared<OnboardingViewModel>(), false,
                                        SmartFormattingSettings::smartFormattingForAllModes(),
                                        subheader(priorTier));
  view->onEngineChosen = [](bool isCloud, bool formattingOn) { handleEngineChosen(isCloud, formattingOn); };
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view);
  return window;
}

void EngineMigrationCoordinator::handleEngineChosen(bool isCloud, bool formattingOn) {
  if (isCloud) {
    RecognitionSettings::setCloudWhisperEnabled(true);
    // Cloud recognition always comes with formatting, whatever the switch showed.
    applyFormatting(true);
    engineMigrationCoordinatorLog().info(QStringLiteral("Engine migration: user chose Cloud"));
    recordAndFinish(true, QStringLiteral("chose_cloud"));
    return;
  }
  const QString modelId = ModelManager::currentFastModelId();
  if (ModelManager::shared().isModelAvailable(modelId)) {
    commitLocal(modelId, formattingOn, false);
  } else {
    downloadThenCommitLocal(modelId, formattingOn);
  }
}

void EngineMigrationCoordinator::downloadThenCommitLocal(const QString& modelId, bool enableFormatting) {
  Telemetry::trackEvent(EventType::engineMigrationDownloadStarted, {{"model_id", modelId}});
  DiagnosticsLog::session(QStringLiteral("MIGRATION download_started model=%1").arg(Log::field(modelId)));

  EngineMigrationState& current = state();
  if (!current.window) return;
  // A second choice while a sheet is up cannot happen (the sheet is modal);
  // a stale one goes.
  if (current.downloadSheet) current.downloadSheet->deleteLater();
  auto* sheet = new ModelDownloadSheet(modelId, current.window);
  current.downloadSheet = sheet;
  QPointer<ModelDownloadSheet> guarded(sheet);

  sheet->onCompleted = [modelId, enableFormatting] {
    Telemetry::trackEvent(EventType::engineMigrationDownloadSucceeded, {{"model_id", modelId}});
    DiagnosticsLog::session(QStringLiteral("MIGRATION download_succeeded model=%1").arg(Log::field(modelId)));
    commitLocal(modelId, enableFormatting, true);
    if (SharedInstances::exists<EngineMigrationState>()) state().downloadSheet = nullptr;
  };
  sheet->onFailed = [modelId, guarded] {
    const QString reason = guarded && guarded->lastError() ? ModelManager::failureReason(*guarded->lastError())
                                                           : QStringLiteral("other");
    Telemetry::trackEvent(EventType::engineMigrationDownloadFailed, {{"model_id", modelId}, {"error", reason}});
    DiagnosticsLog::event(QStringLiteral("MIGRATION download_failed model=%1 reason=%2").arg(Log::field(modelId), reason),
                          DiagnosticsLog::Level::error);
  };
  sheet->onCancelled = [modelId, guarded] {
    engineMigrationCoordinatorLog().info(QString::fromUtf8("Engine migration: Local download cancelled — re-asking"));
    Telemetry::trackEvent(EventType::engineMigrationDownloadCancelled, {{"model_id", modelId}});
    DiagnosticsLog::session(QStringLiteral("MIGRATION download_cancelled model=%1").arg(Log::field(modelId)));
    if (SharedInstances::exists<EngineMigrationState>()) state().downloadSheet = nullptr;
    // Closed by the sheet itself once this returns.
    if (guarded) guarded->deleteLater();
  };
  sheet->startDownload();
}

void EngineMigrationCoordinator::commitLocal(const QString& modelId, bool enableFormatting, bool wasDownloaded) {
  const bool tierWasFast = ModelManager::readSelectedPerformanceTier() == ModelManager::tierFast;
  if (!tierWasFast) ModelManager::shared().setPerformanceTierAndUpdateModel(ModelManager::tierFast);
  // A model that was there all along under the fast tier is already loaded.
  if (!tierWasFast || wasDownloaded) {
    WhisperBridge::setLanguage(ModelManager::whisperLanguageCode(ModelManager::selectedLanguage(), modelId));
    if (DictationApp* app = DictationApp::shared()) app->reinitializeModel();
  }
  RecognitionSettings::setCloudWhisperEnabled(false);
  applyFormatting(enableFormatting);
  engineMigrationCoordinatorLog().info(QStringLiteral("Engine migration: committed to Local (Recommended model %1)").arg(modelId));
  recordAndFinish(false, QStringLiteral("chose_local"));
}

void EngineMigrationCoordinator::applyFormatting(bool enabled) {
  SmartFormattingSettings::setSmartFormattingForAllModes(enabled);
  Telemetry::trackEvent(EventType::smartFormattingToggle,
                        {{"enabled", enabled},
                         {"source", "migration"},
                         {"backend", rawValue(SmartFormattingSettings::backend())}});
}

void EngineMigrationCoordinator::recordAndFinish(bool engineIsCloud, const QString& outcome) {
  RecognitionSettings::setHasChosenEngine(true);
  EngineMigrationState& current = state();
  const bool recommended = engineIsCloud != current.recommendedLocal;
  Telemetry::trackEvent(EventType::settingCloudWhisperToggled, {{"enabled", engineIsCloud},
                                                                {"source", "migration"},
                                                                {"recommended", recommended},
                                                                {"outcome", outcome}});
  DiagnosticsLog::session(QStringLiteral("MIGRATION result=%1 engine=%2 recommended=%3")
                              .arg(outcome, engineName(engineIsCloud), migrationBoolText(recommended)));
  if (KeyboardShortcutWindow* window = current.window) {
    current.window = nullptr;
    window->close();
    // The engine view's own button may be what brought us here.
    window->deleteLater();
  }
}
