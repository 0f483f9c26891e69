#pragma once

#include <memory>

// What the session lets us do that dictation cannot work without. The
// desktop has no permission prompts of its own for either: the microphone
// is there when the sound server answers with an input source, and typing
// into other applications works when the X server lets us watch the
// keyboard (XInput 2.2) and send keys (XTest).
class PermissionProbe {
 public:
  struct Reading {
    bool microphone = false;
    bool accessibility = false;
    // False where nothing the user does in this session grants it: an X
    // server that answers without XInput 2.2 or XTest.
    bool accessibilityGrantable = true;
    bool operator==(const Reading&) const = default;
  };

  virtual ~PermissionProbe() = default;

  // Each asks the server anew and may block for a few seconds when it
  // hangs; callable from any thread.
  virtual bool isMicrophoneAvailable() = 0;
  virtual bool isAccessibilityAvailable() = 0;
  // After isAccessibilityAvailable() said no: whether it could still come
  // (a display not there yet, XWayland turned on), or the display that
  // answered lacks the extensions.
  virtual bool canAccessibilityBeGranted() { return true; }
  // Both, the microphone first.
  Reading read();

  // The session's own servers: PulseAudio and the X display named by
  // DISPLAY, each over a connection of the probe's own, kept between reads.
  static std::shared_ptr<PermissionProbe> system();
};
