/*
 * Turns the keyboard tap's events into hotkey callbacks and works out which keys the tap has to
 * swallow. Starting the listener creates the tap, which hands each event to handleEvent; that
 * tries the paste-last shortcut, Escape, the three toggles and then push-to-talk, in that order,
 * and an early match ends the search. Held keys and earlier taps are remembered in member state,
 * which keeps repeats from firing twice and which stopListening clears. Callbacks are queued on
 * the main queue, so the tap gets its answer without waiting for them. The swallow list is worked
 * out again whenever the shortcut or a binding changes.
 */
#include "keyboard/key_listener.h"

#include "core/event_type.h"
#include "core/meet_cache_settings.h"
#include "core/telemetry.h"
#include "core/notification_names.h"
#include "keyboard/key_display_name.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"

#include <QMetaType>
#include <QPointer>

namespace {

// Built on first use, so it does not depend on the order in which static objects of different
// files are initialised.
const Log& keyListenerLog() {
  static const Log l(QStringLiteral("keylistener"));
  return l;
}

// The modifiers compared for the paste-last shortcut. Fn (0x800000) lies outside the mask, so
// holding it neither makes nor breaks a match.
constexpr std::uint64_t exactModifierMask = 0x1E0000;  // Shift, Control, Option, Command
// Longest gap between two taps of a toggle key that still counts as a double tap; a gap of exactly
// 0.4 s counts.
constexpr double doubleTapWindowSeconds = 0.4;

// The log's name of each role.
const char* roleLogName(HotkeyRole role) {
  switch (role) {
    case HotkeyRole::pushToTalk: return "Push-to-talk";
    case HotkeyRole::handsFree: return "Sticky";
    case HotkeyRole::continuous: return "Continuous";
    case HotkeyRole::meeting: return "Meeting";
  }
  return "";
}

// The meeting hotkey is live only while the meeting feature is on.
bool isToggleLive(HotkeyRole role) {
  return role != HotkeyRole::meeting || MeetCacheSettings::meetingsEnabled();
}

}  // namespace

const QString KeyListener::defaultStickyKeyDescription = QStringLiteral("Ctrl + Space");

KeyListener::KeyListener() = default;

KeyListener::~KeyListener() { shutdown(); }

// MARK: bindings

void KeyListener::setBinding(HotkeyRole role, const HotkeyBinding& binding) {
  // Stored before the notifications go out, because observers read the binding back from
  // HotkeySettings.
  HotkeySettings::shared().setBinding(role, binding);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.post(NotificationName::keyBindingDidChange);
  if (role == HotkeyRole::meeting) center.post(NotificationName::meetingSettingsDidChange);
  keyListenerLog().info(QString::fromUtf8("🔧 %1 key set: code=%2 flags=%3")
                 .arg(QLatin1String(roleLogName(role)))
                 .arg(binding.keyCode)
                 .arg(binding.modifierFlags));
}

// Renames saved single-modifier bindings whose description differs from the current key name.
// Chords, ordinary keys and roles with nothing stored are left alone, and an equal description is
// skipped, so a run that finds the names up to date writes nothing. Only the description is
// written; no binding notification is posted from here.
void KeyListener::migrateKeyDescriptions() {
  struct Role {
    HotkeyRole role;
    const char* logFormat;  // null: silent
  };
  const Role roles[] = {
      {HotkeyRole::pushToTalk, "Migrated hold key description: '%1' → '%2'"},
      {HotkeyRole::handsFree, "Migrated sticky key description: '%1' → '%2'"},
      {HotkeyRole::continuous, nullptr},
  };
  for (const Role& role : roles) {
    if (!HotkeySettings::hasStoredKeyCode(role.role)) continue;
    const HotkeyBinding binding = HotkeySettings::binding(role.role);
    if (binding.modifierFlags != 0) continue;
    const auto name = modifierKeyDescription(binding.keyCode);
    if (!name) continue;
    if (binding.description == *name) continue;
    HotkeySettings::shared().setDescription(role.role, *name);
    if (role.logFormat) {
      keyListenerLog().info(QString::fromUtf8(role.logFormat).arg(binding.description.value_or(QStringLiteral("(nil)")), *name));
    }
  }
}

