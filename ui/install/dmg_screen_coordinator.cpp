#include "ui/install/dmg_screen_coordinator.h"

#include "account/user_session_manager.h"
#include "core/diagnostics_log.h"
#include "core/dmg_screen_gate.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "core/telemetry.h"
#include "install/install_tree.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/desktop/application.h"
#include "platform/desktop/file_manager.h"
#include "ui/install/dmg_screen_model.h"
#include "ui/install/dmg_screen_view.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

const Log& dmgScreenLog() {
  static const Log l(QStringLiteral("DMGScreen"));
  return l;
}

QString dmgBoolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The screen that is up, kept with the services: a screen still up when
// they go is taken down with them and the gate drops.
struct DMGScreenState {
  DMGScreenState() : services(DMGScreenCoordinator::defaultServices()) {}
  ~DMGScreenState() {
    configObserver.reset();
    if (window) {
      window->dismiss();
      window->deleteLater();
    }
    DMGScreenGate::setBlockingActions(false);
    DMGScreenGate::setBlockedActionHandler({});
  }

  DMGScreenCoordinator::Services services;
  QPointer<DMGScreenWindow> window;
  std::shared_ptr<DMGScreenModel> model;
  std::function<void()> onContinue;
  ObserverToken configObserver;
  // Moves in flight check it after the mover answers.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
};

DMGScreenState& dmgState() { return SharedInstances::get<DMGScreenState>(); }

void dmgTrace(const QString& line) {
  const auto& trace = dmgState().services.traceLine;
  if (trace) trace(line);
}


void dmgBringForward(DMGScreenWindow* window) {
  Application::shared().activate();
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace

// --- DMGScreenWindow ----------------------------------------------------------

DMGScreenWindow::DMGScreenWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  // Titled only: no close, minimise or maximise control.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QString());
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Sees the application's quit before the application closes its windows.
  QCoreApplication::instance()->installEventFilter(this);
}

bool DMGScreenWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) quitting_ = true;
  return QWidget::eventFilter(watched, event);
}

DMGScreenView* DMGScreenWindow::view() const { return findChild<DMGScreenView*>(); }

bool DMGScreenWindow::isQuitShortcut(const QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  return event->key() == Qt::Key_Q && (mods & Qt::ControlModifier) && !(mods & Qt::ShiftModifier);
}

void DMGScreenWindow::dismiss() {
  QCoreApplication::instance()->removeEventFilter(this);
  dismissing_ = true;
  close();
}

