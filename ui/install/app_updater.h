#pragma once

#include "install/update_framework.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class UpdateAlertDriver;

// The application's side of the updater: starts it at launch, sends the
// user's "Check for Updates" to the move screen when this copy cannot be
// updated, and turns the updater's reports into log lines, telemetry and the
// update-check record. Main thread.
class AppUpdater : public QObject, public UpdaterDelegate, public UpdateUserDriverDelegate {
  Q_OBJECT

 public:
  static AppUpdater& shared();
  static std::unique_ptr<AppUpdater> makeShared();
  ~AppUpdater() override;

  // Shows the move screen instead of checking when this copy's place cannot
  // take updates; true when it did. Set by the shell (the move screen sits
  // beside this wrapper); unset, every check goes ahead.
  static void setUpdateCheckDetour(std::function<bool()> detour);

  void checkForUpdates();
  bool canCheckForUpdates() const;
  UpdateFramework* updaterController() const { return updaterController_.get(); }

  // The updater's reports.
  void didFinishLoadingFeed(int itemCount) override;
  void didFindValidUpdate(const UpdateItem& item) override;
  void didNotFindUpdate(const UpdateError& error) override;
  void userDidMakeChoice(UpdateChoice choice, const UpdateItem& item) override;
  void didDownloadUpdate(const UpdateItem& item) override;
  bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) override;
  void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateError>& error) override;
  void didAbortWithError(const UpdateError& error) override;
  // Its windows' questions.
  bool supportsGentleScheduledUpdateReminders() override { return true; }
  bool shouldHandleShowingScheduledUpdate(const UpdateItem& item, bool immediateFocus) override;
  void willHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem& item) override;

  static QString kindRawValue(UpdateCheckKind kind);

 private:
  explicit AppUpdater(UpdateFrameworkSettings settings);

  std::unique_ptr<UpdateAlertDriver> driver_;
  std::unique_ptr<UpdateFramework> updaterController_;
};
