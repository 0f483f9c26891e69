/*
 * Turns raw key events into a push-to-talk binding. KeyCaptureView passes its events to
 * handleKeyEvent, which recognises a lone modifier on its release, a key with or without modifiers
 * on its press, and a modifier chord through chordPeak_. A recognised candidate goes to offer,
 * which refuses conflicts, and then to confirmAndSave, which asks the user and stores the binding.
 * The pressed-state map, press order, armed modifier and chord peak describe one gesture in
 * progress and are cleared together when the window is shown.
 */
#include "ui/keyboard/key_binding_settings_view_controller.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "core/notification_names.h"
#include "ui/keyboard/hotkey_alert.h"
#include "keyboard/hotkey_binding_conflict.h"
#include "keyboard/hotkey_descriptions.h"
#include "ui/keyboard/key_capture_view.h"
#include "keyboard/key_display_name.h"
#include "keyboard/key_listener.h"
#include "platform/base/notification_center.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr std::uint64_t bindingComboMask = KeyListener::pushToTalkComboModifierMask;
}

KeyBindingSettingsViewController::KeyBindingSettingsViewController(QWidget* parent) : QWidget(parent) {
  const HotkeyAlert::CaptureLayout body = HotkeyAlert::makeCaptureLayout(
      this,
      QString::fromUtf8("Select a single key or a key combination (e.g. %1 or Ctrl + Z).")
          .arg(KeyDisplayName::pushToTalkKeyName()),
      true);
  keyCaptureView_ = body.view;
  instructionLabel_ = body.instruction;
  infoLabel_ = body.info;
  HotkeyAlert::centreLabels(body);
  QPointer<KeyBindingSettingsViewController> self(this);
  keyCaptureView_->onKeyPressed = [self](const KeyEvent& event) {
    if (self) self->handleKeyEvent(event);
  };
}

void KeyBindingSettingsViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A modifier released while the window was hidden may have sent no event here, so old state
  // could misread the next press. Focus then goes to the capture view so that it receives the
  // keys.
  clearCaptureState();
  keyCaptureView_->setFocus(Qt::OtherFocusReason);
}

void KeyBindingSettingsViewController::clearCaptureState() {
  lastModifierPhysicalDown_.clear();
  modifierPressOrder_.clear();
  armedModifierOnly_.reset();
  chordPeak_.reset();
}

void KeyBindingSettingsViewController::refuse(const QString& message) {
  HotkeyAlert::beep();
  infoLabel_->setText(message);
}

void KeyBindingSettingsViewController::offer(std::int64_t keyCode, std::uint64_t modifierFlags,
                                             const QString& description) {
  if (auto message = HotkeyBindingConflict::messageIfConflicts(keyCode, modifierFlags, description,
                                                               HotkeyBindingConflict::Role::pushToTalk)) {
    refuse(*message);
    return;
  }
  confirmAndSave(keyCode, modifierFlags, description);
}

