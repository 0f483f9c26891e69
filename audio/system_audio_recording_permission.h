#pragma once

#include "platform/pulse/pulse_context.h"
#include "platform/base/log.h"

#include <functional>

// Whether we may listen to what other processes play. Linux asks the user
// nothing: it is granted whenever the PulseAudio server can be reached, and
// undecided when it cannot.
class SystemAudioRecordingPermission {
 public:
  enum class Status { authorized, denied, undetermined };

  SystemAudioRecordingPermission();
  static SystemAudioRecordingPermission& shared();

  // Asked anew on every read, from any thread.
  Status status();
  bool isAuthorized();
  // `completion` (optional) gets whether it is granted, always later on the
  // main queue; callable from any thread.
  void requestIfNeeded(std::function<void(bool)> completion = {});

 private:
  bool serverReachable();

  Log logger_;
  PulseContext client_;
};
