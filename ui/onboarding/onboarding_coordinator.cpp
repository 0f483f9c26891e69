/*
 * Runs the onboarding flow from loading its configuration to the dashboard or a relaunch. One
 * coordinator at a time sits in a shared slot; runStart() waits for the remote settings, resolves
 * the list of screens and builds the window, then showScreen() swaps screens inside it. Screen
 * callbacks, sign-in links and model download events come back through weak pointers and move the
 * flow with nextScreen(), previousScreen() or a direct jump. Both endings set didFinish_, stop
 * receiving links, drop the window and empty the slot. Download state lives in the coordinator, so
 * it survives changes of screen.
 */
#include "ui/onboarding/onboarding_coordinator.h"

#include "account/user_session_manager.h"
#include "core/error_message_catalog.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "core/telemetry.h"
#include "dictation/dictation_app.h"
#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_store.h"
#include "onboarding/activation_link_inbox.h"
#include "onboarding/onboarding_config_loader.h"
#include "onboarding/onboarding_flow_resolver.h"
#include "onboarding/onboarding_model_prefetch.h"
#include "onboarding/onboarding_settings.h"
#include "platform/desktop/application.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/process/relaunch.h"
#include "platform/base/shared_instances.h"
#include "recognition/model_config_store.h"
#include "recognition/recognition_settings.h"
#include "recognition/whisper_bridge.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/onboarding/download_progress_footer.h"
#include "ui/onboarding/onboarding_about_view.h"
#include "ui/onboarding/onboarding_customize_view.h"
#include "ui/onboarding/onboarding_engine_view.h"
#include "ui/onboarding/onboarding_meetings_view.h"
#include "ui/onboarding/onboarding_referral_source_view.h"
#include "ui/onboarding/onboarding_practice_views.h"
#include "ui/onboarding/onboarding_screen.h"
#include "ui/onboarding/onboarding_setup_view.h"
#include "ui/onboarding/onboarding_welcome_view.h"
#include "ui/onboarding/permission_coordinator.h"
#include "formatting/smart_formatting_settings.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

namespace {

const Log& onboardingCoordinatorLog() {
  static const Log l(QStringLiteral("OnboardingCoordinator"));
  return l;
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

using ScreenID = OnboardingFlowConfig::ScreenID;

// The current coordinator, kept with the other services so tests start
// without one.
struct CurrentOnboardingCoordinator {
  std::shared_ptr<OnboardingCoordinatorV2> coordinator;
};

CurrentOnboardingCoordinator& current() { return SharedInstances::get<CurrentOnboardingCoordinator>(); }

// Empties the slot only if it still holds the given coordinator, so an older one that ends late
// can't remove its replacement. The reset may release the last reference, which is why the callers
// hold one of their own.
void clearCurrent(const OnboardingCoordinatorV2* coordinator) {
  if (!SharedInstances::exists<CurrentOnboardingCoordinator>()) return;
  CurrentOnboardingCoordinator& slot = current();
  if (slot.coordinator.get() == coordinator) slot.coordinator.reset();
}

}  // namespace

// Tells the coordinator that the user closes the window.
class OnboardingCoordinatorV2::CloseWatcher : public QObject {
 public:
  // Holds the coordinator weakly: the watcher belongs to the window, and a strong reference would
  // let the window keep its coordinator alive.
  CloseWatcher(std::weak_ptr<OnboardingCoordinatorV2> coordinator, QObject* parent)
      : QObject(parent), coordinator_(std::move(coordinator)) {}

 protected:
  // Only observes. The base result is passed on, so the close goes ahead. Closes made by the
  // coordinator itself pass through here as well and are told apart by didFinish_.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      if (auto coordinator = coordinator_.lock()) coordinator->handleOnboardingWindowWillClose();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::weak_ptr<OnboardingCoordinatorV2> coordinator_;
};

std::shared_ptr<OnboardingCoordinatorV2> OnboardingCoordinatorV2::create() {
  // The object must be owned by a shared_ptr from the start, since its methods call
  // shared_from_this() and weak_from_this(). Nothing is loaded or shown until start() is called.
  std::shared_ptr<OnboardingCoordinatorV2> coordinator(new OnboardingCoordinatorV2());
  // Links that arrive from now on wait for this one's flow, not the
  // previous one's screens.
  ActivationLinkInbox::shared().clearReceiver();
  // The previous one goes once nothing else holds it.
  current().coordinator = coordinator;
  return coordinator;
}

QCoro::Task<> OnboardingCoordinatorV2::startNew(bool forceFirstTimeFlow) {
  const std::shared_ptr<OnboardingCoordinatorV2> coordinator = create();
  co_await coordinator->start(forceFirstTimeFlow);
}

// True from create() until one of the two endings empties the slot, so also while the
// configuration loads and after the user has closed the window without finishing.
bool OnboardingCoordinatorLauncher::isInProgress() const { return OnboardingCoordinatorV2::shared() != nullptr; }

void OnboardingCoordinatorLauncher::focusWindow() {
  if (auto coordinator = OnboardingCoordinatorV2::shared()) coordinator->focusWindow();
}

// The returned task is dropped on purpose: the coroutine starts running at the call and holds its
// own reference to the coordinator.
void OnboardingCoordinatorLauncher::start(bool forceFirstTimeFlow) { OnboardingCoordinatorV2::startNew(forceFirstTimeFlow); }

std::shared_ptr<OnboardingCoordinatorV2> OnboardingCoordinatorV2::shared() {
  // Asking first whether the slot exists lets this be called at any time; without a slot there is
  // simply no coordinator.
  if (!SharedInstances::exists<CurrentOnboardingCoordinator>()) return nullptr;
  return current().coordinator;
}

OnboardingCoordinatorV2::OnboardingCoordinatorV2()
    : sessionManager_(UserSessionManager::shared()), flowConfig_(OnboardingFlowConfig::defaultConfig()) {
  // The container has no parent until buildWindow() puts it in a window. If the flow ends before
  // that, the destructor has to delete it.
  auto* container = new QWidget();
  container->setObjectName(QStringLiteral("onboardingContainer"));
  auto* layout = new QVBoxLayout(container);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  downloadFooter_ = new DownloadProgressFooter(container);
  layout->addWidget(downloadFooter_);
  containerView_ = container;
  relaunchHooks_.program = Relaunch::currentExecutable();
  // Ends the process through the event loop. relaunchApp() calls it once the new process has been
  // arranged.
  relaunchHooks_.terminate = [] { QCoreApplication::quit(); };
  // Used when the relaunch fails: the application goes on running, with its visible top-level
  // windows closed.
  relaunchHooks_.hide = [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->isVisible()) widget->close();
    }
  };
}

