/*
 * Finds out whether recording and global input can work right now by trying the services
 * themselves. A reading makes two independent checks: PulseAudio is asked to list its sources, and
 * the X server is asked for XInput 2.2 and XTest. Whatever goes wrong in a check comes back as a
 * plain false, so the caller learns that something is missing but not why.
 */
#include "platform/permission_probe.h"

#include "platform/pulse_context.h"
#include "platform/x11_display.h"

#include <pulse/context.h>
#include <pulse/introspect.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <mutex>

namespace {

// Shorter than the device list's wait: this runs every second while a
// server may be hanging.
constexpr std::chrono::milliseconds kTimeout{1500};

class SessionPermissionProbe : public PermissionProbe {
 public:
  bool isMicrophoneAvailable() override {
    std::lock_guard lock(mutex_);
    // The callback below runs on the mainloop's own thread, which needs the loop lock, so mutex_
    // is what keeps a second query out during the wait.
    PulseContext::Locker loopLock(pulse_);
    // A server that is gone or hangs is an answer: no input.
    pa_context* context = pulse_.readyContextLocked(kTimeout);
    if (!context) return false;
    struct Query {
      pa_threaded_mainloop* loop;
      int sources = 0;
    } query{pulse_.loop()};
    const bool listed = pulse_.waitLocked(
        pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
              auto* query = static_cast<Query*>(userdata);
              // The end marker comes without a source, so the waiter is woken here and nothing is
              // counted.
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
      // The unanswered query still points at this stack frame, so the connection is dropped before
      // the frame goes.
      pulse_.disconnectLocked();
      return false;
    }
    return query.sources > 0;
  }

  bool isAccessibilityAvailable() override {
    const X11Display display;
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error)) return false;
    // Passed in as the version wanted and overwritten with the one the server offers: 2.1 is
    // refused, 2.2 passes.
    int major = 2, minor = 2;
    if (XIQueryVersion(display.get(), &major, &minor) != Success) return false;
    if (major < 2 || (major == 2 && minor < 2)) return false;
    int testMajor = 0, testMinor = 0;
    return XTestQueryExtension(display.get(), &event, &error, &testMajor, &testMinor) == True;
  }

 private:
  std::mutex mutex_;
  PulseContext pulse_{"Zoved permissions"};
};

}  // namespace

PermissionProbe::Reading PermissionProbe::read() {
  Reading reading;
  reading.microphone = isMicrophoneAvailable();
  reading.accessibility = isAccessibilityAvailable();
  return reading;
}

std::shared_ptr<PermissionProbe> PermissionProbe::system() { return std::make_shared<SessionPermissionProbe>(); }
