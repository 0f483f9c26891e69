#pragma once

#include <QObject>

#include <functional>
#include <memory>

// The application's one permission service: the last known microphone and
// accessibility state, re-read once a second while polling runs, with a
// `permissionStateChanged` notice for every flag that changed.
class PermissionCoordinator : public QObject {
  Q_OBJECT

 public:
  static PermissionCoordinator& shared();
  static std::unique_ptr<PermissionCoordinator> makeShared();

  PermissionCoordinator();

  bool isMicrophoneAuthorized() const { return isMicrophoneAuthorized_; }
  bool isAccessibilityAuthorized() const { return isAccessibilityAuthorized_; }

  void startPolling();
  void stopPolling();

  void requestMicrophonePermission(std::function<void(bool)> completion);
  void requestAccessibilityPermission(std::function<void(bool)> completion = {});

 private:
  bool isMicrophoneAuthorized_ = true;
  bool isAccessibilityAuthorized_ = true;
};