OnboardingCoordinatorV2::~OnboardingCoordinatorV2() {
  // Names itself, so a receiver set by a newer coordinator is left in place. The exists() check
  // avoids reaching for an inbox that isn't there, for instance at shutdown.
  if (SharedInstances::exists<ActivationLinkInbox>()) ActivationLinkInbox::shared().clearReceiver(this);
  // The window may be in the middle of delivering an event to one of its
  // screens, whose callback let go of the last reference.
  if (window_) {
    window_->hide();
    window_->deleteLater();
  } else if (containerView_) {
    // Reached when no window holds the container; a window would delete it as its child.
    containerView_->deleteLater();
  }
}

KeyboardShortcutWindow* OnboardingCoordinatorV2::window() const { return window_.data(); }

OnboardingScreen* OnboardingCoordinatorV2::currentScreen() const { return currentScreen_.data(); }

DownloadProgressFooter* OnboardingCoordinatorV2::downloadFooter() const { return downloadFooter_.data(); }

QString OnboardingCoordinatorV2::currentScreenIdOr(const QString& fallback) const {
  // There is no current screen before the first one is shown and for a moment during a swap, hence
  // the fallback.
  return currentScreen_ ? currentScreen_->screenId() : fallback;
}

// Runs fn once after the delay, provided the coordinator is still alive when the queued call
// arrives. The lock taken there lasts as long as fn runs, so fn may end the flow without
// destroying the coordinator under itself.
void OnboardingCoordinatorV2::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::weak_ptr<OnboardingCoordinatorV2> weak = weak_from_this();
  // The work is queued rather than run inside the timer's tick: it may end
  // the coordinator, and with it this timer.
  pendingCalls_.push_back(Clock::shared().after(delay, [weak, fn = std::move(fn)] {
    QMetaObject::invokeMethod(
        qApp,
        [weak, fn] {
          if (auto self = weak.lock()) fn();
        },
        Qt::QueuedConnection);
  }));
}

// --- start -----------------------------------------------------------------

QCoro::Task<> OnboardingCoordinatorV2::start(bool forceFirstTimeFlow) {
  // The coroutine gets a strong reference as a parameter, which lives in its frame and so keeps
  // the coordinator alive across every wait.
  return runStart(shared_from_this(), forceFirstTimeFlow);
}

QCoro::Task<bool> OnboardingCoordinatorV2::refreshRemoteConfigIfNeeded(bool cached) {
  // With a cached payload the flow doesn't wait for the network. The false means that nothing was
  // fetched here, not that something failed.
  if (cached) co_return false;
  co_return co_await RemoteConfig::shared().awaitRefresh();
}

QCoro::Task<bool> OnboardingCoordinatorV2::refreshModelCatalogueIfNeeded(bool cached) {
  if (cached) co_return false;
  co_return co_await ModelConfigStore::shared().awaitRefresh();
}

