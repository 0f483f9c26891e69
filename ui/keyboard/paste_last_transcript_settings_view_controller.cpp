/*
 * Captures a new paste-last shortcut and saves it once the user confirms. Key events arrive from
 * the capture view through onKeyPressed; handleKeyEvent() runs them through a chain of checks,
 * each ending in refuse(), then checks for conflicts, asks, stores the shortcut and announces the
 * change. turnOffShortcut() takes the same ask, store, announce path. The store must come before
 * postChanged(), so that observers that read the settings find the new value.
 */
#include "ui/keyboard/paste_last_transcript_settings_view_controller.h"

#include "core/notification_names.h"
#include "ui/keyboard/hotkey_alert.h"
#include "keyboard/hotkey_binding_conflict.h"
#include "keyboard/hotkey_descriptions.h"
#include "ui/keyboard/key_capture_view.h"
#include "keyboard/key_display_name.h"
#include "keyboard/hotkey_settings.h"
#include "keyboard/key_listener.h"
#include "keyboard/paste_last_carbon_modifiers.h"
#include "platform/base/notification_center.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Gives the display name of the key, or nullopt when it can't be used. A name from KeyDisplayName
// wins over the typed text, so "v" with no such name becomes "V", while blank text or "?" is
// rejected.
std::optional<QString> pasteLastKeyName(const KeyEvent& event) {
  if (event.keyCode == 53) return std::nullopt;  // Escape
  if (auto name = KeyDisplayName::namedKey(event.keyCode)) return name;
  const QString text = event.charactersIgnoringModifiers.trimmed();
  if (text.isEmpty() || text == QStringLiteral("?")) return std::nullopt;
  // One visible character may take two UTF-16 units, so a length of two is accepted when it starts
  // with a high surrogate. Other text of two or more units is rejected.
  if (text.size() == 1 || (text.size() == 2 && text.at(0).isHighSurrogate())) return text.toUpper();
  return std::nullopt;
}

// Picks the character kept for the menu: the first typed character if it is a letter or digit,
// otherwise one taken from the name. For the key "/" both tests fail and the last line returns
// "/". `name` should not be empty, or the result is empty too.
QString menuCharacter(const KeyEvent& event, const QString& name) {
  const QString chars = event.charactersIgnoringModifiers;
  if (!chars.isEmpty() && chars.at(0).isLetterOrNumber()) return chars.left(1).toLower();
  if (name.size() == 1 && name.at(0).isLetterOrNumber()) return name.toLower();
  return name.left(1).toLower();
}

void postChanged() {
  NotificationCenter::defaultCenter().post(NotificationName::pasteLastTranscriptShortcutDidChange);
  NotificationCenter::defaultCenter().post(NotificationName::transcriptHistoryMenuRefreshNeeded);
}

}  // namespace

PasteLastTranscriptSettingsViewController::PasteLastTranscriptSettingsViewController(QWidget* parent)
    : QWidget(parent) {
  const HotkeyAlert::CaptureLayout body = HotkeyAlert::makeCaptureLayout(
      this,
      QString::fromUtf8("Hold exactly two modifier keys (Ctrl, Alt, Shift, Super) and press a letter or number key —\n"
                        "for example Ctrl + Alt + V."),
      true, 28);
  keyCaptureView_ = body.view;
  instructionLabel_ = body.instruction;
  infoLabel_ = body.info;
  QVBoxLayout* inner = body.inner;
  inner->addWidget(instructionLabel_);
  inner->addSpacing(14);
  inner->addWidget(infoLabel_);
  inner->addSpacing(20);
  inner->addWidget(turnOffButton(), 0, Qt::AlignHCenter);
  inner->addStretch();
  // The callback holds a guarded pointer, so an event that comes after this widget is gone is
  // dropped.
  QPointer<PasteLastTranscriptSettingsViewController> self(this);
  keyCaptureView_->onKeyPressed = [self](const KeyEvent& event) {
    if (self) self->handleKeyEvent(event);
  };
}

QPushButton* PasteLastTranscriptSettingsViewController::turnOffButton() {
  // Created on first use and then reused; the constructor already calls this, so keyCaptureView_
  // must be set before it.
  if (!turnOffButton_) {
    turnOffButton_ = new QPushButton(QStringLiteral("Turn off global shortcut"), keyCaptureView_);
    turnOffButton_->setFocusPolicy(Qt::NoFocus);  // keys stay with the capture view
    connect(turnOffButton_, &QPushButton::clicked, this, [this] { turnOffShortcut(); });
  }
  return turnOffButton_;
}

void PasteLastTranscriptSettingsViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  keyCaptureView_->setFocus(Qt::OtherFocusReason);
}

