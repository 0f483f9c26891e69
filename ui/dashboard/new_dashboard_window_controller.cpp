#include "ui/dashboard/new_dashboard_window_controller.h"

#include "account/user_session_manager.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "meetings/config/meet_config.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "ui/account/account_tab.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/dashboard_notification_names.h"
#include "ui/dashboard/dashboard_settings.h"
#include "ui/dashboard/help_center_tab.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/dashboard/onboarding_launcher.h"
#include "ui/dashboard/sidebar_view.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/dictionary/dictionary_tab_view.h"
#include "ui/history/history_tab_view.h"
#include "ui/home/home_tab_view.h"
#include "ui/kit/painting.h"
#include "ui/kit/symbols.h"
#include "ui/memory/memory_tab_view.h"
#include "ui/settings/settings_tab.h"
#include "ui/meetings/detail/meet_item_detail_view.h"
#include "ui/meetings/meetings_tab_view.h"
#include "ui/meetsettings/meet_mcp_settings_view.h"
#include "ui/meetsettings/meet_notetaker_settings_view.h"
#include "ui/transcriber/transcriber_tab_view.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

const Log& newDashboardWindowControllerLog() {
  static const Log l(QStringLiteral("NewDashboardWindow"));
  return l;
}

bool tabOrder(DashboardTab a, DashboardTab b) { return a.value() < b.value(); }

// How long the frame must rest before it is written, so a drag writes once.
constexpr int kFrameSaveDelayMs = 500;

// "View all" on Home: the shell selects the tab.
void showHistoryTab() {
  NotificationCenter::defaultCenter().post(DashboardNotificationName::dashboardSelectTab, nullptr,
                                           {{QStringLiteral("tab"), DashboardTab(DashboardTab::history).rawValue()}});
}

// The meeting configuration's switches, as they are at each read.
DashboardFeatureSwitches meetConfigSwitches() {
  DashboardFeatureSwitches switches;
  switches.meetingsEnabled = MeetConfig::isFeatureEnabled();
  switches.transcriberEnabled = MeetConfig::isTranscriberEnabled();
  return switches;
}

// The saved frame, moved onto the connected screen it overlaps most (the
// primary one when it overlaps none, as after a monitor was unplugged) so
// that its title bar can be reached; its size stays unless that screen is
// smaller.
QRect keptOnAConnectedScreen(QRect frame) {
  QRect best;
  qint64 bestOverlap = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    const QRect overlap = area.intersected(frame);
    const qint64 size = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
    if (size > bestOverlap) {
      bestOverlap = size;
      best = area;
    }
  }
  if (best.isEmpty()) {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return frame;
    best = primary->availableGeometry();
  }
  if (frame.width() > best.width()) frame.setWidth(best.width());
  if (frame.height() > best.height()) frame.setHeight(best.height());
  frame.moveLeft(std::clamp(frame.left(), best.left(), best.right() - frame.width() + 1));
  frame.moveTop(std::clamp(frame.top(), best.top(), best.bottom() - frame.height() + 1));
  return frame;
}

QRect screenArea(const QWidget& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

NewDashboardWindowController& NewDashboardWindowController::shared() {
  return SharedInstances::get<NewDashboardWindowController>();
}

std::unique_ptr<NewDashboardWindowController> NewDashboardWindowController::makeShared() {
  return std::make_unique<NewDashboardWindowController>();
}

NewDashboardWindowController::NewDashboardWindowController(AppShellViewModel::SwitchesReader switches)
    : switches_(switches ? std::move(switches) : AppShellViewModel::SwitchesReader(&meetConfigSwitches)),
      factories_(&tabOrder) {
  // The help centre is the shell's own page; the other tabs' owners set theirs.
  factories_[DashboardTab::home] = [] { return new HomeTabView(&showHistoryTab); };
  factories_[DashboardTab::history] = [] { return new HistoryTabView; };
  factories_[DashboardTab::helpCenter] = [] { return new HelpCenterTabView(SupportChatController::shared()); };
  factories_[DashboardTab::settings] = [] { return new SettingsTabView; };
  factories_[DashboardTab::account] = [] { return new AccountTabView; };
  factories_[DashboardTab::dictionary] = [] { return new DictionaryTabView; };
  factories_[DashboardTab::memory] = [] { return new MemoryTabView; };
  factories_[DashboardTab::transcriber] = [] { return new TranscriberTabView; };
  factories_[DashboardTab::meetings] = [] { return new MeetingsTabView; };
  MeetingsTabView::mcpSheetFactory() = [](QWidget* parent) { return new MeetMCPSettingsView(parent); };
  // Both meeting tabs open an item on the same page.
  installMeetItemDetailPage();
  MeetingsTabView::settingsSheetFactory() = [](QWidget* parent) { return new MeetNotetakerSettingsView(parent); };

  QPointer<NewDashboardWindowController> self(this);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  meetConfigObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::meetConfigDidChange, NotificationCenter::Delivery::MainQueue,
                                 [self](const Notification&) {
                                   if (self && self->shell_) self->shell_->sidebar()->refresh();
                                 }));
  signedIn_ = UserSessionManager::shared().isAuthenticated();
  authenticationObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::authenticationStateChanged, NotificationCenter::Delivery::MainQueue,
                                 [self](const Notification&) {
                                   if (!self) return;
                                   // A sign-out closes the window; a notice that leaves a
                                   // signed-out session as it was is no sign-out.
                                   const bool signedIn = UserSessionManager::shared().isAuthenticated();
                                   const bool signedOut = std::exchange(self->signedIn_, signedIn) && !signedIn;
                                   if (signedOut && self->window_) self->window_->close();
                                 }));

  frameSaveTimer_.setSingleShot(true);
  frameSaveTimer_.setInterval(kFrameSaveDelayMs);
  connect(&frameSaveTimer_, &QTimer::timeout, this, &NewDashboardWindowController::saveFrame);
  buildWindow();
}

