#include "ui/settings/settings_services.h"

#include "audio/system_audio_recording_permission.h"
#include "platform/desktop_settings.h"
#include "platform/log.h"
#include "platform/shared_instances.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/setup/model_download_sheet.h"


SettingsDesktop& SettingsDesktop::shared() { return SharedInstances::get<SettingsDesktop>(); }

std::unique_ptr<SettingsDesktop> SettingsDesktop::makeShared() { return std::make_unique<SettingsDesktop>(); }

bool SettingsDesktop::isMicrophoneAuthorized() { return true; }

void SettingsDesktop::requestMicrophonePermission(std::function<void(bool)> completion) {
  if (completion) completion(isMicrophoneAuthorized());
}

void SettingsDesktop::requestSystemAudioRecording(std::function<void(bool)> completion) {
  SystemAudioRecordingPermission::shared().requestIfNeeded(std::move(completion));
}

// There is no desktop-neutral link to a settings panel; GNOME's sound panel
// is the common one, and other desktops get nothing.
bool SettingsDesktop::openSystemAudioRecordingSettings() {
  return DesktopSettings::openPanel(QStringLiteral("sound"));
}

ModelDownloadPresenter& ModelDownloadPresenter::shared() { return SharedInstances::get<ModelDownloadPresenter>(); }

std::unique_ptr<ModelDownloadPresenter> ModelDownloadPresenter::makeShared() {
  return std::make_unique<ModelDownloadPresenter>();
}

void ModelDownloadPresenter::present(const QString& modelId, std::function<void()> onCompleted) {
  // The download is a sheet of the dashboard window, while that is on screen.
  QWidget* host = SharedInstances::exists<NewDashboardWindowController>()
                      ? static_cast<QWidget*>(NewDashboardWindowController::shared().window())
                      : nullptr;
  if (!host || !host->isVisible()) {
    Log(QStringLiteral("Settings"))
        .error(QStringLiteral("No window can host the download of %1; the change is not applied").arg(modelId));
    return;
  }
  auto* sheet = new ModelDownloadSheet(modelId, host);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->onCompleted = std::move(onCompleted);
  sheet->startDownload();
}
