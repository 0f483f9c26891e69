#include "app/app_delegate.h"

#include "account/crash_report_controller.h"
#include "core/event_type.h"
#include "account/user_session_manager.h"

#include "app/app_state_reporter.h"
#include "app/command_line_actions.h"
#include "platform/desktop_session.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/portal/remote_desktop_keys.h"
#include "app/meeting_sessions.h"
#include "app/meeting_uploads.h"
#include "app/notification_routing.h"
#include "account/account_hooks.h"
#include "messaging/notifications/notification_manager.h"
#include "messaging/notifications/notification_state_store.h"
#include "app/user_banner_wiring.h"
#include "core/diagnostics_log.h"
#include "core/error_message_catalog.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "app/status_bar_controller.h"
#include "audio/audio_interruption_manager.h"
#include "dictation/dictation.h"
#include "dictation/dictation_app.h"
#include "formatting/smart_formatting_model_manager.h"
#include "formatting/smart_formatting_server.h"
#include "formatting/smart_formatting_settings.h"
#include "history/transcript_history_store.h"
#include "keyboard/key_activity_reporter.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/mcp/meet_mcp_controller.h"
#include "meetings/record/meeting_session_controller.h"
#include "meetings/store/meet_snapshot_cache.h"
#include "recognition/model_config_store.h"
#include "recognition/transcription_failure_policy.h"
#include "platform/desktop/application.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/desktop/status_item.h"
#include "onboarding/activation_link_inbox.h"
#include "onboarding/onboarding_model_prefetch.h"
#include "onboarding/onboarding_settings.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/dashboard/onboarding_launcher.h"
#include "install/app_mover.h"
#include "ui/install/app_updater.h"
#include "ui/onboarding/engine_migration_coordinator.h"
#include "ui/onboarding/onboarding_coordinator.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/onboarding/permission_coordinator.h"
#include "ui/overlays/bottom_status_indicator.h"
#include "ui/overlays/indicator_presenter.h"
#include "ui/settings/settings_tab_settings.h"
#include "ui/ide/ide_extension_install_coordinator.h"
#include "ui/install/dmg_screen_coordinator.h"
#include "ui/overlays/continuous_transcription_box.h"
#include "platform/base/shared_instances.h"

#include <QPointer>
#include <QSet>
#include <QUrl>

namespace {

const Log& appDelegateLog() {
  static const Log l(QStringLiteral("main"));
  return l;
}

// Why a deep link's token cannot be one of ours, or none when it can be.
std::optional<QString> activationTokenProblem(const QString& token) {
  if (token.isEmpty()) return QStringLiteral("empty");
  if (token.size() > AppDelegate::maxActivationTokenLength) {
    return QStringLiteral("%1 characters long (at most %2)").arg(token.size()).arg(AppDelegate::maxActivationTokenLength);
  }
  for (const QChar c : token) {
    if (c.category() == QChar::Other_Control) return QStringLiteral("holding control characters");
  }
  return std::nullopt;
}

struct QueryItem {
  QString name;
  std::optional<QString> value;  // none for an item without "="
};

// Query items as written, without resolving the URL against anything.
std::vector<QueryItem> queryItems(const QUrl& url) {
  std::vector<QueryItem> items;
  if (!url.hasQuery()) return items;
  const QString query = url.query(QUrl::FullyEncoded);
  for (const QString& part : query.split('&')) {
    const qsizetype eq = part.indexOf('=');
    if (eq < 0) {
      items.push_back({QUrl::fromPercentEncoding(part.toUtf8()), std::nullopt});
    } else {
      items.push_back({QUrl::fromPercentEncoding(part.left(eq).toUtf8()),
                       QUrl::fromPercentEncoding(part.mid(eq + 1).toUtf8())});
    }
  }
  return items;
}

}  // namespace

