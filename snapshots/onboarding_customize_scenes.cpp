/*
 * Builds the permissions-and-keys onboarding screen over a permission coordinator whose answers
 * are fixed in advance. One helper swaps the shared coordinator, creates the view, and installs an
 * all-granted coordinator when the view is destroyed. That coordinator is shared by the whole
 * process, so destroying one such screen also resets it for any other still alive.
 */
#include "snapshots/onboarding_customize_scenes.h"

#include "platform/base/shared_instances.h"
#include "platform/desktop/permission_probe.h"
#include "ui/onboarding/onboarding_customize_view.h"
#include "ui/onboarding/permission_coordinator.h"
#include "ui/onboarding/permission_state.h"

namespace {

class FixedPermissions : public PermissionProbe {
 public:
  FixedPermissions(bool microphone, bool accessibility) : microphone_(microphone), accessibility_(accessibility) {}
  bool isMicrophoneAvailable() override { return microphone_; }
  bool isAccessibilityAvailable() override { return accessibility_; }

 private:
  bool microphone_;
  bool accessibility_;
};

std::unique_ptr<QWidget> customizeScreen(bool granted) {
  // Comes before the view is constructed, so a lookup in its constructor already finds these
  // flags.
  installSnapshotPermissions(granted, granted);
  auto view = std::make_unique<OnboardingCustomizeView>(std::make_shared<OnboardingViewModel>());
  view->setFixedSize(960, 640);
  // Shown or not, the rows show the service's flags.
  view->permissionState().startPolling();
  // Always ends with both flags granted, not with whatever was installed before the screen.
  QObject::connect(view.get(), &QObject::destroyed, [] { installSnapshotPermissions(true, true); });
  return view;
}

}  // namespace

void installSnapshotPermissions(bool microphone, bool accessibility) {
  SharedInstances::install<PermissionCoordinator>(
      std::make_unique<PermissionCoordinator>(std::make_shared<FixedPermissions>(microphone, accessibility)));
}

std::unique_ptr<QWidget> makeOnboardingCustomizeMissing() { return customizeScreen(false); }

std::unique_ptr<QWidget> makeOnboardingCustomizeGranted() { return customizeScreen(true); }

// The screen on sway: the session's typing path and where its keys come from.
std::unique_ptr<QWidget> makeOnboardingCustomizeSway() {
  qputenv("WAYLAND_DISPLAY", "wayland-1");
  qputenv("SWAYSOCK", "/run/user/1000/sway-ipc.sock");
  // Called with both variables already set, so they are in place while the view is constructed.
  std::unique_ptr<QWidget> view = customizeScreen(true);
  // Until the page goes: it reads its keys again when shown.
  QObject::connect(view.get(), &QObject::destroyed, [] {
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("SWAYSOCK");
  });
  return view;
}
