#include "snapshots/settings_scenes.h"

#include "account/user_session_manager.h"
#include "platform/shared_instances.h"
#include "ui/settings/settings_services.h"
#include "ui/settings/settings_tab.h"

namespace {

// The content column beside the 200 pt sidebar, scrolled out to its full
// length.
constexpr QSize kPageSize(760, 1400);

class MicrophoneNotGranted : public SettingsDesktop {
 public:
  bool isMicrophoneAuthorized() override { return false; }
};

std::unique_ptr<QWidget> page() {
  auto view = std::make_unique<SettingsTabView>();
  view->setFixedSize(kPageSize);
  return view;
}

}  // namespace

std::unique_ptr<QWidget> makeSettingsTab() { return page(); }

// The page asks for the role again after settings change, so the role
// stays until the page goes; then both return to normal.
std::unique_ptr<QWidget> makeSettingsTabAdminWithoutMicrophone() {
  SharedInstances::install<SettingsDesktop>(std::make_unique<MicrophoneNotGranted>());
  UserSessionManager::shared().updateUserRole(UserRole::admin);
  std::unique_ptr<QWidget> view = page();
  QObject::connect(view.get(), &QObject::destroyed, [] {
    UserSessionManager::shared().updateUserRole(UserRole::user);
    SharedInstances::install<SettingsDesktop>(SettingsDesktop::makeShared());
  });
  return view;
}
