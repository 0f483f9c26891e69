#pragma once

#include "platform/desktop/permission_probe.h"

#include <atomic>
#include <memory>

// Permissions the test grants and takes away; read from any thread, as
// the coordinator's reads run off the main thread.
class ScriptedPermissionProbe : public PermissionProbe {
 public:
  ScriptedPermissionProbe(bool microphone, bool accessibility)
      : microphone_(microphone), accessibility_(accessibility) {}

  bool isMicrophoneAvailable() override { return microphone_.load(); }
  // Asked last in a full read, so it counts them.
  bool isAccessibilityAvailable() override {
    const bool granted = accessibility_.load();
    ++reads_;
    return granted;
  }

  bool canAccessibilityBeGranted() override { return grantable_.load(); }

  void setMicrophone(bool granted) { microphone_.store(granted); }
  // A display without the keyboard extensions: nothing grants it.
  void setAccessibilityGrantable(bool grantable) { grantable_.store(grantable); }
  void setAccessibility(bool granted) { accessibility_.store(granted); }
  int reads() const { return reads_.load(); }

 private:
  std::atomic<bool> microphone_;
  std::atomic<bool> accessibility_;
  std::atomic<bool> grantable_{true};
  std::atomic<int> reads_{0};
};

#include "platform/base/shared_instances.h"
#include "ui/onboarding/permission_coordinator.h"

#include <QString>
#include <QStringList>

// Installs a permission service over a scripted probe; the desktop
// settings panels it opens are collected in `panels` instead of started.
struct ScriptedPermissions {
  ScriptedPermissions(bool microphone, bool accessibility)
      : probe(std::make_shared<ScriptedPermissionProbe>(microphone, accessibility)),
        coordinator(SharedInstances::install(std::make_unique<PermissionCoordinator>(probe))) {
    coordinator.openPanel = [panels = panels, opened = opened](DesktopSettings::Panel panel) {
      *panels << name(panel);
      return *opened;
    };
  }

  std::shared_ptr<ScriptedPermissionProbe> probe;
  PermissionCoordinator& coordinator;
  static QString name(DesktopSettings::Panel panel) {
    switch (panel) {
      case DesktopSettings::Panel::sound: return QStringLiteral("sound");
      case DesktopSettings::Panel::accessibility: return QStringLiteral("accessibility");
      case DesktopSettings::Panel::notifications: return QStringLiteral("notifications");
    }
    return {};
  }

  std::shared_ptr<QStringList> panels = std::make_shared<QStringList>();
  // What each opening answers.
  std::shared_ptr<DesktopSettings::Opened> opened =
      std::make_shared<DesktopSettings::Opened>(DesktopSettings::Opened::yes);
};