// Works through `self` instead of `this`, as the coordinator may lose its place in the slot during
// a wait. The order is: load, check that it is still the current one, resolve the screens, build
// the window, accept links.
QCoro::Task<> OnboardingCoordinatorV2::runStart(std::shared_ptr<OnboardingCoordinatorV2> self, bool forceFirstTimeFlow) {
  const bool cached = RemoteConfig::shared().hasCachedPayload();
  const bool catalogueCached = ModelConfigStore::shared().hasCachedPayload();
  // Both start at once (tasks run eagerly); then both are awaited.
  QCoro::Task<bool> remote = refreshRemoteConfigIfNeeded(cached);
  QCoro::Task<bool> catalogue = refreshModelCatalogueIfNeeded(catalogueCached);
  // The result goes to the log line below and decides nothing. The catalogue's result isn't kept;
  // the wait just makes sure that its refresh has ended before any screen is built.
  const bool freshFetch = co_await std::move(remote);
  co_await std::move(catalogue);
  // Replaced (a sign-out started a new one) or torn down while loading:
  // the services this one was made with may be gone.
  if (shared() != self) co_return;

  // No wait follows from here on, so the check above holds until the end of the function.
  self->flowConfig_ = OnboardingConfigLoader::shared().loadConfig();
  // This flag shapes the list of screens and also the ending: a first-time flow ends in finish()
  // with a relaunch, another one goes straight to the dashboard.
  self->isFirstTimeFlow_ = forceFirstTimeFlow || !self->sessionManager_.hasCompletedOnboarding();
  // The meetings screen follows the switch the service last sent, not the
  // built-in default: the launch's meetings task may not have run yet.
  MeetConfigStore::shared().loadCache();
  PermissionCoordinator& permissions = PermissionCoordinator::shared();
  // A snapshot of the permissions and the meetings switch. The list of screens is resolved once
  // from it and isn't worked out again if a permission is granted during the flow.
  const OnboardingUserState state =
      OnboardingUserState::current(permissions.isMicrophoneAuthorized(), permissions.isAccessibilityAuthorized(),
                                   MeetConfig::isFeatureEnabled());
  self->resolvedScreens_ = OnboardingFlowResolver::resolve(self->flowConfig_.screens, self->isFirstTimeFlow_, state);

  QStringList ids;
  for (const auto& entry : self->resolvedScreens_) ids << entry.id;
  onboardingCoordinatorLog().info(QStringLiteral("Starting onboarding flow (firstTime=%1, cached=%2, freshFetch=%3, screens=%4) [%5]")
                 .arg(boolText(self->isFirstTimeFlow_), boolText(cached), boolText(freshFetch))
                 .arg(self->resolvedScreens_.size())
                 .arg(ids.join(QString::fromUtf8(" → "))));

  // An empty list is a normal outcome. No window has been built at this point, and
  // finishAndShowDashboard() copes with that.
  if (self->resolvedScreens_.isEmpty()) {
    onboardingCoordinatorLog().info(QString::fromUtf8("All prerequisites met — skipping onboarding"));
    self->finishAndShowDashboard();
    co_return;
  }

  // The window has to exist before showScreen(), which checks its size, and the first screen is in
  // place before show(), so the window doesn't open empty.
  self->buildWindow();
  self->showScreen(0, false);
  self->window_->show();
  self->window_->raise();
  self->window_->activateWindow();
  Application::shared().activate();
  Telemetry::trackEvent(EventType::onboardingViewLoaded);
  // Only now is there a flow for a sign-in link to move through; links that
  // came earlier have waited for it.
  self->receiveActivationLinks();
}

void OnboardingCoordinatorV2::receiveActivationLinks() {
  std::weak_ptr<OnboardingCoordinatorV2> weak = weak_from_this();
  // The inbox gets a weak reference, so waiting for links doesn't keep the coordinator alive.
  // Passing `this` lets clearReceiver(this) recognise whose receiver it is.
  ActivationLinkInbox::shared().setReceiver(this, [weak](QString token) {
    if (auto self = weak.lock()) self->handleActivation(std::move(token));
  });
}

void OnboardingCoordinatorV2::buildWindow() {
  auto* window = new KeyboardShortcutWindow();
  window->setObjectName(QStringLiteral("onboardingWindow"));
  // With the customise hint the window gets just the buttons listed: close and minimise, and no
  // maximise, which suits the fixed size.
  window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint);
  window->setWindowTitle(QString());
  window->setFixedSize(KeyboardShortcutWindow::standardSize);
  // Closing hides the window without deleting it, so focusWindow() can bring an abandoned flow
  // back. Deletion is left to closeAndDropWindow() and the destructor.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    // Centres on the area left free by panels. With a centre at x = 960, a window 800 wide would
    // start at 960 - 400 = 560.
    window->move(available.center() - QPoint(window->width() / 2, window->height() / 2));
  }
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Adding the container to the layout makes it a child of the window, which from then on owns it
  // together with the footer and the screens.
  layout->addWidget(containerView_);
  auto* footer = downloadFooter_.data();
  footer->hide();
  std::weak_ptr<OnboardingCoordinatorV2> weak = weak_from_this();
  footer->onRetrySelected = [weak] {
    if (auto self = weak.lock()) self->handleRetryDownload();
  };
  footer->onFallbackSelected = [weak] {
    if (auto self = weak.lock()) self->handleFallbackModelSelected();
  };
  // As a child of the window the watcher lives exactly as long as what it watches.
  window->installEventFilter(new CloseWatcher(weak, window));
  window_ = window;
}

void OnboardingCoordinatorV2::focusWindow() {
  // While the configuration is still loading there is no window, and this just brings the
  // application forward.
  if (window_) {
    window_->show();
    window_->raise();
    window_->activateWindow();
  }
  Application::shared().activate();
}

// --- navigation ------------------------------------------------------------

void OnboardingCoordinatorV2::removeCurrentScreen() {
  if (!currentScreen_) return;
  // willDisappear() runs code of the screen, which may lead back here or delete the screen.
  // currentScreen_ is cleared first so that a nested call returns at once, and the QPointer shows
  // whether the screen is still there afterwards.
  QPointer<OnboardingHostingScreen> outgoing = currentScreen_;
  currentScreen_ = nullptr;
  outgoing->willDisappear();
  if (!outgoing) return;
  outgoing->hide();
  if (containerView_) containerView_->layout()->removeWidget(outgoing);
  // Its own button may be what brought us here.
  outgoing->deleteLater();
}

