#include "platform/desktop/permission_probe.h"

#include "platform/pulse/pulse_context.h"
#include "platform/x11/x11_display.h"

#include <pulse/context.h>
#include <pulse/introspect.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace {

// Shorter than the device list's wait: this runs every second while a
// server may be hanging.
constexpr std::chrono::milliseconds kTimeout{1500};

class SessionPermissionProbe : public PermissionProbe {
 public:
  bool isMicrophoneAvailable() override {
    std::lock_guard lock(mutex_);
    PulseContext::Locker loopLock(pulse_);
    // A server that is gone or hangs is an answer: no input.
    pa_context* context = pulse_.readyContextLocked(kTimeout);
    if (!context) return false;
    struct Query {
      PulseLoop* loop;
      int sources = 0;
    } query{pulse_.loop()};
    const bool listed = pulse_.waitLocked(
        pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
              auto* query = static_cast<Query*>(userdata);
              if (eol) {
                PulseContext::signal(query->loop);
                return;
              }
              // A sink's monitor records what we play, not the user.
              if (info && info->monitor_of_sink == PA_INVALID_INDEX) ++query->sources;
            },
            &query),
        kTimeout);
    if (!listed) {
      pulse_.disconnectLocked();
      return false;
    }
    return query.sources > 0;
  }

  // One connection kept between reads: a server that is busy for a
  // moment refuses new connections, which must not read as a revoke.
  // Each query is a round trip, so a server that went away fails it and
  // the next read connects anew.
  bool isAccessibilityAvailable() override {
    std::lock_guard lock(displayMutex_);
    if (!display_) display_ = std::make_unique<X11Display>();
    const bool answered = bool(*display_);
    const bool available = answered && canWatchAndSendKeys(display_->get());
    lacksExtensions_ = answered && !available;
    if (!available) display_.reset();
    return available;
  }

  bool canAccessibilityBeGranted() override {
    std::lock_guard lock(displayMutex_);
    return !lacksExtensions_;
  }

 private:
  static bool canWatchAndSendKeys(Display* display) {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success) return false;
    if (major < 2 || (major == 2 && minor < 2)) return false;
    int testMajor = 0, testMinor = 0;
    return XTestQueryExtension(display, &event, &error, &testMajor, &testMinor) == True;
  }

  std::mutex mutex_;
  PulseContext pulse_{"Zoved permissions"};
  std::mutex displayMutex_;
  std::unique_ptr<X11Display> display_;
  bool lacksExtensions_ = false;
};

}  // namespace

PermissionProbe::Reading PermissionProbe::read() {
  Reading reading;
  reading.microphone = isMicrophoneAvailable();
  reading.accessibility = isAccessibilityAvailable();
  reading.accessibilityGrantable = reading.accessibility || canAccessibilityBeGranted();
  return reading;
}

std::shared_ptr<PermissionProbe> PermissionProbe::system() { return std::make_shared<SessionPermissionProbe>(); }
