/*
 * Captures the key binding of one toggle role and saves it after a question. The capture view's
 * events split two ways: modifier changes go to handleStickyFlagsChanged(), which looks for a
 * double tap and then feeds the chord tracking, and key presses go to handleKeyPress(), which
 * looks for a combination or a double tap. Each path checks for conflicts before it calls
 * confirmAndSaveSticky(), the one place that writes the binding. The tap times, key codes and
 * chord peak are shared state that is cleared whenever the window is shown.
 */
#include "ui/keyboard/sticky_key_settings_view_controller.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "core/notification_names.h"
#include "ui/keyboard/hotkey_alert.h"
#include "keyboard/hotkey_binding_conflict.h"
#include "keyboard/hotkey_descriptions.h"
#include "ui/keyboard/key_capture_view.h"
#include "keyboard/key_display_name.h"
#include "keyboard/key_listener.h"
#include "platform/base/clock.h"
#include "platform/base/notification_center.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr double doubleTapWindowSeconds = 0.4;
constexpr std::uint64_t stickyComboMask = KeyListener::pushToTalkComboModifierMask;

struct RoleEvents {
  EventType attempt, confirm, cancel;
};

// Picks the telemetry events for a role. The default branch serves handsFree, since the
// constructor refuses pushToTalk.
RoleEvents eventsOf(HotkeyRole role) {
  switch (role) {
    case HotkeyRole::continuous:
      return {EventType::continuousKeyChangeAttempt, EventType::continuousKeyChangeConfirm,
              EventType::continuousKeyChangeCancel};
    case HotkeyRole::meeting:
      return {EventType::meetingKeyChangeAttempt, EventType::meetingKeyChangeConfirm,
              EventType::meetingKeyChangeCancel};
    default:
      return {EventType::stickyKeyChangeAttempt, EventType::stickyKeyChangeConfirm,
              EventType::stickyKeyChangeCancel};
  }
}

}  // namespace

StickyKeySettingsViewController::StickyKeySettingsViewController(HotkeyRole role, QWidget* parent)
    : QWidget(parent), role_(role) {
  // qFatal ends the program, so a wrong role is caught when the window is built and not when a
  // binding is saved.
  if (role == HotkeyRole::pushToTalk) {
    qFatal("StickyKeySettingsViewController needs a toggle role");
  }
  const HotkeyAlert::CaptureLayout body = HotkeyAlert::makeCaptureLayout(
      this,
      QString::fromUtf8("Double-tap a key, or use a key combination (e.g. %1 or Ctrl + D).")
          .arg(KeyDisplayName::pushToTalkKeyName()),
      false);
  keyCaptureView_ = body.view;
  instructionLabel_ = body.instruction;
  infoLabel_ = body.info;
  HotkeyAlert::centreLabels(body);
  QPointer<StickyKeySettingsViewController> self(this);
  keyCaptureView_->onKeyPressed = [self](const KeyEvent& event) {
    if (!self) return;
    if (event.type == KeyEvent::flagsChanged) {
      self->handleStickyFlagsChanged(event);
    } else {
      self->handleKeyPress(event);
    }
  };
}

void StickyKeySettingsViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Without this, a tap or a held modifier remembered from an earlier showing could count towards
  // a new gesture.
  clearCaptureState();
  keyCaptureView_->setFocus(Qt::OtherFocusReason);
}

