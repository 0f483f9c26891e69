#pragma once

#include "platform/base/notification_center.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class CommandLineActions;
class DictationApp;
class IDEExtensionInstallCoordinator;
class StatusBarController;
class UserSessionManager;

// The spine of the application: starts the process-wide services in one
// fixed order when launching has finished, turns activation links into a
// sign-in request, and shuts the long-running pieces down in a fixed order.
// Main thread only.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  AppDelegate();
  ~AppDelegate() override;

  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  // Another start of the program without links: shows the dashboard;
  // returns false.
  bool applicationShouldHandleReopen();
  // Deep links, each handled by itself in list order.
  void openURLs(const QStringList& urls);

  // What a second start hands over: its links and command-line actions, or
  // nothing for a reopen.
  void handleArguments(const QStringList& arguments);
  // This start's own arguments, once launching has finished: the same,
  // without the reopen.
  void handleLaunchArguments(const QStringList& arguments);

  // Lower-cased URL schemes the bundle declares.
  static QStringList acceptedURLSchemes();
  // Activation tokens are short; a longer one is no token of ours.
  static constexpr qsizetype maxActivationTokenLength = 4096;

  // The tray item's controller; none before launch has finished.
  StatusBarController* statusBarController() const { return statusBarController_.get(); }

  // The tray's window commands: the dashboard and the support reply dot.
  static void connectTrayToWindows(StatusBarController& tray);

  // Creates and starts the dictation controller, once.
  void startDictationApp();

  // Offers the workspace extension to the editors found (the tray item and
  // the Settings tab's button).
  void runIDEExtensionInstallFlow();
  IDEExtensionInstallCoordinator* ideExtensionInstaller() const { return ideExtensionInstaller_.get(); }

 private:
  // A user who has not completed onboarding gets its window.
  void startOnboardingIfNeeded();
  void handleDeepLink(const QString& text, const QStringList& schemes);
  void setCrashReportUserIdentity();
  void handleLinksAndActions(const QStringList& arguments);

  UserSessionManager& sessionManager_;
  std::unique_ptr<StatusBarController> statusBarController_;
  std::unique_ptr<IDEExtensionInstallCoordinator> ideExtensionInstaller_;
  // The only strong reference to the controller.
  std::unique_ptr<DictationApp> dictationApp_;
  std::unique_ptr<CommandLineActions> commandLineActions_;
  ObserverToken authenticationObserver_;
  ObserverToken remoteConfigObserver_;
  ObserverToken showDashboardObserver_;
  ObserverToken logoutObserver_;
};