AppDelegate::AppDelegate()
    : sessionManager_(UserSessionManager::shared()),
      ideExtensionInstaller_(
          std::make_unique<IDEExtensionInstallCoordinator>(std::make_shared<IDEIntegrationManager>())),
      commandLineActions_(std::make_unique<CommandLineActions>(
          [] { MeetingSessionController::shared().toggleMeeting(QStringLiteral("command_line")); })) {
  // Before any link can arrive: a link waits there for onboarding's window.
  ActivationLinkInbox::shared();
  ideExtensionInstaller_->alertParent = [] { return NewDashboardWindowController::shared().window(); };
  IDEExtensionInstallCoordinator::setCurrent(ideExtensionInstaller_.get());
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::runIDEExtensionInstallFlow() { ideExtensionInstaller_->run(); }

void AppDelegate::setCrashReportUserIdentity() {
  std::optional<QString> email;
  if (sessionManager_.isAuthenticated() && !sessionManager_.userEmail().isEmpty()) email = sessionManager_.userEmail();
  CrashReportController::setUser(sessionManager_.deviceID(), email);
}

void AppDelegate::applicationDidFinishLaunching() {
  OnboardingSettings& settings = OnboardingSettings::shared();

  const bool isFirstStartAfterOnboarding = settings.relaunchPending();
  if (isFirstStartAfterOnboarding) {
    settings.setRelaunchPending(false);
    sessionManager_.trackEvent(EventType::appRelaunchSuccess);
  }

  // Profile answers and the sign-out reach the banner store.
  UserBannerWiring::install();
  sessionManager_.loadUserSession();
  setCrashReportUserIdentity();
  CrashReportController::applyConsent();
  // The meeting switches as the service last sent them, before the tray,
  // onboarding's flow or the dashboard read them.
  MeetConfigStore::shared().loadCache();
  // Imports, deletions and retries reach the upload queue and the meeting
  // session from here on.
  MeetingUploads::connectSeams();
  MeetingSessions::connectSeams();

  sessionManager_.trackEvent(EventType::appLaunch, {{"is_first_launch", !sessionManager_.hasCompletedOnboarding()},
                                                    {"is_authenticated", sessionManager_.isAuthenticated()}});
  PermissionCoordinator& permissions = PermissionCoordinator::shared();
  sessionManager_.trackEvent(EventType::microphonePermissionStatus, {{"granted", permissions.isMicrophoneAuthorized()}});
  sessionManager_.trackEvent(EventType::accessibilityPermissionStatus,
                             {{"granted", permissions.isAccessibilityAuthorized()}});

  statusBarController_ = std::make_unique<StatusBarController>();
  connectTrayToWindows(*statusBarController_);
  statusBarController_->onInstallIDEExtension = [delegate = QPointer<AppDelegate>(this)] {
    if (delegate) delegate->runIDEExtensionInstallFlow();
  };

  // The dashboard, asked to show itself while nobody is signed in, starts
  // onboarding or brings it forward.
  SharedInstances::install<OnboardingLauncher>(std::make_unique<OnboardingCoordinatorLauncher>());
  // The updater starts with its wrapper: a check now and every 24 hours. A
  // check the user asks for from a place that cannot be updated offers the
  // move instead.
  AppUpdater::setUpdateCheckDetour([] { return DMGScreenCoordinator::presentForUpdateCheckIfNeeded(); });
  AppUpdater::shared();
  // A copy that just moved itself reports it; one in a place that cannot be
  // updated offers the move first and starts onboarding once that screen
  // is skipped or switched off.
  AppMover::recoverInterruptedMoves();
  DMGScreenCoordinator::reportMoveAtLaunch();
  const bool moveScreenShown =
      DMGScreenCoordinator::presentAtLaunchIfNeeded([delegate = QPointer<AppDelegate>(this)] {
        if (delegate) delegate->startOnboardingIfNeeded();
      });
  if (!moveScreenShown) startOnboardingIfNeeded();
  // Without a tray (GNOME's default) a start would show nothing at all: a
  // signed-in user's start opens the dashboard, as a reopen does. (Nothing
  // starts the application at login, so every start is the user's.)
  if ((isFirstStartAfterOnboarding || (sessionManager_.hasCompletedOnboarding() && sessionManager_.isAuthenticated())) &&
      !TrayHost::shared().isAvailable()) {
    appDelegateLog().info(QStringLiteral("No tray on this desktop: showing the dashboard"));
    NewDashboardWindowController::shared().show();
  }

  startDictationApp();
  // Settings and onboarding show one formatting switch for all modes: a user
  // who had only live formatting on gets it everywhere.
  if (SmartFormattingSettings::isEnabled() != SmartFormattingSettings::smartFormattingForAllModes()) {
    SmartFormattingSettings::setEnabled(SmartFormattingSettings::smartFormattingForAllModes());
  }
  // Both are inert while the build keeps the on-device model off.
  SmartFormattingModelManager::shared().ensureModelAvailable(QStringLiteral("app_launch"));
  if (SmartFormattingSettings::backend() == SmartFormattingBackend::local) SmartFormattingServer::shared().startIfNeeded();

  // Taking the history store opens the history and starts following it.
  TranscriptHistoryStore::shared();

  // Remote configuration: at once only for a user past onboarding; the
  // hourly refresh in every case.
  RemoteConfig& remoteConfig = RemoteConfig::shared();
  if (sessionManager_.hasCompletedOnboarding()) remoteConfig.refresh();
  remoteConfig.startPeriodicRefresh();

  // The recognition failure policy follows remote configuration.
  TranscriptionFailurePolicy::refreshFromConfig();
  NotificationCenter& defaultCenter = NotificationCenter::defaultCenter();
  remoteConfigObserver_ = ObserverToken(
      defaultCenter, defaultCenter.addObserver(NotificationName::remoteConfigUpdated, NotificationCenter::Delivery::MainQueue,
                                               [](const Notification&) {
                                                 MainQueue::async([] { TranscriptionFailurePolicy::refreshFromConfig(); });
                                               }));

  ErrorMessageCatalog::shared().startAndRefresh();
  ModelConfigStore::shared().refresh();
  ModelConfigDiagnostics::startObserving();
  ModelConfigDiagnostics::emit(QStringLiteral("launch"));
  OnboardingModelPrefetch::runPendingAttemptIfNeeded();

  Application::shared().setActivationPolicy(SettingsTabSettings::hideFromDock()
                                                ? Application::ActivationPolicy::accessory
                                                : Application::ActivationPolicy::regular);
  // The engagement notices: their schedule, and the milestone check after
  // every recorded dictation.
  NotificationManager::shared().configure();
  AccountHooks::shared().dictationRecorded = [](const QDateTime& now) {
    NotificationManager::shared().checkMilestonesIfNeeded(now);
  };

  NotificationCenter& center = NotificationCenter::defaultCenter();
  QPointer<AppDelegate> self(this);
  authenticationObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::authenticationStateChanged, NotificationCenter::Delivery::PostingThread,
                                 [self](const Notification&) {
                                   if (self) self->setCrashReportUserIdentity();
                                 }));
  showDashboardObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::showDashboardRequested, NotificationCenter::Delivery::MainQueue,
                                 [](const Notification&) { NewDashboardWindowController::shared().show(); }));
  // A click on a meeting notice opens the dashboard at its item.
  NotificationRouting::install();
  // The window is made on first use and gone once closed; a logout then has
  // nothing to close.
  logoutObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::userDidLogout, NotificationCenter::Delivery::MainQueue,
                                 [](const Notification&) {
                                   if (SharedInstances::exists<NewDashboardWindowController>()) {
                                     if (QWidget* window = NewDashboardWindowController::shared().window()) {
                                       window->close();
                                     }
                                   }
                                   // Signed out: onboarding starts over.
                                   MainQueue::async([] { OnboardingCoordinatorV2::startNew(false); });
                                 }));

  sessionManager_.collectAndCacheDeviceInfo();
  AppStateReporter::shared().start();

  MainQueue::async([] { KeyActivityReporter::shared().start(); });
  // The support chat picks up the signed-in user's live window or checks.
  MainQueue::async([] { SupportChatController::shared().resume(); });
  MainQueue::async([] {
    MeetConfigStore::shared().start();
    MeetingSessions::showIndicator();
    MeetSnapshotCache::start();
    if (MeetSnapshotCache::mayTouchDatabase()) MeetingSessions::startJanitor();
    // Interrupted recordings first, then the queue takes back the rest.
    MeetingSessions::recoverAtLaunch();
    MeetingUploads::startAtLaunch();
    MeetingSessions::startSuggestions();

    MeetMCPController::shared().start();
  });

  appDelegateLog().notice(QString::fromUtf8("🚀 Application finished launching"));
}