// Seconds with a fraction, the unit of doubleTapWindowSeconds: 1500 ms becomes 1.5.
double StickyKeySettingsViewController::now() const {
  return static_cast<double>(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0;
}

void StickyKeySettingsViewController::clearCaptureState() {
  lastModifierKeyCode_.reset();
  lastModifierTapTime_ = 0;
  lastPlainKeyCode_.reset();
  lastPlainKeyTapTime_ = 0;
  modifierPhysicalWasDown_.clear();
  chordPeak_.reset();
}

void StickyKeySettingsViewController::refuse(const QString& message) {
  HotkeyAlert::beep();
  infoLabel_->setText(message);
}

void StickyKeySettingsViewController::handleStickyFlagsChanged(const KeyEvent& event) {
  const std::int64_t code = event.keyCode;
  const auto name = KeyListener::modifierKeyDescription(code);
  if (!name) return;
  const bool down = KeyListener::isModifierKeyDown(code, event.flags);
  // A key not seen before is inserted as false, so its first press counts as a change from up to
  // down.
  const bool was = modifierPhysicalWasDown_[code];
  modifierPhysicalWasDown_[code] = down;
  if (down && !was) {
    const double t = now();
    // Times are taken from press to press. Presses of the same key at 10.0 and 10.3 are 0.3 s
    // apart and complete the double tap; at 10.0 and 10.5 the second one becomes the first tap of
    // a new pair.
    if (lastModifierKeyCode_ == code && t - lastModifierTapTime_ <= doubleTapWindowSeconds) {
      if (auto message =
              HotkeyBindingConflict::messageIfConflicts(code, 0, *name, HotkeyBindingConflict::roleOf(role_))) {
        refuse(*message);
      } else {
        confirmAndSaveSticky(code, 0, *name);
      }
      // Forgets the finished pair, so a third quick tap starts over instead of completing another
      // one.
      lastModifierKeyCode_.reset();
    } else {
      lastModifierKeyCode_ = code;
      lastModifierTapTime_ = t;
    }
  }
  // Runs on presses and releases alike, because the chord tracking needs to see modifiers go up as
  // well as down.
  reconcileModifierChord(event.flags);
}

void StickyKeySettingsViewController::handleKeyPress(const KeyEvent& event) {
  // Auto-repeat must be dropped: a key held down would otherwise repeat within 0.4 s and pass for
  // a double tap.
  if (event.type != KeyEvent::keyDown || event.isAutoRepeat) return;
  if (event.keyCode == KeyListener::escapeKeyCode) {
    refuse(QStringLiteral("Escape is reserved to stop active dictation."));
    return;
  }
  if (!KeyListener::isModifierKeyCode(event.keyCode)) {
    // An ordinary key makes this a key combination, so the modifiers held with it must not also be
    // offered as a chord of their own.
    chordPeak_.spoil();
  }
  const auto name = KeyDisplayName::label(event);
  if (!name) {
    refuse(QStringLiteral("Unsupported key. Please choose another key."));
    return;
  }
  const std::uint64_t stored =
      KeyListener::pushToTalkStoredFlags(KeyListener::normalizeBindingFlags(event.flags, event.keyCode));
  const QString description = stored ? HotkeyDescriptions::modifierDescription(stored, *name) : *name;
  // Checked before taps are counted, so a key that is already taken is refused on its first tap.
  if (auto message = HotkeyBindingConflict::messageIfConflicts(event.keyCode, stored, description,
                                                               HotkeyBindingConflict::roleOf(role_))) {
    refuse(*message);
    lastPlainKeyCode_.reset();
    return;
  }
  // With modifiers one press is enough. Without them `stored` is 0 and the key has to be tapped
  // twice, as below.
  if (stored != 0) {
    lastPlainKeyCode_.reset();
    confirmAndSaveSticky(event.keyCode, stored, description);
    return;
  }
  const double t = now();
  if (lastPlainKeyCode_ == event.keyCode && t - lastPlainKeyTapTime_ <= doubleTapWindowSeconds) {
    lastPlainKeyCode_.reset();
    confirmAndSaveSticky(event.keyCode, 0, description);
  } else {
    lastPlainKeyCode_ = event.keyCode;
    lastPlainKeyTapTime_ = t;
  }
}

void StickyKeySettingsViewController::reconcileModifierChord(std::uint64_t flags) {
  // Bits outside the mask are removed first, so they neither start nor change a chord. An empty
  // result means there is nothing to offer yet.
  const std::optional<std::uint64_t> chord = chordPeak_.update(flags & stickyComboMask);
  if (!chord) return;
  const std::uint64_t peak = *chord;
  const QString description = HotkeyDescriptions::modifierChordText(peak);
  // A chord has no ordinary key, so the sentinel key code takes its place both in the conflict
  // check and in the saved binding.
  if (auto message = HotkeyBindingConflict::messageIfConflicts(KeyListener::modifierChordOnlySentinelKeyCode, peak,
                                                               description, HotkeyBindingConflict::roleOf(role_))) {
    refuse(*message);
    return;
  }
  confirmAndSaveSticky(KeyListener::modifierChordOnlySentinelKeyCode, peak, description);
}

void StickyKeySettingsViewController::confirmAndSaveSticky(std::int64_t keyCode, std::uint64_t modifierFlags,
                                                           const QString& description) {
  // Cleared before the question opens, so that a tap or chord from before it can't be completed by
  // keys pressed afterwards.
  chordPeak_.reset();
  lastPlainKeyCode_.reset();
  const RoleEvents events = eventsOf(role_);
  Telemetry::trackEvent(events.attempt, {{QStringLiteral("new_key"), description}});

  const bool chordOnly = keyCode == KeyListener::modifierChordOnlySentinelKeyCode;
  // A double tap is shown as the name twice: "F5" becomes "F5 + F5", while "Ctrl + D" stays as it
  // is. The binding and the telemetry keep the single description.
  const QString shown = (modifierFlags == 0 && !chordOnly) ? description + QStringLiteral(" + ") + description
                                                           : description;
  QString hint;
  if (chordOnly) {
    hint = QStringLiteral("Press this modifier combination once to start speaking, press again to stop.");
  } else if (modifierFlags != 0) {
    hint = QStringLiteral("Press this shortcut once to start speaking, press again to stop.");
  } else {
    hint = QStringLiteral("Double-tap to start, double-tap again to stop.");
  }
  const QString text = QStringLiteral("Use '") + shown + QStringLiteral("'?\n\n") + hint;
  QPointer<StickyKeySettingsViewController> self(this);
  const bool yes =
      HotkeyAlert::confirm(this, QStringLiteral("Set Hotkey"), text, QStringLiteral("Yes"), QStringLiteral("Cancel"));
  // The question may outlive this window; in that case nothing is saved and no cancel event is
  // sent.
  if (!self) return;
  if (!yes) {
    infoLabel_->setText(QStringLiteral("Cancelled"));
    Telemetry::trackEvent(events.cancel, {{QStringLiteral("attempted_key"), description}});
    return;
  }
  // The binding is set before the notification goes out, so observers that read it back get the
  // new one.
  KeyListener::setBinding(role_, {keyCode, modifierFlags, description});
  infoLabel_->setText(QString::fromUtf8("✅ Hotkey: ") + shown);
  NotificationCenter::defaultCenter().post(NotificationName::keyBindingDidChange);
  Telemetry::trackEvent(events.confirm, {{QStringLiteral("new_key"), description}});
}