void OnboardingCoordinatorV2::showScreen(int index, bool isBackNavigation) {
  // A bad index is refused before anything changes, so the current screen stays up.
  if (index < 0 || index >= resolvedScreens_.size()) {
    onboardingCoordinatorLog().error(QStringLiteral("Invalid screen index: %1").arg(index));
    return;
  }
  QString previousScreenId = QStringLiteral("none");
  if (currentScreen_) {
    // The id is read before the removal, because currentScreen_ is null afterwards.
    previousScreenId = currentScreen_->screenId();
    removeCurrentScreen();
  }
  // The history holds the indexes actually left, not simply index - 1. Going from 1 straight to 3
  // stores 1, so Back returns to 1 and not to the skipped 2. Back moves and a repeat of the same
  // index store nothing.
  if (!isBackNavigation && currentScreenIndex_ != index) navigationHistory_.push_back(currentScreenIndex_);
  currentScreenIndex_ = index;
  const OnboardingFlowConfig::ScreenEntry entry = resolvedScreens_.at(index);

  Telemetry::trackEvent(EventType::onboardingScreenViewed, {{"screen_id", entry.id},
                                                            {"screen_index", index},
                                                            {"is_back_navigation", isBackNavigation},
                                                            {"previous_screen", previousScreenId}});

  // The screen becomes current and gets its callbacks before willAppear() at the end, because the
  // appearing hook can already set a completion or a download going.
  OnboardingHostingScreen* screen = makeScreen(entry.id);
  currentScreen_ = screen;
  configureScreenCallbacks(*screen, entry);

  if (containerView_) {
    auto* layout = static_cast<QVBoxLayout*>(containerView_->layout());
    // Position 0 keeps the screen above the download footer, and the stretch of 1 gives it the
    // height the footer leaves free.
    layout->insertWidget(0, screen, 1);
    screen->show();
  }
  if (window_ && window_->size() != KeyboardShortcutWindow::standardSize) {
    // Goes back to the standard size around the same centre, so a window the user has moved stays
    // where it is.
    const QPoint centre = window_->geometry().center();
    window_->resize(KeyboardShortcutWindow::standardSize);
    window_->move(centre - QPoint(window_->width() / 2, window_->height() / 2));
  }
  screen->willAppear();
  onboardingCoordinatorLog().debug(QStringLiteral("Showing screen: %1 (index %2)").arg(entry.id).arg(index));
}

// Each screen gets a fresh view model shared with its view, so nothing kept in the model carries
// over when the user returns to a screen.
OnboardingHostingScreen* OnboardingCoordinatorV2::makeScreen(const QString& id) {
  if (id == ScreenID::welcome) return makeWelcomeScreen();
  if (id == ScreenID::userInfo) return makeAboutScreen();
  if (id == ScreenID::engineSelection) return makeEngineSelectionScreen();
  if (id == ScreenID::setup) return makeSetupScreen();
  if (id == ScreenID::customize) {
    auto model = std::make_shared<OnboardingViewModel>();
    return new OnboardingHostingScreen(id, QStringLiteral("Customize"), false, model, {},
                                       new OnboardingCustomizeView(model));
  }
  if (id == ScreenID::pttTest) {
    auto model = std::make_shared<OnboardingViewModel>();
    return new OnboardingHostingScreen(id, QStringLiteral("PTT Test"), false, model, {}, new OnboardingPTTTestView(model));
  }
  if (id == ScreenID::handsfreeTest) {
    auto model = std::make_shared<OnboardingViewModel>();
    return new OnboardingHostingScreen(id, QStringLiteral("Handsfree Test"), false, model, {},
                                       new OnboardingHandsfreeTestView(model));
  }
  if (id == ScreenID::meetings) {
    auto model = std::make_shared<OnboardingViewModel>();
    return new OnboardingHostingScreen(id, QStringLiteral("Meet Notetaker"), false, model, {},
                                       new OnboardingMeetingsView(model));
  }
  if (id == ScreenID::referralSource) {
    auto model = std::make_shared<OnboardingViewModel>();
    return new OnboardingHostingScreen(id, QStringLiteral("Referral Source"), false, model, {},
                                       new OnboardingReferralSourceView(model));
  }
  // A configuration may name a screen this code doesn't know. The flow then shows Welcome, but its
  // callbacks still go by the entry's own id, so completing it simply moves on.
  onboardingCoordinatorLog().error(QStringLiteral("Unknown screen ID: %1, using Welcome").arg(id));
  return makeWelcomeScreen();
}

OnboardingHostingScreen* OnboardingCoordinatorV2::makeWelcomeScreen() {
  auto model = std::make_shared<OnboardingViewModel>();
  OnboardingHostingScreen::Hooks hooks;
  hooks.willAppear = [] { Telemetry::trackEvent(EventType::onboardingViewLoaded, {{"screen", "welcome"}}); };
  return new OnboardingHostingScreen(QString(ScreenID::welcome), QStringLiteral("Welcome + Login"), false, model,
                                     std::move(hooks), new OnboardingWelcomeView(model));
}

OnboardingHostingScreen* OnboardingCoordinatorV2::makeAboutScreen() {
  auto model = std::make_shared<OnboardingViewModel>();
  // Each language chosen applies at once: stored, with the matching model.
  auto* view = new OnboardingAboutView(
      model, [](const QString& code) { ModelManager::shared().setLanguageAndModel(code); });
  OnboardingHostingScreen::Hooks hooks;
  hooks.willAppear = [] { Telemetry::trackEvent(EventType::onboardingUserInfoViewLoaded); };
  return new OnboardingHostingScreen(QString(ScreenID::userInfo), QStringLiteral("About You"), false, model,
                                     std::move(hooks), view);
}

