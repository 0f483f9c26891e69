#include "audio/system_audio_recording_permission.h"

#include "platform/base/main_queue.h"
#include "platform/base/shared_instances.h"

SystemAudioRecordingPermission::SystemAudioRecordingPermission()
    : logger_(QStringLiteral("audio-permission")), client_("Zoved") {}

SystemAudioRecordingPermission& SystemAudioRecordingPermission::shared() {
  return SharedInstances::get<SystemAudioRecordingPermission>();
}

bool SystemAudioRecordingPermission::serverReachable() {
  PulseContext::Locker lock(client_);
  return client_.readyContextLocked() != nullptr;
}

SystemAudioRecordingPermission::Status SystemAudioRecordingPermission::status() {
  return serverReachable() ? Status::authorized : Status::undetermined;
}

bool SystemAudioRecordingPermission::isAuthorized() { return status() == Status::authorized; }

void SystemAudioRecordingPermission::requestIfNeeded(std::function<void(bool)> completion) {
  const bool granted = isAuthorized();
  // There is no prompt to show; an unreachable server is all that can refuse.
  if (!granted) logger_.info(QStringLiteral("System audio permission request result: denied"));
  MainQueue::async([completion = std::move(completion), granted] {
    if (completion) completion(granted);
  });
}