std::optional<QString> KeyListener::modifierKeyDescription(std::int64_t keyCode) {
  return KeyDisplayName::modifierKeyName(keyCode);
}

bool KeyListener::isModifierKeyCode(std::int64_t keyCode) {
  switch (keyCode) {
    case 55: case 54: case 58: case 61: case 56: case 60: case 59: case 62: case 63:
      return true;
    default:
      return false;
  }
}

// Tells whether one particular modifier key is down, using a bit for that key and not the general
// modifier flag. Right Control (62) needs 0x2000, so flags holding only the general Control bit
// 0x40000 give false. A key code outside the list is never down.
bool KeyListener::isModifierKeyDown(std::int64_t keyCode, std::uint64_t flags) {
  std::uint64_t bit = 0;
  switch (keyCode) {
    case 54: bit = 0x10; break;
    case 55: bit = 0x8; break;
    case 56: bit = 0x2; break;
    case 58: bit = 0x20; break;
    case 59: bit = 0x1; break;
    case 60: bit = 0x4; break;
    case 61: bit = 0x40; break;
    case 62: bit = 0x2000; break;
    case 63: bit = 0x800000; break;
    default: return false;
  }
  return (flags & bit) != 0;
}

std::uint64_t KeyListener::normalizeBindingFlags(std::uint64_t flags, std::int64_t keyCode) {
  // The range is checked before the cast, since a larger code would wrap to 16 bits and could pass
  // for a function key.
  if (keyCode >= 0 && keyCode <= 0xFFFF && KeyDisplayName::isFunctionKey(static_cast<std::uint16_t>(keyCode))) {
    // For a function key, Fn is not kept as part of the chord: 0x840000 becomes 0x40000.
    return flags & ~fnFlag;
  }
  return flags;
}

// MARK: paste-last shortcut

void KeyListener::updatePasteLastShortcut(std::uint16_t keyCode, std::uint64_t modifiers) {
  // handleEvent compares the modifiers for equality after masking the event with
  // exactModifierMask, so they must lie within that mask to match. Zero modifiers turn the
  // shortcut off, whatever the key code.
  pasteLastKeyCode_ = keyCode;
  pasteLastModifiers_ = modifiers;
  keyListenerLog().info(QStringLiteral("Paste Last shortcut configured in the key listener: key=%1 mods=0x%2")
                 .arg(keyCode)
                 .arg(modifiers, 0, 16));
  syncSwallowedKeys();
}

void KeyListener::clearPasteLastShortcut() {
  pasteLastKeyCode_ = 0;
  pasteLastModifiers_ = 0;
  syncSwallowedKeys();
}

// Covers push-to-talk and the two dictation toggles; the meeting toggle's state is not consulted.
bool KeyListener::isDictationTriggerHeld() const {
  auto any = [](const ToggleHotkeyState& s) {
    return s.isComboKeyDown || s.chordSatisfiedPreviously || s.isSingleKeyDown || s.isSingleKeyHeld;
  };
  return isFnKeyPressed_ || isCustomKeyPressed_ || any(stickyState_) || any(continuousState_);
}

// MARK: lifecycle

void KeyListener::ensureRunning() {
  // A running tap is left as it is, whereas startListening would restart it and forget the keys
  // held at that moment.
  if (!isRunning()) startListening();
}

