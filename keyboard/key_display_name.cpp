#include "keyboard/key_display_name.h"

#include "keyboard/hotkey_settings.h"
#include "keyboard/key_listener.h"
#include "platform/desktop_session.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/wayland/compositor_bindings.h"

#include <QStringList>

#include <array>
#include <utility>

namespace KeyDisplayName {

namespace {

constexpr std::array<std::uint16_t, 19> functionKeys{122, 120, 99,  118, 96,  97, 98, 100, 101, 109,
                                                     103, 111, 105, 107, 113, 106, 64, 79, 80};

std::optional<QString> fixedName(std::int64_t keyCode) {
  if (auto name = KeyDisplayName::namedKey(keyCode)) return name;
  for (std::size_t i = 0; i < functionKeys.size(); ++i) {
    if (functionKeys[i] == keyCode) return QStringLiteral("F%1").arg(i + 1);
  }
  return std::nullopt;
}

std::optional<QString> usLetter(std::int64_t keyCode) {
  static const std::pair<int, char> letters[] = {
      {0, 'A'},  {1, 'S'},  {2, 'D'},  {3, 'F'},  {4, 'H'},  {5, 'G'},  {6, 'Z'},  {7, 'X'},  {8, 'C'},
      {9, 'V'},  {11, 'B'}, {12, 'Q'}, {13, 'W'}, {14, 'E'}, {15, 'R'}, {16, 'Y'}, {17, 'T'}, {31, 'O'},
      {32, 'U'}, {34, 'I'}, {35, 'P'}, {37, 'L'}, {38, 'J'}, {40, 'K'}, {45, 'N'}, {46, 'M'},
  };
  for (const auto& [code, letter] : letters) {
    if (code == keyCode) return QString(QChar(letter));
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> modifierKeyName(std::int64_t keyCode) {
  switch (keyCode) {
    case 54: return QStringLiteral("Right Super");
    case 55: return QStringLiteral("Left Super");
    case 56: return QStringLiteral("Left Shift");
    case 58: return QStringLiteral("Left Alt");
    case 59: return QStringLiteral("Left Ctrl");
    case 60: return QStringLiteral("Right Shift");
    case 61: return QStringLiteral("Right Alt");
    case 62: return QStringLiteral("Right Ctrl");
    case 63: return QStringLiteral("Fn");
    default: return std::nullopt;
  }
}

std::optional<QString> namedKey(std::int64_t keyCode) {
  switch (keyCode) {
    case 36: case 76: return QStringLiteral("Return");
    case 48: return QStringLiteral("Tab");
    case 49: return QStringLiteral("Space");
    case 51: return QStringLiteral("Delete");
    case 117: return QStringLiteral("Forward Delete");
    case 123: return QString::fromUtf8("←");
    case 124: return QString::fromUtf8("→");
    case 125: return QString::fromUtf8("↓");
    case 126: return QString::fromUtf8("↑");
    default: return std::nullopt;
  }
}

bool isFunctionKey(std::uint16_t keyCode) {
  for (std::uint16_t code : functionKeys) {
    if (code == keyCode) return true;
  }
  return false;
}

std::optional<QString> label(const KeyEvent& event) {
  if (auto name = fixedName(event.keyCode)) return name;
  const QString text = event.charactersIgnoringModifiers.trimmed();
  if (!text.isEmpty() && text != QStringLiteral("?")) {
    // One character, counted as the user sees it (a surrogate pair is one).
    if (text.size() == 1 || (text.size() == 2 && text.at(0).isHighSurrogate())) return text.toUpper();
    return text;
  }
  if (event.keyCode >= 0 && event.keyCode <= 46) return usLetter(event.keyCode);
  return std::nullopt;
}

QString boundKeyName(std::int64_t keyCode, std::uint64_t modifierFlags) {
  QString key;
  if (keyCode == -1) {
    key = QStringLiteral("Fn");
  } else if (auto modifier = modifierKeyName(keyCode)) {
    key = *modifier;
  } else {
    KeyEvent event;
    event.keyCode = keyCode;
    key = label(event).value_or(QStringLiteral("key %1").arg(keyCode));
  }
  QStringList parts;
  if (modifierFlags & KeyEventFlags::control) parts << QStringLiteral("Ctrl");
  if (modifierFlags & KeyEventFlags::option) parts << QStringLiteral("Alt");
  if (modifierFlags & KeyEventFlags::shift) parts << QStringLiteral("Shift");
  if (modifierFlags & KeyEventFlags::command) parts << QStringLiteral("Super");
  if (modifierFlags & KeyEventFlags::fn && keyCode != -1 && keyCode != 63) parts << QStringLiteral("Fn");
  // A modifier key bound alone reports its own flag; it is named once.
  if (modifierKeyName(keyCode)) parts.clear();
  parts << key;
  return parts.join(QStringLiteral(" + "));
}

QString pushToTalkKeyName() {
  const HotkeyBinding pushToTalk = HotkeySettings::binding(HotkeyRole::pushToTalk);
  return boundKeyName(pushToTalk.keyCode, pushToTalk.modifierFlags & KeyListener::pushToTalkComboModifierMask);
}

namespace {

// The ids our shortcuts have at the portal (app/command_line_actions.cpp);
// continuous dictation has none.
QString portalId(HotkeyRole role) {
  switch (role) {
    case HotkeyRole::pushToTalk: return QStringLiteral("push-to-talk");
    case HotkeyRole::handsFree: return QStringLiteral("hands-free");
    case HotkeyRole::meeting: return QStringLiteral("meeting");
    case HotkeyRole::continuous: return {};
  }
  return {};
}

std::optional<QString> trigger(const QString& id) {
  const GlobalShortcutsPortal& portal = GlobalShortcutsPortal::shared();
  if (id.isEmpty() || !portal.isInUse() || !portal.isBound(id)) return std::nullopt;
  return portal.triggerDescription(id);
}

// Where the compositor's own binding is the key: sway and the other
// wlroots compositors without a shortcut portal, and Hyprland, whose portal
// never names a trigger (its binds name the shortcut), the key it binds to
// our command, or the words that stand for it. None elsewhere.
std::optional<QString> lineKey(const QString& id) {
  const DesktopSession session = DesktopSession::detect();
  if (!session.isWlroots() || id.isEmpty()) return std::nullopt;
  const GlobalShortcutsPortal& portal = GlobalShortcutsPortal::shared();
  if (portal.isInUse() && (session.compositor != DesktopSession::Compositor::hyprland || portal.isBound(id))) {
    return std::nullopt;
  }
  return CompositorBindings::shared().key(id).value_or(boundKeysWords);
}

}  // namespace

std::optional<QString> compositorLineKey(HotkeyRole role) { return lineKey(portalId(role)); }

QString shownKey(HotkeyRole role) {
  const QString id = portalId(role);
  if (!id.isEmpty()) {
    if (std::optional<QString> line = lineKey(id)) return *line;
    if (std::optional<QString> desktop = GlobalShortcutsPortal::shared().displayText(id)) return *desktop;
  }
  switch (role) {
    // Without a text stored by the capture window, the bound key in words
    // (Right Control by default: PC keyboards do not report Fn).
    case HotkeyRole::pushToTalk:
      return HotkeySettings::binding(HotkeyRole::pushToTalk).description.value_or(pushToTalkKeyName());
    case HotkeyRole::handsFree:
      return HotkeySettings::chipDisplay(HotkeyRole::handsFree).value_or(KeyListener::defaultStickyKeyDescription);
    case HotkeyRole::continuous:
    case HotkeyRole::meeting: return HotkeySettings::chipDisplay(role).value_or(QStringLiteral("Not set"));
  }
  return {};
}

QString shownPasteLastKey() {
  if (std::optional<QString> line = lineKey(QStringLiteral("paste-last"))) return *line;
  if (std::optional<QString> desktop = GlobalShortcutsPortal::shared().displayText(QStringLiteral("paste-last"))) {
    return *desktop;
  }
  const PasteLastShortcut shortcut = HotkeySettings::pasteLastShortcut();
  return shortcut.enabled ? shortcut.description : QStringLiteral("Off");
}

std::optional<QString> desktopTrigger(HotkeyRole role) {
  if (std::optional<QString> line = lineKey(portalId(role))) return line;
  return trigger(portalId(role));
}

std::optional<QString> desktopPasteLastTrigger() {
  if (std::optional<QString> line = lineKey(QStringLiteral("paste-last"))) return line;
  return trigger(QStringLiteral("paste-last"));
}

}  // namespace KeyDisplayName