OnboardingHostingScreen* OnboardingCoordinatorV2::makeEngineSelectionScreen() {
  auto model = std::make_shared<OnboardingViewModel>();
  auto* view = new OnboardingEngineView(model, true, true, std::nullopt);
  std::weak_ptr<OnboardingCoordinatorV2> weak = weak_from_this();
  // The choice and the move to the next screen are separate: this callback stores settings and may
  // start a download, while navigation comes from the completion callback set in
  // configureScreenCallbacks().
  view->onEngineChosen = [weak](bool isCloud, bool formattingOn) {
    if (auto self = weak.lock()) self->handleEngineChosen(isCloud, formattingOn);
  };
  OnboardingHostingScreen::Hooks hooks;
  hooks.willAppear = [] { Telemetry::trackEvent(EventType::onboardingViewLoaded, {{"screen", "engine_selection"}}); };
  return new OnboardingHostingScreen(QString(ScreenID::engineSelection), QStringLiteral("Dictation Engine"), false,
                                     model, std::move(hooks), view);
}

void OnboardingCoordinatorV2::handleEngineChosen(bool isCloud, bool formattingOn) {
  RecognitionSettings::setCloudWhisperEnabled(isCloud);
  RecognitionSettings::setHasChosenEngine(true);
  SmartFormattingSettings::setSmartFormattingForAllModes(formattingOn);
  // The choice counts as recommended when the two flags differ: cloud chosen (true) with local not
  // recommended (false), or local chosen (false) with local recommended (true).
  const bool recommendedLocal = ModelManager::recommendedEngineIsLocal(ModelManager::detectHardwareProcessorKey());
  Telemetry::trackEvent(EventType::settingCloudWhisperToggled,
                        {{"enabled", isCloud}, {"source", "onboarding"}, {"recommended", isCloud != recommendedLocal}});
  Telemetry::trackEvent(EventType::smartFormattingToggle, {{"enabled", formattingOn},
                                                           {"source", "onboarding"},
                                                           {"backend", rawValue(SmartFormattingSettings::backend())}});
  // Choosing the cloud makes isModelReady() true, so the Setup screen can be passed over later. A
  // local choice starts its download now, and it runs on while the user goes through the screens
  // in between.
  if (isCloud) {
    onboardingCoordinatorLog().info(QString::fromUtf8("Onboarding: Cloud engine chosen — skipping foreground download"));
    OnboardingModelPrefetch::markCloudOnboarded();
  } else {
    startDownloadForLanguage(ModelManager::selectedLanguage());
  }
}

void OnboardingCoordinatorV2::configureScreenCallbacks(OnboardingScreen& screen,
                                                        const OnboardingFlowConfig::ScreenEntry& entry) {
  std::weak_ptr<OnboardingCoordinatorV2> weak = weak_from_this();
  const QString id = entry.id;
  // The id is captured by value, because the callback outlives the entry passed in. User info has
  // its own path since it may jump over Setup; the welcome screen just reports the sign-in as
  // well.
  screen.setOnComplete([weak, id] {
    auto self = weak.lock();
    if (!self) return;
    if (id == ScreenID::welcome) {
      Telemetry::trackEvent(EventType::onboardingActivationSuccess);
      self->nextScreen();
    } else if (id == ScreenID::userInfo) {
      self->completeUserInfo();
    } else {
      self->nextScreen();
    }
  });
  screen.setOnBack([weak] {
    if (auto self = weak.lock()) self->previousScreen();
  });
  // Skipping is decided by the configuration: where the entry doesn't allow it, a skip request is
  // ignored.
  const bool canSkip = entry.canSkip;
  screen.setOnSkip([weak, canSkip] {
    if (!canSkip) return;
    if (auto self = weak.lock()) self->nextScreen();
  });
}

bool OnboardingCoordinatorV2::isModelReady() {
  // The cloud engine needs no file here; otherwise the selected model has to be on this computer.
  return RecognitionSettings::cloudWhisperEnabled() ||
         ModelManager::shared().isModelAvailable(ModelManager::readSelectedModelId());
}

void OnboardingCoordinatorV2::completeUserInfo() {
  const int next = currentScreenIndex_ + 1;
  // Setup is passed over only when it comes directly next. With user info at 2 and Setup at 3, the
  // flow goes on to 4, or ends if the list has no 4.
  if (isModelReady() && next < resolvedScreens_.size() && resolvedScreens_.at(next).id == ScreenID::setup) {
    onboardingCoordinatorLog().debug(QStringLiteral("Model already ready, skipping Setup screen"));
    const int afterSetup = currentScreenIndex_ + 2;
    if (afterSetup < resolvedScreens_.size()) {
      showScreen(afterSetup, false);
    } else if (isFirstTimeFlow_) {
      finish();
    } else {
      finishAndShowDashboard();
    }
    return;
  }
  nextScreen();
}

void OnboardingCoordinatorV2::nextScreen() {
  // Past the last screen the flow ends: a first-time flow through finish(), another through the
  // dashboard.
  const int index = currentScreenIndex_ + 1;
  if (index < resolvedScreens_.size()) {
    showScreen(index, false);
  } else if (isFirstTimeFlow_) {
    finish();
  } else {
    finishAndShowDashboard();
  }
}

void OnboardingCoordinatorV2::previousScreen() {
  // Two separate conditions: the current screen must permit going back, and there must be a screen
  // in the history.
  if (!currentScreen_ || !currentScreen_->canGoBack()) {
    onboardingCoordinatorLog().debug(QStringLiteral("Back navigation not allowed from current screen"));
    return;
  }
  if (navigationHistory_.empty()) {
    onboardingCoordinatorLog().debug(QStringLiteral("No previous screen in history"));
    return;
  }
  const int index = navigationHistory_.back();
  // The entry is removed before the move, and the back flag keeps showScreen() from adding a new
  // one. After 0, 1, 3 the history is [0, 1]; two steps back visit 1 and then 0 and leave it
  // empty.
  navigationHistory_.pop_back();
  Telemetry::trackEvent(EventType::onboardingBackClicked,
                        {{"from_screen", currentScreen_->screenId()}, {"to_index", index}});
  showScreen(index, true);
}