void AppDelegate::applicationWillTerminate() {
  appDelegateLog().notice(QString::fromUtf8("🔄 Application will terminate"));
  // First: a running recording is parked while everything it needs is there.
  MeetingSessions::handleAppTermination();
  // Then: a dictation still transcribing would otherwise keep the output
  // muted or the players paused past our exit.
  AudioInterruptionManager::shared().releaseAll();
  // Before the services its tool calls read go away.
  MeetMCPController::shared().shutdown();
  if (dictationApp_) dictationApp_->shutdown();
  SmartFormattingServer::shared().terminate();
  appDelegateLog().notice(QString::fromUtf8("✅ Application termination cleanup complete"));
}

void AppDelegate::startOnboardingIfNeeded() {
  if (sessionManager_.hasCompletedOnboarding()) return EngineMigrationCoordinator::runIfNeeded();
  MainQueue::async([] { OnboardingCoordinatorV2::startNew(false); });
}

void AppDelegate::startDictationApp() {
  if (dictationApp_) return;
  appDelegateLog().notice(QStringLiteral("Starting dictation app..."));
  DictationApp::Dependencies dependencies;
  dependencies.isMicrophoneAuthorized = [] { return PermissionCoordinator::shared().isMicrophoneAuthorized(); };
  dependencies.isAccessibilityAuthorized = [] { return PermissionCoordinator::shared().isAccessibilityAuthorized(); };
  dependencies.startPermissionPolling = [] { PermissionCoordinator::shared().startPolling(); };
  dependencies.stopPermissionPolling = [] { PermissionCoordinator::shared().stopPolling(); };
  dependencies.requestAccessibilityPermission = [] { PermissionCoordinator::shared().requestAccessibilityPermission(); };
  dictationApp_ = std::make_unique<DictationApp>(std::move(dependencies));
  // The status capsule shows what the controller's jobs are doing; the
  // draft panel shows a continuous dictation's text.
  dictationApp_->facade().setIndicator(std::make_shared<IndicatorPresenter>(BottomStatusIndicator::shared()));
  dictationApp_->facade().setContinuousPanel(std::make_shared<ContinuousTranscriptionBox>());
  // The meeting hotkey, and the call application a dictation names.
  dictationApp_->facade().setMeetingToggle(
      [] { MeetingSessionController::shared().toggleMeeting(QStringLiteral("meeting_hotkey")); });
  dictationApp_->facade().setMeetingAppProvider(&MeetingSessions::currentMeetingAppName);
  commandLineActions_->attach(&dictationApp_->facade());
  // XInput 2 hears keys only while an XWayland window has the focus.
  if (DesktopSession::detect().isWayland()) {
    GlobalShortcutsPortal& portal = GlobalShortcutsPortal::shared();
    PortalShortcutActions::connect(portal, *commandLineActions_);
    portal.start(PortalShortcutActions::shortcuts());
  }
  // KDE Plasma and GNOME type into native windows only through the portal's
  // keyboard session; the desktop asks the user at the first start.
  const DesktopSession session = DesktopSession::detect();
  if (session.compositor == DesktopSession::Compositor::kde || session.compositor == DesktopSession::Compositor::gnome) {
    RemoteDesktopSession::shared().start();
  }
  if (statusBarController_) {
    dictationApp_->facade().setStatusItem(statusBarController_->nsStatusItem());
    statusBarController_->services().pasteLatestTranscript =
        [](QString source, std::function<void(StatusBarController::PasteLatestTranscriptOutcome)> completion) {
          Dictation* dictation = Dictation::shared();
          if (!dictation) return;
          dictation->pasteLatestTranscript(std::move(source), [completion](PasteLatestTranscriptOutcome outcome) {
            if (!completion) return;
            using Tray = StatusBarController::PasteLatestTranscriptOutcome;
            switch (outcome) {
              case PasteLatestTranscriptOutcome::inserted: return completion(Tray::inserted);
              case PasteLatestTranscriptOutcome::noTranscripts: return completion(Tray::noTranscripts);
              case PasteLatestTranscriptOutcome::leftOnClipboard: return completion(Tray::leftOnClipboard);
              case PasteLatestTranscriptOutcome::failed: return completion(Tray::failed);
            }
          });
        };
  }
  dictationApp_->start();
}