void KeyListener::startListening() {
  // Starting again replaces the earlier tap and observer and begins with clean key state.
  stopListening();
  // A display that does not answer yet counts as trusted: the tap keeps
  // trying it and reports when it stays away.
  const bool trusted = isAccessibilityAuthorized
                           ? isAccessibilityAuthorized()
                           : EventTap::availability() != EventTap::Availability::unsupported;
  accessibilityTrusted_ = trusted;
  if (!trusted) {
    notTrusted();
    return;
  }
  auto tap = EventTap::make(EventTap::Kind::active);
  // The tap's callbacks hold a QPointer, which turns null when the listener is destroyed. An event
  // arriving after that is passed on.
  QPointer<KeyListener> self(this);
  tap->onDisplayUnreachable = [self] {
    if (self) self->displayUnreachable();
  };
  const bool started = tap->start([self](const KeyEvent& event) { return self ? self->handleEvent(event) : true; });
  if (!started) {
    keyListenerLog().error(QString::fromUtf8("❌ Failed to create event tap"));
    Telemetry::trackEvent(EventType::keyListenerStartFailed,
                                            {{QStringLiteral("reason"), QStringLiteral("event_tap_creation_failed")}});
    return;
  }
  // Kept only once it has started, so isRunning() stays false after a failed start.
  eventTap_ = std::move(tap);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  bindingObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::keyBindingDidChange, NotificationCenter::Delivery::MainQueue,
                                 [self](const Notification&) {
                                   if (self) self->syncSwallowedKeys();
                                 }));
  // The observer reports later changes only; this hands the new tap the bindings that already
  // exist.
  syncSwallowedKeys();
  Telemetry::trackEvent(EventType::keyListenerStarted);
  keyListenerLog().debug(QString::fromUtf8("✅ Key listener started"));
}

void KeyListener::notTrusted() {
  keyListenerLog().error(QString::fromUtf8("❌ Accessibility permissions not granted"));
  Telemetry::trackEvent(EventType::keyListenerStartFailed,
                                          {{QStringLiteral("reason"), QStringLiteral("accessibility_not_granted")}});
}

void KeyListener::displayUnreachable() {
  // The tap has logged the display and stopped; without a keyboard to watch
  // the session is as good as untrusted.
  stopListening();
  // Set after stopping, so isAccessibilityTrusted() tells this stop apart from an ordinary one,
  // which leaves the flag alone.
  accessibilityTrusted_ = false;
  notTrusted();
}

void KeyListener::stopListening() {
  bindingObserver_.reset();
  if (eventTap_) {
    eventTap_->stop();
    eventTap_.reset();
  }
  // The flags are cleared directly and not through release(), so stopping during a hold schedules
  // no release callback.
  isFnKeyPressed_ = false;
  isCustomKeyPressed_ = false;
  stickyState_ = {};
  continuousState_ = {};
  meetingState_ = {};
  keyListenerLog().debug(QString::fromUtf8("✅ Key listener stopped"));
}

void KeyListener::shutdown() {
  stopListening();
  // Work queued by schedule() looks its callback up when it runs, so clearing these also silences
  // presses and releases still waiting. A toggle callback was copied when it triggered and is not
  // affected.
  onFnKeyPressed = nullptr;
  onFnKeyReleased = nullptr;
  onStickyTriggered = nullptr;
  onContinuousTriggered = nullptr;
  onMeetingToggle = nullptr;
  onEscapePressed = nullptr;
  onPasteLastTranscriptTriggered = nullptr;
  clearPasteLastShortcut();
  keyListenerLog().notice(QString::fromUtf8("✅ Key listener shutdown"));
}

// MARK: deciding

double KeyListener::monotonicSeconds() const {
  // The clock counts in milliseconds: 12345 becomes 12.345.
  return static_cast<double>(Clock::shared().monotonicNow().count()) / 1000.0;
}

// Takes the member and not its value, so the callback that runs is the one set at delivery time.
// An unset callback, or a listener destroyed in the meantime, makes the queued work do nothing.
void KeyListener::schedule(Callback KeyListener::*member) {
  QPointer<KeyListener> self(this);
  MainQueue::async([self, member] {
    if (!self) return;
    if (Callback callback = (*self).*member) callback();
  });
}

void KeyListener::press() {
  schedule(&KeyListener::onFnKeyPressed);
}

// `fn` selects the flag to clear. Both kinds of push-to-talk key report through the same callback.
// Callers check the flag first, so one hold gives one release.
void KeyListener::release(bool fn) {
  if (fn) {
    isFnKeyPressed_ = false;
  } else {
    isCustomKeyPressed_ = false;
  }
  schedule(&KeyListener::onFnKeyReleased);
}