// --- sign-in by link -------------------------------------------------------

void OnboardingCoordinatorV2::handleActivation(QString token) {
  Telemetry::trackEvent(EventType::onboardingActivationAttempt);
  // The call doesn't wait for the answer. The strong reference passed along keeps the coordinator
  // alive until the service has replied.
  runActivation(shared_from_this(), std::move(token));
}

QCoro::Task<> OnboardingCoordinatorV2::runActivation(std::shared_ptr<OnboardingCoordinatorV2> self, QString token) {
  const std::expected<void, APIError> result = co_await self->sessionManager_.activate(std::move(token));
  // A failed sign-in is reported and leaves the flow where it is, so another link can still be
  // tried.
  if (!result) {
    Telemetry::trackEvent(EventType::onboardingActivationFailure, {{"error", result.error().errorDescription()}});
    co_return;
  }
  Telemetry::trackEvent(EventType::onboardingActivationSuccess);
  // Onboarding may have ended while the service answered.
  if (self->didFinish_) co_return;
  // Outside a first-time flow signing in is all that was needed, so the remaining screens are
  // dropped.
  if (!self->isFirstTimeFlow_) {
    self->finishAndShowDashboard();
    co_return;
  }
  // A first-time user goes from the link straight to Setup, wherever it stands in the list,
  // passing any screens before it. Without a Setup screen the flow moves on by one.
  for (int i = 0; i < self->resolvedScreens_.size(); ++i) {
    if (self->resolvedScreens_.at(i).id == ScreenID::setup) {
      self->showScreen(i, false);
      co_return;
    }
  }
  self->nextScreen();
}

// --- the end ---------------------------------------------------------------

void OnboardingCoordinatorV2::handleOnboardingWindowWillClose() {
  // Both endings set didFinish_ before closing the window, so their own close isn't counted as
  // giving up. A close by the user is just recorded: the coordinator and its position in the flow
  // remain.
  if (didFinish_) return;
  const QString screenId = currentScreenIdOr(QStringLiteral("unknown"));
  Telemetry::trackEvent(EventType::onboardingAbandoned, {{"screen_id", screenId}, {"screen_index", currentScreenIndex_}});
  onboardingCoordinatorLog().info(QStringLiteral("Onboarding window closed before completion (screen: %1)").arg(screenId));
}

void OnboardingCoordinatorV2::closeAndDropWindow() {
  if (!window_) return;
  // window_ is cleared before close(), so code that runs during the close finds no window. The
  // deletion is deferred because the call may come from a button inside this very window.
  KeyboardShortcutWindow* window = window_;
  window_ = nullptr;
  window->close();
  window->deleteLater();
}

void OnboardingCoordinatorV2::finishAndShowDashboard() {
  // clearCurrent() can release the last other reference; without this one the object could be
  // destroyed before the method is done.
  const auto keepAlive = shared_from_this();
  didFinish_ = true;
  ActivationLinkInbox::shared().clearReceiver(this);
  closeAndDropWindow();
  // The slot is emptied before the notification, so whoever reacts to it sees onboarding as no
  // longer in progress.
  clearCurrent(this);
  NotificationCenter::defaultCenter().post(NotificationName::showDashboardRequested);
}

void OnboardingCoordinatorV2::finish() {
  const auto keepAlive = shared_from_this();
  didFinish_ = true;
  ActivationLinkInbox::shared().clearReceiver(this);
  // Completion is stored before the relaunch, because the new process starts from stored state and
  // asks afresh whether onboarding was completed.
  sessionManager_.completeOnboarding();
  Telemetry::trackEvent(EventType::onboardingComplete);
  closeAndDropWindow();
  clearCurrent(this);
  onboardingCoordinatorLog().info(QString::fromUtf8("Onboarding complete — relaunching to activate permissions"));
  relaunchApp();
}

void OnboardingCoordinatorV2::relaunchApp() {
  // Quitting drops requests still in flight: the application ends once this
  // last event has gone out (or after two seconds without an answer). The
  // new process waits for this one all the same.
  struct Ending {
    bool relaunchStarted = false;
    bool done = false;
    std::function<void()> terminate;
    // Called by both the telemetry answer and the two-second timer, whichever comes first; `done`
    // stops the second. An answer that arrives before the relaunch has been arranged does nothing,
    // and the timer then ends the process.
    void endOnce() {
      if (!relaunchStarted || done) return;
      done = true;
      if (terminate) terminate();
    }
  };
  // Shared by the two callbacks, which can run after this function has returned and the
  // coordinator is gone. That is also why the terminate hook is copied into it.
  auto ending = std::make_shared<Ending>();
  ending->terminate = relaunchHooks_.terminate;
  Telemetry::sendEvent(EventType::appRelaunchAttempt, {{"reason", "onboarding_complete"}},
                       [ending](bool) { ending->endOnce(); });
  OnboardingSettings& settings = OnboardingSettings::shared();
  // Set before the new process is arranged, so the mark is in place by the time that process reads
  // it.
  settings.setRelaunchPending(true);
  const auto started = Relaunch::startAfterExit(getpid(), relaunchHooks_.program, relaunchHooks_.arguments);
  if (started) {
    ending->relaunchStarted = true;
    QTimer::singleShot(std::chrono::seconds(2), qApp, [ending] { ending->endOnce(); });
    return;
  }
  onboardingCoordinatorLog().error(QStringLiteral("Relaunch failed: %1").arg(started.error()));
  // No relaunch happens, so the next start must not report one.
  settings.setRelaunchPending(false);
  Telemetry::trackEvent(EventType::appRelaunchFailed, {{"error", started.error()}});
  if (relaunchHooks_.hide) relaunchHooks_.hide();
}

