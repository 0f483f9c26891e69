/*
 * Passes the settings page's permission questions and requests on to PermissionCoordinator, and
 * shows a speech model's download as a sheet on the dashboard window. Callers reach both classes
 * through shared(), so a double installed in SharedInstances stands in for either. No answer is
 * kept here: each call asks the coordinator again.
 */
#include "ui/settings/settings_services.h"

#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/onboarding/permission_coordinator.h"
#include "ui/setup/model_download_sheet.h"


SettingsDesktop& SettingsDesktop::shared() { return SharedInstances::get<SettingsDesktop>(); }

std::unique_ptr<SettingsDesktop> SettingsDesktop::makeShared() { return std::make_unique<SettingsDesktop>(); }

bool SettingsDesktop::isMicrophoneAuthorized() { return PermissionCoordinator::shared().isMicrophoneAuthorized(); }

void SettingsDesktop::requestMicrophonePermission(std::function<void(bool)> completion) {
  PermissionCoordinator::shared().requestMicrophonePermission(std::move(completion));
}

bool SettingsDesktop::isAccessibilityAuthorized() {
  return PermissionCoordinator::shared().isAccessibilityAuthorized();
}

void SettingsDesktop::requestAccessibilityPermission() {
  PermissionCoordinator::shared().requestAccessibilityPermission();
}

void SettingsDesktop::requestSystemAudioRecording(std::function<void(bool)> completion) {
  PermissionCoordinator::shared().requestSystemAudioRecordingPermission(std::move(completion));
}

bool SettingsDesktop::openSystemAudioRecordingSettings() {
  PermissionCoordinator::shared().openSystemAudioRecordingSettings();
  return true;
}

ModelDownloadPresenter& ModelDownloadPresenter::shared() { return SharedInstances::get<ModelDownloadPresenter>(); }

std::unique_ptr<ModelDownloadPresenter> ModelDownloadPresenter::makeShared() {
  return std::make_unique<ModelDownloadPresenter>();
}

// Asks exists() before shared(), so the controller is fetched only when there already is one.
void ModelDownloadPresenter::present(const QString& modelId, std::function<void()> onCompleted) {
  // The download is a sheet of the dashboard window, while that is on screen.
  QWidget* host = SharedInstances::exists<NewDashboardWindowController>()
                      ? static_cast<QWidget*>(NewDashboardWindowController::shared().window())
                      : nullptr;
  // A hidden dashboard counts as no host. The callback is then dropped uncalled, so whatever the
  // caller tied to the model's arrival does not happen.
  if (!host || !host->isVisible()) {
    Log(QStringLiteral("Settings"))
        .error(QStringLiteral("No window can host the download of %1; the change is not applied").arg(modelId));
    return;
  }
  auto* sheet = new ModelDownloadSheet(modelId, host);
  // Nothing here keeps the sheet: the host is its parent, and closing it deletes it.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // Set before startDownload(), so even a download that finishes at once finds its callback.
  sheet->onCompleted = std::move(onCompleted);
  sheet->startDownload();
}