void AppDelegate::connectTrayToWindows(StatusBarController& tray) {
  StatusBarController::Services& services = tray.services();
  services.showDashboard = [] { NewDashboardWindowController::shared().show(); };
  services.checkForUpdates = [] { AppUpdater::shared().checkForUpdates(); };
  services.hasUnreadSupportReply = [] { return SupportChatController::shared().hasUnread(); };
  services.isAccessibilityAuthorized = [] { return PermissionCoordinator::shared().isAccessibilityAuthorized(); };
  services.requestAccessibilityPermission = [] { PermissionCoordinator::shared().requestAccessibilityPermission(); };
  services.isMeetingActive = [] { return MeetingSessionController::isMeetingActive(); };
  services.toggleMeeting = [](QString source) { MeetingSessionController::shared().toggleMeeting(source); };
  // The debug submenu's notification items.
  services.runDailyEvaluation = [](QDateTime now) { NotificationManager::shared().runDailyEvaluation(now); };
  services.runWeeklyEvaluation = [](QDateTime now) { NotificationManager::shared().runWeeklyEvaluation(now); };
  services.clearLastNotificationDay = [] { NotificationStateStore::shared().setLastNotificationDateKeyed(std::nullopt); };
  services.clearLastWeeklyKey = [] { NotificationStateStore::shared().setLastWeeklyKeySent(std::nullopt); };
  services.clearHighestMilestoneNotified = [] { NotificationStateStore::shared().setHighestMilestoneNotified(0); };
}

