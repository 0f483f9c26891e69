#pragma once

#include "core/onboarding_flow_config.h"
#include "recognition/model_manager.h"
#include "recognition/s3_file_downloader.h"
#include "ui/dashboard/onboarding_launcher.h"
#include "ui/onboarding/setup_view_state.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DownloadProgressFooter;
class KeyboardShortcutWindow;
class OnboardingHostingScreen;
class OnboardingScreen;
class Timer;
class UserSessionManager;

// Owns the onboarding window and walks the user through the resolved flow one
// screen at a time; ends either with the relaunch (first-time flow) or at the
// dashboard. At most one is current (`shared()`); a new one replaces it.
// Every closure handed to a screen, view, timer or download holds the
// coordinator weakly. Main thread only.
class OnboardingCoordinatorV2 : public QObject, public std::enable_shared_from_this<OnboardingCoordinatorV2> {
  Q_OBJECT

 public:
  // Makes a coordinator and makes it the current one.
  static std::shared_ptr<OnboardingCoordinatorV2> create();
  // Makes a coordinator and starts it; the task holds it until start ends.
  static QCoro::Task<> startNew(bool forceFirstTimeFlow = false);
  // The current coordinator, if any.
  static std::shared_ptr<OnboardingCoordinatorV2> shared();

  ~OnboardingCoordinatorV2() override;

  // Loads the flow (waiting for the remote configuration and the model
  // catalogue only when nothing of them is cached), resolves it and opens
  // the window on the first screen, or goes straight to the dashboard when
  // nothing is left to show. Sign-in links are applied from then on, those
  // that arrived earlier first. The coordinator lives until the task ends.
  QCoro::Task<> start(bool forceFirstTimeFlow = false);

  void focusWindow();

  void showScreen(int index, bool isBackNavigation);
  void nextScreen();
  void previousScreen();

  // Signs in with a link's token; links reach it through the
  // ActivationLinkInbox once the flow is on screen.
  void handleActivation(QString token);
  void finishAndShowDashboard();
  void finish();

  // The in-onboarding model download.
  void startDownloadForLanguage(const QString& language);
  void handleRetryDownload();
  // "Use Default Settings": the cloud engine with a session, else the
  // catalogue's fallback model when its file is on this computer; false
  // when neither works (the download screen stays, with its retry).
  bool handleFallbackModelSelected();

  // How the application restarts: the program run once this process has
  // exited, and what ends or hides the application. Tests point them
  // elsewhere.
  struct RelaunchHooks {
    QString program;
    QStringList arguments;
    std::function<void()> terminate;
    std::function<void()> hide;
  };
  RelaunchHooks& relaunchHooks() { return relaunchHooks_; }

  // State, for the window's owner and for tests.
  KeyboardShortcutWindow* window() const;
  OnboardingScreen* currentScreen() const;
  const QList<OnboardingFlowConfig::ScreenEntry>& resolvedScreens() const { return resolvedScreens_; }
  bool isFirstTimeFlow() const { return isFirstTimeFlow_; }
  int currentScreenIndex() const { return currentScreenIndex_; }
  const std::vector<int>& navigationHistory() const { return navigationHistory_; }
  bool isDownloadInProgress() const { return isDownloadInProgress_; }
  const std::optional<QString>& downloadedModelId() const { return downloadedModelId_; }
  const std::optional<QString>& failedModelId() const { return failedModelId_; }
  bool didFinish() const { return didFinish_; }
  SetupViewState& setupViewState() { return setupViewState_; }
  DownloadProgressFooter* downloadFooter() const;

 private:
  OnboardingCoordinatorV2();

  static QCoro::Task<> runStart(std::shared_ptr<OnboardingCoordinatorV2> self, bool forceFirstTimeFlow);
  static QCoro::Task<bool> refreshRemoteConfigIfNeeded(bool cached);
  static QCoro::Task<bool> refreshModelCatalogueIfNeeded(bool cached);
  static QCoro::Task<> runActivation(std::shared_ptr<OnboardingCoordinatorV2> self, QString token);

  void receiveActivationLinks();
  void buildWindow();
  OnboardingHostingScreen* makeScreen(const QString& id);
  OnboardingHostingScreen* makeWelcomeScreen();
  OnboardingHostingScreen* makeAboutScreen();
  OnboardingHostingScreen* makeEngineSelectionScreen();
  OnboardingHostingScreen* makeSetupScreen();
  void configureScreenCallbacks(OnboardingScreen& screen, const OnboardingFlowConfig::ScreenEntry& entry);
  void completeUserInfo();
  void handleEngineChosen(bool isCloud, bool formattingOn);
  void handleOnboardingWindowWillClose();
  void removeCurrentScreen();
  void closeAndDropWindow();
  void relaunchApp();
  void after(std::chrono::milliseconds delay, std::function<void()> fn);

  void handleDownloadCompleted(const QString& modelId);
  void handleDownloadFailed(const S3FileDownloader::Error& error, const QString& modelId);
  ModelManager::DownloadCallbacks downloadCallbacks();
  static bool isModelReady();
  QString currentScreenIdOr(const QString& fallback) const;

  QPointer<KeyboardShortcutWindow> window_;
  UserSessionManager& sessionManager_;
  OnboardingFlowConfig flowConfig_;
  QList<OnboardingFlowConfig::ScreenEntry> resolvedScreens_;
  bool isFirstTimeFlow_ = true;
  int currentScreenIndex_ = 0;
  std::vector<int> navigationHistory_;
  // Owned by the container while shown.
  QPointer<OnboardingHostingScreen> currentScreen_;
  QPointer<DownloadProgressFooter> downloadFooter_;
  QPointer<QWidget> containerView_;
  bool isDownloadInProgress_ = false;
  std::optional<QString> downloadedModelId_;
  std::optional<QString> failedModelId_;
  double currentDownloadProgress_ = 0;
  bool didAdvanceFromSetup_ = false;
  bool didFinish_ = false;
  SetupViewState setupViewState_;

  RelaunchHooks relaunchHooks_;
  std::vector<std::unique_ptr<Timer>> pendingCalls_;
  class CloseWatcher;
};

// What the dashboard asks of onboarding, answered by the current coordinator.
class OnboardingCoordinatorLauncher : public OnboardingLauncher {
 public:
  bool isInProgress() const override;
  void focusWindow() override;
  void start(bool forceFirstTimeFlow) override;
};