// --- the model download ----------------------------------------------------

ModelManager::DownloadCallbacks OnboardingCoordinatorV2::downloadCallbacks() {
  // The download can outlast the flow, so its callbacks hold the coordinator weakly and do nothing
  // for it once it is gone.
  std::weak_ptr<OnboardingCoordinatorV2> weak = weak_from_this();
  ModelManager::DownloadCallbacks callbacks;
  callbacks.onStarted = [weak](const QString& modelId) {
    auto self = weak.lock();
    if (!self) return;
    self->isDownloadInProgress_ = true;
    self->currentDownloadProgress_ = 0;
    onboardingCoordinatorLog().info(QStringLiteral("Model download started: %1").arg(modelId));
  };
  callbacks.onProgress = [weak](double fraction, const QString&) {
    auto self = weak.lock();
    if (!self) return;
    // Kept in two places: the view state updates a Setup screen now showing, and the plain field
    // lets makeSetupScreen() begin at the right value when the screen is opened halfway through.
    self->currentDownloadProgress_ = fraction;
    self->setupViewState_.setProgress(fraction);
  };
  callbacks.onCompleted = [weak](const QString& modelId) {
    if (auto self = weak.lock()) self->handleDownloadCompleted(modelId);
    // Dictation loads the new model whether or not onboarding is still there.
    if (DictationApp* app = DictationApp::shared()) app->reinitializeModel();
  };
  callbacks.onFailed = [weak](const S3FileDownloader::Error& error, const QString& modelId) {
    auto self = weak.lock();
    if (!self) return;
    Telemetry::trackEvent(EventType::modelDownloadFailed,
                          {{"model_id", modelId}, {"error", error.localizedDescription()}});
    self->handleDownloadFailed(error, modelId);
  };
  return callbacks;
}

void OnboardingCoordinatorV2::startDownloadForLanguage(const QString& language) {
  // The model depends on the language and on the processor found in this computer.
  const QString modelId = ModelManager::modelIdForLanguage(language, ModelManager::detectHardwareProcessorKey());
  ModelManager& manager = ModelManager::shared();
  if (manager.isModelAvailable(modelId)) {
    onboardingCoordinatorLog().debug(QStringLiteral("Model %1 already available, no download needed").arg(modelId));
    return;
  }
  // The engine choice and the Setup screen can both ask for the same download. The flag, set when
  // the download reports its start, turns the second request away.
  if (isDownloadInProgress_) {
    onboardingCoordinatorLog().debug(QStringLiteral("Download already in progress, skipping"));
    return;
  }
  manager.setLanguageAndModel(language);
  manager.startModelDownload(modelId, downloadCallbacks());
}

void OnboardingCoordinatorV2::handleDownloadCompleted(const QString& modelId) {
  isDownloadInProgress_ = false;
  downloadedModelId_ = modelId;
  currentDownloadProgress_ = 1.0;
  setupViewState_.setCompleted(true);
  // Moves on by itself only if Setup is on screen. If the download ends during another screen the
  // state is just stored, and Setup finds the model ready when it appears.
  if (currentScreen_ && currentScreen_->screenId() == ScreenID::setup && !didAdvanceFromSetup_) {
    // Set before the half-second delay, so pressing the fallback button in that time can't advance
    // a second time.
    didAdvanceFromSetup_ = true;
    Telemetry::trackEvent(EventType::setupDownloadCompleted);
    std::weak_ptr<OnboardingCoordinatorV2> weak = weak_from_this();
    after(std::chrono::milliseconds(500), [weak] {
      if (auto self = weak.lock()) self->nextScreen();
    });
  }
  onboardingCoordinatorLog().info(QStringLiteral("Model download completed: %1").arg(modelId));
}

void OnboardingCoordinatorV2::handleDownloadFailed(const S3FileDownloader::Error& error, const QString& modelId) {
  isDownloadInProgress_ = false;
  // Remembered for handleRetryDownload(), and for a Setup screen created later, which then opens
  // showing the failure.
  failedModelId_ = modelId;
  const QString description = error.localizedDescription();
  Telemetry::trackEvent(EventType::setupDownloadFailed, {{"model_id", modelId}, {"error", description}});
  setupViewState_.setFailedMessage(description);
  setupViewState_.setFailedModelId(modelId);
  setupViewState_.setFailedReason(ModelManager::failureReason(error));
  onboardingCoordinatorLog().error(QStringLiteral("Model download failed: %1").arg(description));
}

void OnboardingCoordinatorV2::handleRetryDownload() {
  if (!failedModelId_) {
    onboardingCoordinatorLog().error(QStringLiteral("No failed model ID to retry"));
    return;
  }
  // Copied, because failedModelId_ is reset before the download starts.
  const QString modelId = *failedModelId_;
  onboardingCoordinatorLog().info(QStringLiteral("Retrying download for model: %1").arg(modelId));
  Telemetry::trackEvent(EventType::setupRetryClicked, {{"model_id", modelId}});
  Telemetry::trackEvent(EventType::modelDownloadRetried,
                        {{"model_id", modelId}, {"screen", currentScreenIdOr(QStringLiteral("unknown"))}});
  failedModelId_.reset();
  // Every trace of the failure is cleared before the new download, whose callbacks write to the
  // same state. The advance flag is reset too, so that success can move the flow on.
  setupViewState_.setFailedMessage(std::nullopt);
  setupViewState_.setFailedModelId(std::nullopt);
  setupViewState_.setFailedReason(std::nullopt);
  setupViewState_.setProgress(0);
  setupViewState_.setCompleted(false);
  didAdvanceFromSetup_ = false;
  ModelManager::shared().startModelDownload(modelId, downloadCallbacks());
}