bool AppDelegate::applicationShouldHandleReopen() {
  // Also while the dashboard is visible: it comes forward on Home again.
  NewDashboardWindowController::shared().show();
  PermissionCoordinator& permissions = PermissionCoordinator::shared();
  if (!permissions.isAccessibilityAuthorized()) permissions.requestAccessibilityPermission();
  return false;
}

void AppDelegate::handleArguments(const QStringList& arguments) {
  if (arguments.isEmpty()) {
    applicationShouldHandleReopen();
    return;
  }
  handleLinksAndActions(arguments);
}

void AppDelegate::handleLaunchArguments(const QStringList& arguments) {
  if (!arguments.isEmpty()) handleLinksAndActions(arguments);
}

void AppDelegate::handleLinksAndActions(const QStringList& arguments) {
  const QStringList schemes = acceptedURLSchemes();
  const CommandLine commandLine = CommandLine::parse(arguments, schemes);
  if (commandLine.problem) {
    // The start that sent them checks them first: this is no start of ours.
    appDelegateLog().error(QStringLiteral("Refused handed-over arguments: %1").arg(*commandLine.problem));
    return;
  }
  for (const QString& link : commandLine.links) handleDeepLink(link, schemes);
  if (!commandLine.actions.empty()) commandLineActions_->perform(commandLine.actions);
}

QStringList AppDelegate::acceptedURLSchemes() {
  QSet<QString> schemes;
  for (const QString& scheme : Bundle::main().urlSchemes()) schemes.insert(scheme.toLower());
  QStringList out(schemes.begin(), schemes.end());
  out.sort();
  return out;
}

void AppDelegate::openURLs(const QStringList& urls) {
  const QStringList schemes = acceptedURLSchemes();
  for (const QString& text : urls) handleDeepLink(text, schemes);
}

void AppDelegate::handleDeepLink(const QString& text, const QStringList& schemes) {
  const QUrl url(text);
  // Scheme and host only: the query can carry a sign-in token.
  appDelegateLog().debug(QStringLiteral("Received deep link: %1://%2").arg(url.scheme(), url.host()));

  if (url.scheme().isEmpty() || !schemes.contains(url.scheme().toLower())) return;
  if (url.host().isEmpty() || url.host().toLower() != QLatin1String("activate")) return;

  std::optional<QString> token;
  for (const QueryItem& item : queryItems(url)) {
    if (item.name == QLatin1String("token")) {
      token = item.value;
      break;
    }
  }
  if (token) {
    if (const std::optional<QString> problem = activationTokenProblem(*token)) {
      appDelegateLog().error(QStringLiteral("Refused the activation link's token: %1").arg(*problem));
      token.reset();
    }
  }
  if (!token) {
    sessionManager_.trackEvent(EventType::deepLinkReceived,
                               {{"action", "activate"}, {"status", "error"}, {"error_type", "missing_token"}});
    return;
  }

  appDelegateLog().debug(QStringLiteral("Extracted activation token from deep link"));
  sessionManager_.trackEvent(EventType::deepLinkReceived, {{"action", "activate"}, {"status", "success"}});
  NotificationCenter::defaultCenter().post(NotificationName::accountActivationRequested, nullptr,
                                           {{QStringLiteral("token"), *token}});
  MainQueue::async([] { Application::shared().activate(); });
}
