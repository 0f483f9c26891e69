#pragma once

#include "keyboard/hotkey_settings.h"
#include "platform/base/notification_center.h"
#include "platform/x11/event_tap.h"
#include "platform/x11/key_event.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Per-toggle recognition state.
struct ToggleHotkeyState {
  double lastTapTime = 0;  // monotonic seconds of the last unpaired tap; 0 = none
  bool isComboKeyDown = false;
  bool chordSatisfiedPreviously = false;
  bool isSingleKeyDown = false;
  bool isSingleKeyHeld = false;
  bool operator==(const ToggleHotkeyState&) const = default;
};

// The one active keyboard tap: turns the user's hotkeys into callbacks.
// Bindings are read from HotkeySettings at every event, so a binding saved
// elsewhere takes effect on the next key. Every callback is delivered
// on the main queue, never inside the tap.
class KeyListener : public QObject {
  Q_OBJECT

 public:
  using Callback = std::function<void()>;

  static constexpr std::uint64_t pushToTalkComboModifierMask = HotkeyBinding::comboModifierMask;
  static constexpr std::int64_t modifierChordOnlySentinelKeyCode = HotkeyBinding::modifierChordKeyCode;
  static constexpr std::int64_t stickyDisabledKeyCode = HotkeyBinding::clearedKeyCode;
  static constexpr std::int64_t escapeKeyCode = 53;
  static constexpr std::int64_t spaceKeyCode = 49;
  static constexpr std::uint64_t fnFlag = 0x800000;
  // PC keyboards do not report Fn: push-to-talk is Right Control unless the
  // user chose otherwise, hands-free Control + Space.
  static constexpr std::int64_t defaultPushToTalkKeyCode = 62;
  static constexpr std::uint64_t defaultStickyModifierFlags = 0x40000;
  static const QString defaultStickyKeyDescription;

  KeyListener();
  ~KeyListener() override;

  Callback onFnKeyPressed;
  Callback onFnKeyReleased;
  Callback onStickyTriggered;
  Callback onContinuousTriggered;
  Callback onMeetingToggle;
  Callback onEscapePressed;
  Callback onPasteLastTranscriptTriggered;

  // Whether the session lets us watch the keyboard, read at every event;
  // unset, the display's XInput support decides at start and events count
  // as authorised. The dictation controller points it at the permission
  // service's flag.
  std::function<bool()> isAccessibilityAuthorized;

  void updatePasteLastShortcut(std::uint16_t keyCode, std::uint64_t modifiers);
  void clearPasteLastShortcut();
  std::int64_t pasteLastKeyCode() const { return pasteLastKeyCode_; }
  std::uint64_t pasteLastModifiers() const { return pasteLastModifiers_; }

  bool isRunning() const { return eventTap_ != nullptr; }
  // Running and the display connected: key events arrive from here on.
  bool isTapConnected() const { return eventTap_ && eventTap_->isConnected(); }
  // False after a start found the session untrusted: accessibility refused,
  // no X display with XInput 2.2, or a display that stayed unreachable.
  bool isAccessibilityTrusted() const { return accessibilityTrusted_; }
  bool isDictationTriggerHeld() const;
  bool isFnKeyPressed() const { return isFnKeyPressed_; }
  bool isCustomKeyPressed() const { return isCustomKeyPressed_; }
  const ToggleHotkeyState& stickyState() const { return stickyState_; }
  const ToggleHotkeyState& continuousState() const { return continuousState_; }
  const ToggleHotkeyState& meetingState() const { return meetingState_; }

  // A role's binding, read from HotkeySettings at each call.
  static HotkeyBinding binding(HotkeyRole role) { return HotkeySettings::binding(role); }
  // Stores the binding and posts keyBindingDidChange (a meeting binding
  // posts meetingSettingsDidChange too); any instance may be used.
  static void setBinding(HotkeyRole role, const HotkeyBinding& binding);

  void ensureRunning();
  void startListening();
  void stopListening();
  void shutdown();

  // The tap's decision: true passes the event on, false swallows it.
  bool handleEvent(const KeyEvent& event);
  bool shouldSuppressPushToTalkKeyEvent(const KeyEvent& event) const;
  // The keys the tap must keep from the focused application under the
  // current bindings (what shouldSuppressPushToTalkKeyEvent and the
  // paste-last rule swallow).
  std::vector<SwallowedKey> swallowedKeys() const;

  static std::int64_t getKeyCode(const KeyEvent& event) { return event.keyCode; }

  static void migrateKeyDescriptions();
  static std::optional<QString> modifierKeyDescription(std::int64_t keyCode);
  static bool isModifierKeyCode(std::int64_t keyCode);
  static bool isModifierKeyDown(std::int64_t keyCode, std::uint64_t flags);
  static std::uint64_t pushToTalkStoredFlags(std::uint64_t flags) { return flags & pushToTalkComboModifierMask; }
  static std::uint64_t normalizeBindingFlags(std::uint64_t flags, std::int64_t keyCode);
  static std::uint64_t nsModifierFlags(std::uint64_t flags) { return flags & 0x9E0000; }

 private:
  // Returns true when the recogniser handled the event.
  bool handleToggleHotkeyEvent(const KeyEvent& event, std::int64_t boundKeyCode, std::uint64_t boundModifierFlags,
                               ToggleHotkeyState& state, const Callback& onTrigger);
  void handleFnKeyFlags(const KeyEvent& event);
  void handleCustomModifierKeyFlags(const KeyEvent& event, std::int64_t keyCode, std::uint64_t modifiers);
  void press();
  void release(bool fn);
  void schedule(Callback KeyListener::*member);
  void syncSwallowedKeys();
  double monotonicSeconds() const;
  void notTrusted();
  void displayUnreachable();

  std::int64_t pasteLastKeyCode_ = 0;
  std::uint64_t pasteLastModifiers_ = 0;
  std::unique_ptr<EventTap> eventTap_;
  bool accessibilityTrusted_ = true;
  bool isFnKeyPressed_ = false;
  bool isCustomKeyPressed_ = false;
  ToggleHotkeyState stickyState_;
  ToggleHotkeyState continuousState_;
  ToggleHotkeyState meetingState_;
  ObserverToken bindingObserver_;
};
