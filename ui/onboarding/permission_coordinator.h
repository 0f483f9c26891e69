#pragma once

#include "platform/base/log.h"
#include "platform/desktop/desktop_settings.h"
#include "platform/desktop/permission_probe.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QMessageBox;
class SerialQueue;
class Timer;

// The application's one permission service: the last known microphone and
// accessibility state, re-read once a second while polling runs, with a
// `permissionStateChanged` notice for every flag that changed (the
// microphone's first). Every request for a permission and every link to
// the desktop's settings for one goes through here. Main thread only.
class PermissionCoordinator : public QObject {
  Q_OBJECT

 public:
  static PermissionCoordinator& shared();
  static std::unique_ptr<PermissionCoordinator> makeShared();

  static constexpr std::chrono::milliseconds pollInterval{1000};
  // The desktop settings panels the links open.
  static constexpr DesktopSettings::Panel microphonePanel = DesktopSettings::Panel::sound;
  static constexpr DesktopSettings::Panel accessibilityPanel = DesktopSettings::Panel::accessibility;
  static constexpr DesktopSettings::Panel systemAudioRecordingPanel = DesktopSettings::Panel::sound;

  // Reads both flags from `probe` at once.
  explicit PermissionCoordinator(std::shared_ptr<PermissionProbe> probe = PermissionProbe::system());
  ~PermissionCoordinator() override;

  bool isMicrophoneAuthorized() const { return isMicrophoneAuthorized_; }
  bool isAccessibilityAuthorized() const { return isAccessibilityAuthorized_; }
  // False on an X server without XInput 2.2 or XTest: no setting grants it.
  bool canGrantAccessibility() const { return canGrantAccessibility_; }

  // Starts the once-a-second re-check unless it runs; there is never more
  // than one.
  void startPolling();
  void stopPolling();
  bool isPolling() const { return pollingTimer_ != nullptr; }

  // `completion` gets whether the microphone can be used, on the main
  // queue once the sound server answered (off the main thread, as it may
  // hang): the desktop has no dialog that could grant it, so a missing one
  // sends the user to the sound settings.
  void requestMicrophonePermission(std::function<void(bool)> completion);
  // Always shows the explanation alert; `completion` gets the stored flag
  // once it is answered (a grant arrives later through polling).
  void requestAccessibilityPermission(std::function<void(bool)> completion = {});
  // `completion` gets whether system audio may be recorded, on the main
  // queue.
  void requestSystemAudioRecordingPermission(std::function<void(bool)> completion);

  // Each tells the user, in an alert, when the panel could not be opened
  // and what to do instead.
  void openMicrophoneSettings();
  void openAccessibilitySettings();
  void openSystemAudioRecordingSettings();

  // Opens a desktop settings panel; replaceable so tests start no program.
  std::function<DesktopSettings::Opened(DesktopSettings::Panel)> openPanel;
  // The alert of the last panel that could not be opened, while it is up.
  QMessageBox* settingsFailureAlert() const;
  // The catalogue code of what the user reads then: "settings_failed_sound",
  // "settings_unavailable_accessibility", ...
  static QString settingsFailureReason(DesktopSettings::Panel panel, DesktopSettings::Opened opened);

  static inline const QString accessibilityAlertMessage = QStringLiteral("Accessibility Access Required");
  static QString accessibilityAlertText();
  static inline const QString openSettingsButton = QStringLiteral("Open Settings");
  static inline const QString cancelButton = QStringLiteral("Cancel");
  static inline const QString settingsFailureTitle = QStringLiteral("Couldn't Open Settings");

 private:
  void tick();
  // Stores a reading and announces each changed flag, the microphone first.
  void checkAndNotify(PermissionProbe::Reading reading);
  void showAccessibilityAlert(std::function<void(bool)> completion);
  void open(DesktopSettings::Panel panel);

  bool isMicrophoneAuthorized_ = false;
  bool isAccessibilityAuthorized_ = false;
  bool canGrantAccessibility_ = true;
  Log logger_;
  std::shared_ptr<PermissionProbe> probe_;
  // Ticks read the servers here, so a hanging one never stalls the
  // windows; one read at a time.
  std::shared_ptr<SerialQueue> readQueue_;
  bool readInFlight_ = false;
  std::unique_ptr<Timer> pollingTimer_;
  QPointer<QMessageBox> settingsFailureAlert_;
};