// Rejects the current key press with a beep and a message; the stored shortcut stays as it is and
// the window keeps listening.
void PasteLastTranscriptSettingsViewController::refuse(const QString& message) {
  HotkeyAlert::beep();
  infoLabel_->setText(message);
}

void PasteLastTranscriptSettingsViewController::handleKeyEvent(const KeyEvent& event) {
  if (event.type != KeyEvent::keyDown) return;
  if (event.keyCode == KeyListener::escapeKeyCode) {
    refuse(QStringLiteral("Escape isn't used for this shortcut. Choose two modifiers plus another key."));
    return;
  }
  const std::uint64_t flags = event.flags;
  int held = 0;
  // Counts how many of the four modifier bits are set. Ctrl + Alt + V gives 2 and passes, Shift +
  // V gives 1, and Ctrl + Alt + Shift + V gives 3; the last two are refused with different
  // messages.
  for (std::uint64_t bit : {KeyEventFlags::command, KeyEventFlags::option, KeyEventFlags::control,
                            KeyEventFlags::shift}) {
    if (flags & bit) ++held;
  }
  if (held < 2) {
    refuse(QStringLiteral("Hold two modifier keys at the same time (for example Ctrl + Alt), then press a "
                          "letter or number."));
    return;
  }
  if (held > 2) {
    refuse(QString::fromUtf8("Use exactly two of Ctrl, Alt, Shift or Super — not three or four at once."));
    return;
  }
  // Fn is not among the four counted bits, so Ctrl + Alt + Fn still counts as 2 and has to be
  // caught here.
  if (flags & KeyEventFlags::fn) {
    refuse(QString::fromUtf8("Don’t include the Fn key. Use two of Ctrl, Alt, Shift and Super only."));
    return;
  }
  const auto name = pasteLastKeyName(event);
  if (!name) {
    refuse(QString::fromUtf8("That key isn’t supported. Try a letter or number key."));
    return;
  }
  const std::uint32_t carbon = PasteLastCarbonModifiers::fromNSEventFlags(flags & 0x1E0000);
  if (carbon == 0) {
    refuse(QString::fromUtf8("Couldn’t read the modifier keys. Please try again."));
    return;
  }
  const QString description = HotkeyDescriptions::modifierDescription(flags, *name, false);
  const QString menuChar = menuCharacter(event, *name);
  // The flags for the conflict check are rebuilt from `carbon`, the value that gets stored, and
  // not taken from the raw event.
  const std::uint64_t candidateFlags =
      PasteLastCarbonModifiers::nsMenuMask(carbon) & KeyListener::pushToTalkComboModifierMask;
  if (auto message = HotkeyBindingConflict::messageIfConflicts(event.keyCode, candidateFlags, description,
                                                               HotkeyBindingConflict::Role::pasteLastTranscript)) {
    refuse(*message);
    return;
  }
  QPointer<PasteLastTranscriptSettingsViewController> self(this);
  const bool save = HotkeyAlert::confirm(
      this, QStringLiteral("Use this shortcut?"),
      QString::fromUtf8("Zoved will listen for “") + description +
          QString::fromUtf8("” everywhere while the app is running.\n\nIf another app already uses this combination, "
                            "one of them won’t receive it."),
      QStringLiteral("Save"), QStringLiteral("Cancel"));
  // The window may be destroyed while the question is open, so no member is touched before this
  // check.
  if (!self) return;
  if (!save) {
    infoLabel_->setText(QStringLiteral("Cancelled"));
    return;
  }
  HotkeySettings::shared().setPasteLastShortcut(
      {true, static_cast<std::uint16_t>(event.keyCode), carbon, description, menuChar});
  postChanged();
  infoLabel_->setText(QString::fromUtf8("✅ Saved: ") + description);
}

void PasteLastTranscriptSettingsViewController::turnOffShortcut() {
  QPointer<PasteLastTranscriptSettingsViewController> self(this);
  const bool off = HotkeyAlert::confirm(
      this, QStringLiteral("Turn off global shortcut?"),
      QString::fromUtf8("You can still use “Paste Last Transcript” from the Zoved menu in the tray."),
      QStringLiteral("Turn Off"), QStringLiteral("Cancel"));
  if (!self || !off) return;
  // Starts from the stored shortcut and clears just `enabled`, so the key, modifiers and
  // description are kept.
  PasteLastShortcut shortcut = HotkeySettings::pasteLastShortcut();
  shortcut.enabled = false;
  HotkeySettings::shared().setPasteLastShortcut(shortcut);
  postChanged();
  infoLabel_->setText(QStringLiteral("Global shortcut is off. The tray menu item still works."));
}