bool KeyListener::handleEvent(const KeyEvent& event) {
  const std::uint32_t type = event.type;
  const std::int64_t key = event.keyCode;
  const std::uint64_t flags = event.flags;

  // Types from this value up are notices about the tap itself and carry no key to match, so they
  // are dealt with before any hotkey.
  if (type >= KeyEvent::tapDisabledByTimeout) {
    const bool authorised = isAccessibilityAuthorized ? isAccessibilityAuthorized() : true;
    if (eventTap_ && authorised) {
      eventTap_->reenable();
      keyListenerLog().info(QStringLiteral("Event tap re-enabled after system disable"));
    }
    return true;
  }
  // Without permission the event passes untouched and no key state changes.
  if (isAccessibilityAuthorized && !isAccessibilityAuthorized()) return true;

  // Comes first, so this shortcut wins over a toggle or push-to-talk on the same key. The
  // modifiers must match exactly: with Control + Option stored, Control + Option + Shift does not
  // fire.
  if (type == KeyEvent::keyDown && pasteLastModifiers_ != 0 && key == pasteLastKeyCode_ &&
      (flags & exactModifierMask) == pasteLastModifiers_) {
    schedule(&KeyListener::onPasteLastTranscriptTriggered);
    return false;
  }

  // Escape is only observed and still reaches the application. Returning here means the hotkeys
  // below never see its key-down.
  if (type == KeyEvent::keyDown && key == escapeKeyCode) {
    schedule(&KeyListener::onEscapePressed);
    return true;
  }

  struct Toggle {
    HotkeyRole role;
    ToggleHotkeyState& state;
    const Callback& onTrigger;
  };
  // The order is the priority: once a toggle claims an event, later toggles and push-to-talk do
  // not get it. The states are references, so what a recogniser records lasts until the next
  // event.
  const Toggle toggles[] = {{HotkeyRole::handsFree, stickyState_, onStickyTriggered},
                            {HotkeyRole::continuous, continuousState_, onContinuousTriggered},
                            {HotkeyRole::meeting, meetingState_, onMeetingToggle}};
  for (const Toggle& toggle : toggles) {
    if (!isToggleLive(toggle.role)) continue;
    const HotkeyBinding bound = binding(toggle.role);
    if (bound.isCleared()) continue;
    if (handleToggleHotkeyEvent(event, bound.keyCode, bound.modifierFlags, toggle.state, toggle.onTrigger)) {
      // A claimed event is passed on, so toggles do not swallow their keys.
      return true;
    }
  }

  const HotkeyBinding pushToTalk = binding(HotkeyRole::pushToTalk);
  const std::int64_t c = pushToTalk.keyCode;
  const std::uint64_t m = pushToTalk.modifierFlags;
  // For push-to-talk the cleared code does not mean off: it selects the Fn key.
  if (c == stickyDisabledKeyCode) {
    if (type == KeyEvent::flagsChanged) handleFnKeyFlags(event);
  } else if (c == modifierChordOnlySentinelKeyCode && m != 0) {
    if (type == KeyEvent::flagsChanged) handleCustomModifierKeyFlags(event, c, m);
  } else if (m != 0) {
    // XOR leaves the bits that differ, so a missing modifier and an extra one both break the
    // match.
    const bool exact = ((flags ^ m) & pushToTalkComboModifierMask) == 0;
    if (type == KeyEvent::keyDown && key == c && exact && !isCustomKeyPressed_) {
      isCustomKeyPressed_ = true;
      press();
    } else if (type == KeyEvent::keyUp && key == c && isCustomKeyPressed_) {
      // The key's release ends the hold even if the modifiers have changed by then.
      release(false);
    } else if (type == KeyEvent::flagsChanged && isCustomKeyPressed_ && !exact) {
      // Letting go of a modifier, or adding one, ends the hold before the key comes up. The later
      // key-up finds the flag cleared and does not release twice.
      release(false);
    }
  } else if (isModifierKeyCode(c)) {
    if (type == KeyEvent::flagsChanged) handleCustomModifierKeyFlags(event, c, m);
  } else {
    // Modifiers are not checked for a plain key. The flag filters out auto-repeat, which arrives
    // as further key-downs.
    if (type == KeyEvent::keyDown && key == c && !isCustomKeyPressed_) {
      isCustomKeyPressed_ = true;
      press();
    } else if (type == KeyEvent::keyUp && key == c && isCustomKeyPressed_) {
      release(false);
    }
  }

  const bool pass = !shouldSuppressPushToTalkKeyEvent(event);
  // The meeting feature can be switched without a binding notification, so the list is refreshed
  // here as well.
  syncSwallowedKeys();
  return pass;
}

