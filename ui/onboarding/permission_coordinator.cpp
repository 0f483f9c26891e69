#include "ui/onboarding/permission_coordinator.h"

#include "platform/shared_instances.h"

PermissionCoordinator& PermissionCoordinator::shared() { return SharedInstances::get<PermissionCoordinator>(); }

std::unique_ptr<PermissionCoordinator> PermissionCoordinator::makeShared() {
  return std::make_unique<PermissionCoordinator>();
}

PermissionCoordinator::PermissionCoordinator() = default;

void PermissionCoordinator::startPolling() {}

void PermissionCoordinator::stopPolling() {}

void PermissionCoordinator::requestMicrophonePermission(std::function<void(bool)> completion) {
  if (completion) completion(isMicrophoneAuthorized_);
}

void PermissionCoordinator::requestAccessibilityPermission(std::function<void(bool)> completion) {
  if (completion) completion(isAccessibilityAuthorized_);
}