// Returns true when a usable engine has been set, and false when nothing could be chosen. The
// Setup screen advances only on true; the footer's callback ignores the result.
bool OnboardingCoordinatorV2::handleFallbackModelSelected() {
  // No model ships on Linux, so the catalogue's fallback counts only when
  // its file is on this computer; the cloud engine works with a session.
  const QString fallbackId = ModelManager::config().defaults.fallbackModel;
  const bool signedIn = sessionManager_.isAuthenticated();
  if (!signedIn && !ModelManager::shared().isModelAvailable(fallbackId)) {
    onboardingCoordinatorLog().info(QStringLiteral("Default settings need a session or a model on this computer; keeping the download"));
    // A failed look is applied once per entry: leaving it shows the new words.
    setupViewState_.setFailedMessage(std::nullopt);
    setupViewState_.setFailedMessage(ErrorMessageCatalog::shared().message(QStringLiteral("not_signed_in")));
    return false;
  }
  isDownloadInProgress_ = false;
  failedModelId_.reset();
  if (downloadFooter_) downloadFooter_->hideFooter();
  Telemetry::trackEvent(EventType::setupFallbackClicked);
  // A session takes precedence: the cloud engine is chosen even if the fallback model is on this
  // computer.
  if (signedIn) {
    downloadedModelId_.reset();
    RecognitionSettings::setCloudWhisperEnabled(true);
    RecognitionSettings::setHasChosenEngine(true);
    // The cloud engine's on-device fallback gets its model at the next launch.
    OnboardingModelPrefetch::markCloudOnboarded();
    Telemetry::trackEvent(EventType::settingCloudWhisperToggled,
                          {{"enabled", true}, {"source", "onboarding_fallback"}, {"recommended", true}});
    onboardingCoordinatorLog().info(QStringLiteral("Default settings: the cloud engine"));
    return true;
  }
  downloadedModelId_ = fallbackId;
  // Model and language are set before dictation is told to reinitialise.
  ModelManager::shared().setSelectedModelId(fallbackId);
  WhisperBridge::setLanguage(QStringLiteral("en"));
  if (DictationApp* app = DictationApp::shared()) app->reinitializeModel();
  Telemetry::trackEvent(EventType::modelFallbackSelected, {{"fallback_model_id", fallbackId},
                                                           {"reason", "download_footer_fallback"},
                                                           {"screen", currentScreenIdOr(QStringLiteral("unknown"))}});
  // The screen's layout follows the footer by itself: nothing to re-pin.
  return true;
}

OnboardingHostingScreen* OnboardingCoordinatorV2::makeSetupScreen() {
  auto model = std::make_shared<OnboardingViewModel>();
  std::weak_ptr<OnboardingCoordinatorV2> weak = weak_from_this();
  // The view state belongs to the coordinator and outlives the screen, so its callbacks are set
  // again each time a Setup screen is made.
  setupViewState_.onRetry = [weak] {
    if (auto self = weak.lock()) self->handleRetryDownload();
  };
  setupViewState_.onFallback = [weak] {
    auto self = weak.lock();
    // When an advance is already under way, for instance in the half second after a finished
    // download, a press is ignored so that no screen gets skipped.
    if (!self || self->didAdvanceFromSetup_) return;
    // Without a working choice the screen stays, with its retry.
    if (!self->handleFallbackModelSelected()) return;
    self->didAdvanceFromSetup_ = true;
    self->nextScreen();
  };
  // Brings the new screen up to date with what happened before it existed: a download at 0.4 opens
  // at 0.4, and an earlier failure opens with its message and model id.
  if (isDownloadInProgress_) {
    setupViewState_.setProgress(currentDownloadProgress_);
  } else if (failedModelId_) {
    setupViewState_.setFailedMessage(QStringLiteral("Download failed. Please try again."));
    setupViewState_.setFailedModelId(failedModelId_);
  }
  OnboardingHostingScreen::Hooks hooks;
  std::weak_ptr<OnboardingViewModel> weakModel = model;
  hooks.willAppear = [weak, weakModel] {
    auto self = weak.lock();
    if (!self) return;
    // Reset on each appearance, so that Setup can move on again when the user comes back to it.
    self->didAdvanceFromSetup_ = false;
    Telemetry::trackEvent(EventType::onboardingSetupViewLoaded);
    // Three cases: a ready model completes the screen after half a second, a running download is
    // left to advance the flow from handleDownloadCompleted(), and otherwise a download starts
    // here.
    if (isModelReady()) {
      self->setupViewState_.setCompleted(true);
      self->didAdvanceFromSetup_ = true;
      // Locked now and captured strongly, so the view model lasts through the delay. after() drops
      // the call if the coordinator has gone by then.
      std::shared_ptr<OnboardingViewModel> viewModel = weakModel.lock();
      self->after(std::chrono::milliseconds(500), [viewModel] {
        if (viewModel) viewModel->complete();
      });
    } else if (!self->isDownloadInProgress_) {
      self->startDownloadForLanguage(ModelManager::selectedLanguage());
    }
  };
  return new OnboardingHostingScreen(QString(ScreenID::setup), QStringLiteral("Setup"), false, model, std::move(hooks),
                                     new OnboardingSetupView(model, &setupViewState_));
}
