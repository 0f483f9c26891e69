#pragma once

#include "install/update_framework.h"
#include "install/version_manager.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>


class Timer;

// The running version as alerts and events show it: CFBundleShortVersionString,
// "Unknown" without one.
QString updateDialogsRunningVersion();

// Turns the feed's version check into alerts: an update the user must take,
// one they may take, and "up to date" when asked. Main thread.
class UpdateCoordinator : public QObject {
  Q_OBJECT

 public:
  static constexpr int dailyIntervalSeconds = 86400;

  UpdateCoordinator();
  ~UpdateCoordinator() override;

  // The first check, once per coordinator, without the throttle.
  void runInitialVersionCheckIfNeeded();
  // A check when 24 hours have passed since the last one, or `force`.
  void checkForVersionUpdates(bool force);
  // A throttled check every 24 hours on the Clock; one timer per
  // coordinator, stopped with it.
  void scheduleDailyChecks();

  void showForceUpgradeDialog(const std::optional<RemoteVersionInfo>& remoteVersion);
  void showOptionalUpdateDialog(const std::optional<RemoteVersionInfo>& remoteVersion);
  void showUpToDateDialog();

  void checkForUpdatesNow(VersionManager::Completion completion);
  void openDownloadURL();

  // "Quit App" ends the application through this.
  std::function<void()> terminateApplication = [] { QCoreApplication::quit(); };

  // The alert on screen, if any.
  QMessageBox* currentAlert() const { return alert_; }
  bool didRunInitialVersionCheck() const { return didRunInitialVersionCheck_; }

 private:
  void handleResult(VersionStatus status, const std::optional<RemoteVersionInfo>& info);
  VersionManager::Completion resultHandler();
  // Shows an application-modal alert; `onClose` gets whether the first
  // button was chosen. Escape chooses the last button unless told not to.
  void present(const QString& message, const QString& informative, bool critical, const QStringList& buttons,
               std::function<void(bool firstChosen)> onClose, bool escapeChoosesLast = true);

  VersionManager& versionManager_;
  bool didRunInitialVersionCheck_ = false;
  std::unique_ptr<Timer> dailyTimer_;
  QPointer<QMessageBox> alert_;
};

// The updater's own windows: the offer to install, skip or wait, and its
// answers to a check the user asked for.
class UpdateAlertDriver : public UpdateUserDriver {
 public:
  ~UpdateAlertDriver() override;
  void showUpdateFound(const UpdateItem& item, const QString& runningVersion,
                       std::function<void(UpdateChoice)> reply) override;
  void showUpdateOnWebsite(const UpdateItem& item, const QUrl& website) override;
  void showUpdateNotFound(const QString& runningVersion) override;
  void showUpdaterError(const UpdateError& error) override;
  void showReadyToInstallOnQuit(const UpdateItem& item) override;

  QMessageBox* currentAlert() const { return alert_; }

 private:
  QMessageBox* open(const QString& message, const QString& informative, bool warning);
  QPointer<QMessageBox> alert_;
};