void KeyListener::handleFnKeyFlags(const KeyEvent& event) {
  const bool fnDown = (event.flags & fnFlag) != 0;
  if (fnDown && !isFnKeyPressed_) {
    isFnKeyPressed_ = true;
    press();
  } else if (!fnDown && isFnKeyPressed_) {
    release(true);
  }
}

void KeyListener::handleCustomModifierKeyFlags(const KeyEvent& event, std::int64_t keyCode, std::uint64_t modifiers) {
  bool down = false;
  if (keyCode == modifierChordOnlySentinelKeyCode) {
    // The whole set must be equal, so adding a modifier to a held chord counts as letting it go.
    down = (event.flags & pushToTalkComboModifierMask) == (modifiers & pushToTalkComboModifierMask);
  } else {
    down = isModifierKeyDown(keyCode, event.flags);
  }
  if (down && !isCustomKeyPressed_) {
    isCustomKeyPressed_ = true;
    press();
  } else if (!down && isCustomKeyPressed_) {
    release(false);
  }
}

// Decides from the binding and the event alone, not from the hold flags, so auto-repeats are
// swallowed like the first key-down. Changes in Fn and the other modifiers always pass.
// swallowedKeys() mirrors these rules and has to change with them.
bool KeyListener::shouldSuppressPushToTalkKeyEvent(const KeyEvent& event) const {
  if (event.type != KeyEvent::keyDown && event.type != KeyEvent::keyUp) return false;
  const HotkeyBinding pushToTalk = binding(HotkeyRole::pushToTalk);
  const std::int64_t c = pushToTalk.keyCode;
  const std::uint64_t m = pushToTalk.modifierFlags;
  if (event.keyCode != c) return false;
  if (c != stickyDisabledKeyCode && c != modifierChordOnlySentinelKeyCode && m != 0) {
    return ((event.flags ^ m) & pushToTalkComboModifierMask) == 0;
  }
  return m == 0 && c >= 0 && !isModifierKeyCode(c);
}

