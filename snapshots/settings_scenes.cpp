#include "snapshots/settings_scenes.h"

#include "account/user_session_manager.h"
#include "snapshots/onboarding_customize_scenes.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/base/shared_instances.h"
#include "ui/settings/settings_services.h"
#include "ui/settings/settings_tab.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace {

// The content column beside the 200 pt sidebar, scrolled out to its full
// length.
constexpr QSize kSettingsPageSize(760, 1400);

// No microphone, and a display without the input extensions.
class MicrophoneNotGranted : public SettingsDesktop {
 public:
  bool isMicrophoneAuthorized() override { return false; }
  bool isAccessibilityAuthorized() override { return false; }
};

std::unique_ptr<QWidget> page() {
  installSnapshotPermissions(true, true);
  auto view = std::make_unique<SettingsTabView>();
  view->setFixedSize(kSettingsPageSize);
  return view;
}

}  // namespace

std::unique_ptr<QWidget> makeSettingsTab() { return page(); }

// The page asks for the role again after every settings change, so the
// role stays while any such page lives; then both return to normal.
std::unique_ptr<QWidget> makeSettingsTabAdminWithoutMicrophone() {
  static int livePages = 0;
  if (livePages++ == 0) {
    SharedInstances::install<SettingsDesktop>(std::make_unique<MicrophoneNotGranted>());
    UserSessionManager::shared().updateUserRole(UserRole::admin);
  }
  std::unique_ptr<QWidget> view = page();
  QObject::connect(view.get(), &QObject::destroyed, [] {
    if (--livePages > 0) return;
    UserSessionManager::shared().updateUserRole(UserRole::user);
    SharedInstances::install<SettingsDesktop>(SettingsDesktop::makeShared());
  });
  return view;
}

// A sway session whose portal offers no global shortcuts: the compositor's
// lines to copy. The session's variables last while the page does.
std::unique_ptr<QWidget> makeSettingsTabSwayWithoutShortcutPortal() {
  qputenv("WAYLAND_DISPLAY", "wayland-1");
  qputenv("SWAYSOCK", "/run/user/1000/sway-ipc.sock");
  GlobalShortcutsPortal& portal = GlobalShortcutsPortal::shared();
  portal.start({});
  // The version read answers on the event loop (no portal: at the latest
  // when it times out).
  const QDeadlineTimer deadline(5000);
  while (portal.state() == GlobalShortcutsPortal::State::idle && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  std::unique_ptr<QWidget> view = page();
  QObject::connect(view.get(), &QObject::destroyed, [] {
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("SWAYSOCK");
  });
  return view;
}