bool DMGScreenWindow::event(QEvent* event) {
  // Claim the chord before any application shortcut takes it.
  if (event->type() == QEvent::ShortcutOverride && isQuitShortcut(static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void DMGScreenWindow::keyPressEvent(QKeyEvent* event) {
  if (isQuitShortcut(event)) {
    if (onQuitShortcut) onQuitShortcut();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void DMGScreenWindow::closeEvent(QCloseEvent* event) {
  // Closing from outside would leave dictation blocked with no screen. The
  // application's quit closes every window first and gives up when one
  // refuses: that close is taken, or SIGTERM, Quit and the relaunch after a
  // move would never end the process.
  if (!dismissing_ && !quitting_) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

// --- DMGScreenCoordinator -----------------------------------------------------

DMGScreenCoordinator::Services DMGScreenCoordinator::defaultServices() {
  Services s;
  s.probe = [] { return InstallLocationProbe::current(); };
  s.move = [](int wait, std::optional<QString> mountPoint) { return AppMover::move(wait, std::move(mountPoint)); };
  s.takeHandoff = [](const QDateTime& now) { return AppMover::takeHandoff(now); };
  s.eject = [](const QString& mountPoint, std::function<void(bool)> completion) {
    AppMover::eject(mountPoint, std::move(completion));
  };
  s.runningTreeIsRelease = [] { return InstallTree::holdsOnlyARelease(InstallTree::running()); };
  s.holdsThisApplication = [](const QString& mountPoint) { return AppMover::holdsThisApplication(mountPoint); };
  s.terminate = [] { QCoreApplication::quit(); };
  s.traceLine = [](const QString& line) { DiagnosticsLog::session(line); };
  s.systemApplicationsFolder = QStringLiteral("/opt");
  s.userApplicationsFolder = QDir::homePath() + QStringLiteral("/Applications");
  s.destination = []() -> std::optional<QString> {
    if (const auto target = AppMover::targetDirectory()) return target->first;
    return std::nullopt;
  };
  return s;
}

DMGScreenCoordinator::Services& DMGScreenCoordinator::services() { return dmgState().services; }

DMGScreenWindow* DMGScreenCoordinator::window() {
  return SharedInstances::exists<DMGScreenState>() ? dmgState().window.data() : nullptr;
}

DMGScreenModel* DMGScreenCoordinator::model() {
  return SharedInstances::exists<DMGScreenState>() ? dmgState().model.get() : nullptr;
}

bool DMGScreenCoordinator::presentAtLaunchIfNeeded(std::function<void()> onContinue) {
  if (!runningTreeIsMovable()) return false;
  const InstallLocationProbe::Result here = services().probe();
  const std::optional<QDateTime> lastSkipAt = UserDefaults::standard().date(DefaultsKey::lastSkipAt);
  const bool shown = policy().showsAtLaunch(here.location, lastSkipAt, Clock::shared().now());
  if (shown) present(QStringLiteral("launch"), std::move(onContinue));
  return shown;
}

bool DMGScreenCoordinator::presentForUpdateCheckIfNeeded() {
  if (!runningTreeIsMovable()) return false;
  if (!InstallLocations::blocksUpdates(services().probe().location)) return false;
  if (policy().mode == DMGScreenMode::off) return false;
  present(QStringLiteral("check_for_updates"), {});
  return true;
}

bool DMGScreenCoordinator::runningTreeIsMovable() {
  const auto& isRelease = services().runningTreeIsRelease;
  if (!isRelease || isRelease()) return true;
  // The update check then goes on to the updater, which sends such a copy to
  // the product site.
  dmgTrace(QStringLiteral("DMG_SCREEN not_shown reason=not_a_release"));
  return false;
}

void DMGScreenCoordinator::present(const QString& source, std::function<void()> onContinue) {
  DMGScreenState& state = dmgState();
  if (state.window) {
    dmgBringForward(state.window);
    return;
  }
  state.onContinue = std::move(onContinue);

  const InstallLocationProbe::Result here = state.services.probe();
  const DMGScreenPolicy p = policy();
  UserDefaults& defaults = UserDefaults::standard();
  const qint64 shownBefore = defaults.integer(DefaultsKey::timesShown);
  defaults.setInteger(DefaultsKey::timesShown, shownBefore + 1);
  const bool allowsSkip = p.allowsSkip(here.location, int(std::min<qint64>(shownBefore, INT_MAX)));
  const ExistingCopy existing = existingCopyAtApplications();
  const QString mode = DMGScreenModes::rawValue(p.mode);
  const QString location = InstallLocations::rawValue(here.location);
  const QString existingText = ExistingCopies::rawValue(existing);

  Telemetry::trackEvent(EventType::dmgScreenShown, {{"source", source},
                                                    {"mode", mode},
                                                    {"location", location},
                                                    {"allows_skip", allowsSkip},
                                                    {"times_shown", shownBefore + 1},
                                                    {"is_onboarded", UserSessionManager::shared().hasCompletedOnboarding()},
                                                    {"existing_copy", existingText}});
  dmgTrace(QStringLiteral("DMG_SCREEN shown source=") + source + QStringLiteral(" mode=") + mode +
           QStringLiteral(" location=") + location + QStringLiteral(" skip=") + dmgBoolText(allowsSkip) +
           QStringLiteral(" times=") + QString::number(shownBefore + 1) + QStringLiteral(" existing=") + existingText);
  dmgScreenLog().info(QStringLiteral("DMG screen shown (location=%1)").arg(location));

  using namespace DMGScreenSettings;
  const QString destination = shownFolder(moveDestination());
  auto model = std::make_shared<DMGScreenModel>(text(titleKey, bakedTitle(destination)),
                                                text(bodyKey, bakedBody(destination)),
                                                text(skipWarningKey, bakedSkipWarning), helpURL(), allowsSkip,
                                                destination);
  const std::optional<QString> mountPoint = here.mountPoint;
  const DMGScreenMode fixedMode = p.mode;
  model->onMove = [mountPoint, fixedMode] { moveForMe(mountPoint, fixedMode); };
  model->onHelp = [] { openHelp(); };
  model->onQuit = [] { quit(); };
  model->onSkipConfirmed = [] { skip(); };
  model->onOpenApplications = [] { openApplicationsFolder(); };
  state.model = model;

  auto* window = new DMGScreenWindow();
  window->setObjectName(QStringLiteral("dmgScreenWindow"));
  window->setAccessibleName(model->title());
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(new DMGScreenView(model, window));
  window->onQuitShortcut = [] { quit(); };
  window->adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    window->move(available.center() - QPoint(window->width() / 2, window->height() / 2));
  }
  state.window = window;

  DMGScreenGate::setBlockingActions(true);
  DMGScreenGate::setBlockedActionHandler([](const QString& blocked) { noteBlockedAction(blocked); });

  NotificationCenter& center = NotificationCenter::defaultCenter();
  state.configObserver = ObserverToken(
      center, center.addObserver(NotificationName::remoteConfigUpdated, NotificationCenter::Delivery::MainQueue,
                                 [](const Notification&) { remoteConfigChanged(); }));
  // Without a cached document remote settings can still reach this showing.
  if (!RemoteConfig::shared().hasCachedPayload()) RemoteConfig::shared().refresh();

  dmgBringForward(window);
}

void DMGScreenCoordinator::remoteConfigChanged() {
  if (!SharedInstances::exists<DMGScreenState>()) return;
  DMGScreenState& state = dmgState();
  if (!state.model) return;
  const DMGScreenPolicy p = policy();
  if (p.mode == DMGScreenMode::off) {
    dmgTrace(QStringLiteral("DMG_SCREEN closed reason=remote_off"));
    close(true);
    return;
  }
  // A skip once offered stays offered.
  if (!state.model->allowsSkip()) {
    const qint64 shown = UserDefaults::standard().integer(DefaultsKey::timesShown);
    if (p.allowsSkip(state.services.probe().location, int(std::clamp<qint64>(shown - 1, INT_MIN, INT_MAX)))) {
      state.model->setAllowsSkip(true);
    }
  }
}

// The mover's run for one press; it only touches the screen again when the
// services that own it are still there.
struct DMGScreenMoveRun {
  static QCoro::Task<> run(std::weak_ptr<int> alive, int wait, std::optional<QString> mountPoint) {
    auto mover = dmgState().services.move;
    QCoro::Task<AppMover::Outcome> moving = mover(wait, std::move(mountPoint));
    const AppMover::Outcome outcome = co_await std::move(moving);
    if (alive.expired()) co_return;
    DMGScreenCoordinator::finishMove(outcome);
  }
};

void DMGScreenCoordinator::moveForMe(std::optional<QString> mountPoint, DMGScreenMode mode) {
  DMGScreenState& state = dmgState();
  if (!state.model) return;
  if (state.model->phase().kind == DMGScreenModel::Phase::Kind::moving) return;
  state.model->setPhase(DMGScreenModel::Phase::moving());
  Telemetry::trackEvent(EventType::dmgMoveStarted, {{"mode", DMGScreenModes::rawValue(mode)}});
  dmgTrace(QStringLiteral("DMG_MOVE started"));
  DMGScreenMoveRun::run(state.alive, DMGScreenSettings::quitWaitSeconds(), std::move(mountPoint));
}

void DMGScreenCoordinator::finishMove(const AppMover::Outcome& outcome) {
  DMGScreenState& state = dmgState();
  if (outcome.relaunching) {
    dmgTrace(QStringLiteral("DMG_MOVE result=") + outcome.result + QStringLiteral(" target=") +
             AppMover::rawValue(outcome.target));
    // The moved copy starts once this process has ended.
    if (state.services.terminate) state.services.terminate();
    return;
  }
  Telemetry::trackEvent(EventType::dmgMoveFailed, {{"reason", outcome.reason}});
  DiagnosticsLog::event(QStringLiteral("DMG_MOVE result=failed reason=") + outcome.reason, DiagnosticsLog::Level::error);
  if (state.model) state.model->setPhase(DMGScreenModel::Phase::manual(outcome.reason));
}

void DMGScreenCoordinator::openHelp() {
  DMGScreenState& state = dmgState();
  if (!state.model || !state.model->helpURL()) return;
  Telemetry::trackEvent(EventType::dmgScreenHelpClicked);
  dmgTrace(QStringLiteral("DMG_SCREEN help_clicked"));
  QDesktopServices::openUrl(*state.model->helpURL());
}

void DMGScreenCoordinator::quit() {
  Telemetry::trackEvent(EventType::dmgScreenQuitClicked, {{"mode", DMGScreenModes::rawValue(policy().mode)}});
  dmgTrace(QStringLiteral("DMG_SCREEN quit_clicked"));
  const auto& terminate = dmgState().services.terminate;
  if (terminate) terminate();
}

void DMGScreenCoordinator::skip() {
  UserDefaults& defaults = UserDefaults::standard();
  const qint64 skipped = defaults.integer(DefaultsKey::timesSkipped) + 1;
  defaults.setInteger(DefaultsKey::timesSkipped, skipped);
  defaults.set(DefaultsKey::lastSkipAt, Clock::shared().now());
  Telemetry::trackEvent(EventType::dmgScreenSkipped,
                        {{"mode", DMGScreenModes::rawValue(policy().mode)},
                         {"times_skipped", skipped},
                         {"is_onboarded", UserSessionManager::shared().hasCompletedOnboarding()}});
  dmgTrace(QStringLiteral("DMG_SKIP times=") + QString::number(skipped));
  close(true);
}

void DMGScreenCoordinator::openApplicationsFolder() {
  dmgTrace(QStringLiteral("DMG_SCREEN open_applications_clicked"));
  const QString tree = InstallTree::running();
  FileManager::shared().showItems({QUrl::fromLocalFile(tree)}, [tree] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(tree).absolutePath()));
  });
  // The folder to drag into, made when it is not there yet.
  const QString folder = moveDestination();
  QDir().mkpath(folder);
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void DMGScreenCoordinator::close(bool thenContinue) {
  DMGScreenState& state = dmgState();
  state.configObserver.reset();
  if (state.window) {
    state.window->dismiss();
    state.window->deleteLater();
  }
  state.window = nullptr;
  state.model.reset();
  DMGScreenGate::setBlockingActions(false);
  std::function<void()> next = std::exchange(state.onContinue, {});
  if (thenContinue && next) next();
}

void DMGScreenCoordinator::noteBlockedAction(const QString& source) {
  Telemetry::trackEvent(EventType::dictationBlockedReadOnlyLaunch, {{"source", source}});
  dmgTrace(QStringLiteral("DMG_SCREEN blocked source=") + source);
  if (DMGScreenWindow* open = window()) dmgBringForward(open);
}

void DMGScreenCoordinator::reportMoveAtLaunch() {
  DMGScreenState& state = dmgState();
  const QDateTime now = Clock::shared().now();
  const std::optional<MoveHandoff> record = state.services.takeHandoff(now);
  if (!record) return;
  const InstallLocation here = state.services.probe().location;
  if (InstallLocations::blocksUpdates(here)) return;
  const qint64 ms = record->at.msecsTo(now);
  Telemetry::trackEvent(EventType::appMovedToApplications, {{"from_version", record->fromVersion},
                                                            {"target", record->target},
                                                            {"result", record->result},
                                                            {"location", InstallLocations::rawValue(here)},
                                                            {"ms_to_relaunch", ms}});
  dmgTrace(QStringLiteral("DMG_MOVED result=") + record->result + QStringLiteral(" target=") + record->target +
           QStringLiteral(" from=") + record->fromVersion + QStringLiteral(" ms=") + QString::number(ms));
  if (record->mountPoint && state.services.holdsThisApplication &&
      !state.services.holdsThisApplication(*record->mountPoint)) {
    // The record lives in user defaults; a mount point that holds no Zoved
    // is someone else's medium.
    dmgTrace(QStringLiteral("DMG_EJECT skipped reason=not_our_medium"));
  } else if (record->mountPoint) {
    std::weak_ptr<int> alive = state.alive;
    state.services.eject(*record->mountPoint, [alive](bool ejected) {
      // The completion comes on the mover's thread; the line is written here.
      MainQueue::async([alive, ejected] {
        if (alive.expired()) return;
        dmgTrace(QStringLiteral("DMG_EJECT ok=") + dmgBoolText(ejected));
      });
    });
  }
}

QString DMGScreenCoordinator::moveDestination() {
  const Services& s = services();
  if (s.destination) {
    if (std::optional<QString> folder = s.destination()) return *folder;
  }
  return s.userApplicationsFolder;
}

ExistingCopy DMGScreenCoordinator::existingCopyAtApplications() {
  // Where a move to the system-wide folder puts the tree.
  const QString candidate = services().systemApplicationsFolder + QLatin1Char('/') + AppMover::treeName;
  if (!QFileInfo::exists(candidate)) return ExistingCopy::none;
  const QString ours = Bundle::main().buildNumber().isEmpty() ? QStringLiteral("0") : Bundle::main().buildNumber();
  return ExistingCopies::decide(InstallTree::version(candidate), ours);
}