void KeyBindingSettingsViewController::handleKeyEvent(const KeyEvent& event) {
  if (event.type == KeyEvent::flagsChanged) {
    const std::int64_t code = event.keyCode;
    const auto name = KeyListener::modifierKeyDescription(code);
    if (!name) return;
    const bool down = KeyListener::isModifierKeyDown(code, event.flags);
    // operator[] yields false for a key not seen before, so its first down event counts as a
    // press. Comparing with the last state filters out events that change nothing for this key.
    const bool was = lastModifierPhysicalDown_[code];
    lastModifierPhysicalDown_[code] = down;
    if (down && !was) {
      if (std::find(modifierPressOrder_.begin(), modifierPressOrder_.end(), code) == modifierPressOrder_.end()) {
        modifierPressOrder_.push_back(code);
      }
      if (!armedModifierOnly_) {
        armedModifierOnly_ = std::make_pair(code, *name);
      } else {
        disarm();
      }
    } else if (!down && was) {
      std::erase(modifierPressOrder_, code);
      if (armedModifierOnly_ && armedModifierOnly_->first == code) {
        // Disarmed first, because offer can open a modal dialog whose nested loop may deliver more
        // events. Example: Ctrl down arms Ctrl and Ctrl up offers it; with Shift pressed in
        // between, Ctrl is disarmed and the decision is left to the chord peak.
        disarm();
        offer(code, 0, *name);
      } else {
        disarm();
      }
    }
    reconcileModifierChord(event.flags);
    return;
  }
  if (event.type != KeyEvent::keyDown || event.isAutoRepeat) return;
  if (event.keyCode == KeyListener::escapeKeyCode) {
    refuse(QStringLiteral("Escape is reserved to stop hands-free dictation."));
    return;
  }
  if (!KeyListener::isModifierKeyCode(event.keyCode)) {
    // An ordinary key means the held modifiers belong to a combination. For Ctrl + Z, releasing
    // Ctrl afterwards must not offer Ctrl alone or a chord, even if the key turns out to be
    // unsupported.
    disarm();
    chordPeak_.spoil();
  }
  const auto name = KeyDisplayName::label(event);
  if (!name) {
    refuse(QStringLiteral("Unsupported key. Please choose another key."));
    return;
  }
  const std::uint64_t normalized = KeyListener::normalizeBindingFlags(event.flags, event.keyCode);
  const std::uint64_t stored = KeyListener::pushToTalkStoredFlags(normalized);
  if (stored != 0) {
    const QString prefix = HotkeyDescriptions::pressOrderPrefix(modifierPressOrder_, event.flags);
    // The text follows the order in which the modifiers were pressed; an empty prefix falls back
    // to a description built from the flags. The order affects the text alone, since the flags are
    // a bit mask.
    const QString description =
        prefix.isEmpty() ? HotkeyDescriptions::modifierDescription(stored, *name) : prefix + *name;
    offer(event.keyCode, stored, description);
  } else {
    offer(event.keyCode, 0, *name);
  }
}

void KeyBindingSettingsViewController::reconcileModifierChord(std::uint64_t flags) {
  const std::optional<std::uint64_t> chord = chordPeak_.update(flags & bindingComboMask);
  if (!chord) return;
  const std::uint64_t peak = *chord;
  offer(KeyListener::modifierChordOnlySentinelKeyCode, peak, HotkeyDescriptions::modifierChordText(peak));
}

void KeyBindingSettingsViewController::confirmAndSave(std::int64_t keyCode, std::uint64_t modifierFlags,
                                                      const QString& description) {
  // The gesture is finished whatever the answer, so its state is dropped before the dialog opens.
  // handleKeyEvent calls reconcileModifierChord after a lone modifier's offer returns, and that
  // call must start from an empty peak.
  disarm();
  modifierPressOrder_.clear();
  chordPeak_.reset();
  Telemetry::trackEvent(EventType::hotkeyChangeAttempt, {{QStringLiteral("new_key"), description}});

  QString hint;
  // Tested first because a chord also has nonzero flags and would otherwise get the hint for
  // modifiers plus a key.
  if (keyCode == KeyListener::modifierChordOnlySentinelKeyCode) {
    hint = QStringLiteral("Hold these modifiers together to dictate, release to stop.");
  } else if (modifierFlags != 0) {
    hint = QStringLiteral("Hold the modifiers, press and hold the key to dictate, then release.");
  } else if (KeyListener::isModifierKeyCode(keyCode)) {
    hint = QStringLiteral("Hold this modifier to dictate, release to stop.");
  } else {
    hint = QStringLiteral("Hold this key to dictate, release to stop.");
  }
  const QString text = QString::fromUtf8("Push-to-talk will use “") + description + QString::fromUtf8("”.\n\n") + hint;
  QPointer<KeyBindingSettingsViewController> self(this);
  const bool save = HotkeyAlert::confirm(this, QStringLiteral("Use for push-to-talk?"), text, QStringLiteral("Save"),
                                         QStringLiteral("Cancel"));
  if (!self) return;
  if (save) {
    // The binding is set before the notification, so observers that read it back see the new one.
    KeyListener::setBinding(HotkeyRole::pushToTalk, {keyCode, modifierFlags, description});
    infoLabel_->setText(QString::fromUtf8("✅ Saved: ") + description);
    NotificationCenter::defaultCenter().post(NotificationName::keyBindingDidChange);
    Telemetry::trackEvent(EventType::hotkeyChangeConfirm, {{QStringLiteral("new_key"), description}});
  } else {
    infoLabel_->setText(QStringLiteral("Cancelled"));
    Telemetry::trackEvent(EventType::hotkeyChangeCancel, {{QStringLiteral("attempted_key"), description}});
  }
}