// Recognises one toggle in one of four forms: a modifier-only chord, a key with modifiers, a
// modifier tapped twice or a plain key tapped twice. Returning true keeps the event from the
// remaining hotkeys, which does not always mean that the toggle fired.
bool KeyListener::handleToggleHotkeyEvent(const KeyEvent& event, std::int64_t boundKeyCode,
                                          std::uint64_t boundModifierFlags, ToggleHotkeyState& state,
                                          const Callback& onTrigger) {
  const std::uint32_t type = event.type;
  const std::int64_t key = event.keyCode;
  const std::uint64_t flags = event.flags;
  auto trigger = [&] {
    // The callback as it is now, not when the work runs.
    if (Callback callback = onTrigger) MainQueue::async(std::move(callback));
  };
  // Fires on the second of two close taps. Taps at 10.0 and 10.3 fire and reset the time to 0, so
  // a third at 10.5 starts a new pair; without the reset it would fire again.
  auto countTap = [&] {
    const double now = monotonicSeconds();
    if (now - state.lastTapTime <= doubleTapWindowSeconds) {
      state.lastTapTime = 0;
      trigger();
      return true;
    }
    state.lastTapTime = now;
    return false;
  };

  if (boundKeyCode == modifierChordOnlySentinelKeyCode && boundModifierFlags != 0) {
    if (type != KeyEvent::flagsChanged) return false;
    const std::uint64_t bound = boundModifierFlags & pushToTalkComboModifierMask;
    // An empty set is refused, since it would match whenever no modifier is down. Fires only on
    // the change to satisfied, so going past the chord and back to it fires again.
    const bool satisfied = bound != 0 && (flags & pushToTalkComboModifierMask) == bound;
    if (satisfied && !state.chordSatisfiedPreviously) trigger();
    state.chordSatisfiedPreviously = satisfied;
    return false;
  }

  if (boundModifierFlags != 0) {
    const std::uint64_t bound = boundModifierFlags & pushToTalkComboModifierMask;
    if (type == KeyEvent::keyDown && key == boundKeyCode) {
      // The bound key without all its modifiers is still claimed, only not fired. Extra modifiers
      // are allowed: 0x40000 bound and 0x60000 held leaves no bit missing.
      if ((bound & ~flags) != 0) return true;
      if (event.isAutoRepeat) return true;
      if (state.isComboKeyDown) return true;
      state.isComboKeyDown = true;
      trigger();
      return true;
    }
    if (type == KeyEvent::keyUp && key == boundKeyCode) {
      state.isComboKeyDown = false;
      return true;
    }
    // Letting go of a needed modifier re-arms the toggle even though the key's own release has not
    // been seen.
    if (type == KeyEvent::flagsChanged && (bound & ~flags) != 0) state.isComboKeyDown = false;
    return false;
  }

  if (isModifierKeyCode(boundKeyCode)) {
    if (type != KeyEvent::flagsChanged) return false;
    if (!isModifierKeyDown(boundKeyCode, flags)) {
      state.isSingleKeyDown = false;
      return false;
    }
    // Changes of other modifiers arrive here too while this key stays down; only its own change
    // from up to down is a tap.
    if (state.isSingleKeyDown) return false;
    state.isSingleKeyDown = true;
    return countTap();
  }

  if (type == KeyEvent::keyDown && key == boundKeyCode) {
    // Auto-repeat of a held key must not count as the second tap.
    if (state.isSingleKeyHeld) return false;
    state.isSingleKeyHeld = true;
    return countTap();
  }
  if (type == KeyEvent::keyUp && key == boundKeyCode) state.isSingleKeyHeld = false;
  return false;
}

// MARK: swallowing on the window system

std::vector<SwallowedKey> KeyListener::swallowedKeys() const {
  std::vector<SwallowedKey> keys;
  if (pasteLastModifiers_ != 0) keys.push_back({pasteLastKeyCode_, pasteLastModifiers_ & exactModifierMask, false});
  const HotkeyBinding pushToTalk = binding(HotkeyRole::pushToTalk);
  const std::int64_t c = pushToTalk.keyCode;
  const std::uint64_t m = pushToTalk.modifierFlags;
  // A key chord toggle on the same key claims every event of that key
  // before push-to-talk does, so those events always pass.
  auto toggleChordOn = [&](std::int64_t code, std::uint64_t flags) {
    return code == c && code != stickyDisabledKeyCode && code != modifierChordOnlySentinelKeyCode && flags != 0;
  };
  for (HotkeyRole role : {HotkeyRole::handsFree, HotkeyRole::continuous, HotkeyRole::meeting}) {
    if (!isToggleLive(role)) continue;
    const HotkeyBinding toggle = binding(role);
    // Only the push-to-talk entry is left out; the paste-last entry already in the list stays.
    if (toggleChordOn(toggle.keyCode, toggle.modifierFlags)) return keys;
  }
  if (c != stickyDisabledKeyCode && c != modifierChordOnlySentinelKeyCode && m != 0) {
    // No PC keyboard reports Fn: a chord that needs it never matches, and
    // grabbing the rest of it would take those keys for nothing.
    if (!(m & fnFlag)) keys.push_back({c, m & pushToTalkComboModifierMask, false});
  } else if (m == 0 && c >= 0 && !isModifierKeyCode(c)) {
    // A plain key is swallowed whatever modifiers are held, matching
    // shouldSuppressPushToTalkKeyEvent.
    keys.push_back({c, 0, true});
  }
  return keys;
}

void KeyListener::syncSwallowedKeys() {
  // Does nothing while stopped; startListening sends the list once there is a tap.
  if (eventTap_) eventTap_->setSwallowedKeys(swallowedKeys());
}