NewDashboardWindowController::~NewDashboardWindowController() {
  if (!window_) return;
  window_->removeEventFilter(this);
  delete window_.data();
}

void NewDashboardWindowController::buildWindow() {
  auto* window = new KeyboardShortcutWindow();
  window->setWindowTitle(QString());
  // Qt deletes it once a close went through; we forget it as the close begins.
  window->setAttribute(Qt::WA_DeleteOnClose, true);

  QPointer<NewDashboardWindowController> self(this);
  AppShellView::Options options;
  options.switches = switches_;
  options.checkForUpdates = [self] {
    if (self && self->checkForUpdates) self->checkForUpdates();
  };
  options.makePage = [self](DashboardTab tab) -> QWidget* {
    if (!self) return nullptr;
    const auto found = self->factories_.find(tab);
    return found != self->factories_.end() && found->second ? found->second() : nullptr;
  };
  auto* shell = new AppShellView(std::move(options), window);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell);
  window_ = window;
  shell_ = shell;

  const QSize standard = KeyboardShortcutWindow::standardSize;
  window->setMinimumSize(standard);
  window->resize(standard);
  restoreFrame();
  if (reopenMaximised_) window->setWindowState(window->windowState() | Qt::WindowMaximized);

  // The sidebar redraws with the account session, re-reading the switches.
  connect(&UserSessionManager::shared(), &UserSessionManager::changed, shell->sidebar(), &SidebarView::refresh);
  window->installEventFilter(this);
}

// Called as the window's close begins: from here on it is Qt's to delete.
void NewDashboardWindowController::releaseWindow() {
  frameSaveTimer_.stop();
  reopenMaximised_ = window_->isMaximized();
  window_->removeEventFilter(this);
  window_ = nullptr;
  shell_ = nullptr;
  // What its pages drew is kept for redraws; with no page left it is only
  // held memory. Other windows fill the caches again as they paint.
  Painting::releaseShadowImages();
  Symbols::releaseRenderers();
  QPixmapCache::clear();
}

void NewDashboardWindowController::setTabFactory(DashboardTab tab, std::function<QWidget*()> factory) {
  factories_[tab] = std::move(factory);
  if (shell_ && shell_->viewModel().selectedTab() == tab) shell_->reloadPage();
}

void NewDashboardWindowController::restoreFrame() {
  const QSize standard = KeyboardShortcutWindow::standardSize;
  DashboardSettings& settings = DashboardSettings::shared();
  if (const std::optional<QRect> saved = settings.windowFrame()) {
    QRect frame = *saved;
    if (frame.width() < standard.width() || frame.height() < standard.height()) frame.setSize(standard);
    window_->setGeometry(keptOnAConnectedScreen(frame));
    return;
  }
  const QRect area = screenArea(*window_);
  if (area.isValid()) {
    QRect frame(QPoint(), window_->size());
    frame.moveCenter(area.center());
    window_->move(frame.topLeft());
  }
}

void NewDashboardWindowController::saveFrame() {
  frameSaveTimer_.stop();
  if (!window_) return;
  DashboardSettings::shared().setWindowFrame(window_->geometry(), screenArea(*window_));
}

bool NewDashboardWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (window_ && watched == window_.data()) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        if (window_->isVisible()) frameSaveTimer_.start();
        break;
      case QEvent::Close:
        saveFrame();
        SupportChatController::shared().hide();
        releaseWindow();
        break;
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void NewDashboardWindowController::show() {
  QMetaObject::invokeMethod(this, &NewDashboardWindowController::performShow, Qt::QueuedConnection);
}

void NewDashboardWindowController::performShow() {
  OnboardingLauncher& onboarding = OnboardingLauncher::shared();
  if (onboarding.isInProgress()) {
    newDashboardWindowControllerLog().info(QString::fromUtf8("Dashboard show() deferred — onboarding in progress, refocusing it"));
    onboarding.focusWindow();
    return;
  }
  if (!UserSessionManager::shared().isAuthenticated()) {
    newDashboardWindowControllerLog().info(QString::fromUtf8("Dashboard show() blocked — user not authenticated, starting onboarding"));
    onboarding.start(false);
    return;
  }
  // Closed before: made again, on the tab a show chooses and at the saved frame.
  if (!window_) buildWindow();
  // A minimised window comes back as it was before (maximised or not).
  if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->show();
  window_->raise();
  window_->activateWindow();
  Telemetry::trackEvent(EventType::mainViewLoaded);
  NotificationCenter::defaultCenter().post(DashboardNotificationName::newDashboardDidShow);
}
