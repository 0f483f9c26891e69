#pragma once

#include "platform/permission_probe.h"

#include <atomic>
#include <memory>

// Permissions the test grants and takes away; read from any thread, as
// the coordinator's reads run off the main thread.
class ScriptedPermissionProbe : public PermissionProbe {
 public:
  ScriptedPermissionProbe(bool microphone, bool accessibility)
      : microphone_(microphone), accessibility_(accessibility) {}

  bool isMicrophoneAvailable() override {
    ++reads_;
    return microphone_.load();
  }
  bool isAccessibilityAvailable() override { return accessibility_.load(); }

  void setMicrophone(bool granted) { microphone_.store(granted); }
  void setAccessibility(bool granted) { accessibility_.store(granted); }
  int microphoneReads() const { return reads_.load(); }

 private:
  std::atomic<bool> microphone_;
  std::atomic<bool> accessibility_;
  std::atomic<int> reads_{0};
};
