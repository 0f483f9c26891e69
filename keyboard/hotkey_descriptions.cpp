#include "keyboard/hotkey_descriptions.h"

#include "keyboard/key_listener.h"
#include "platform/key_event.h"

#include <QStringList>

namespace HotkeyDescriptions {

namespace {

QString symbolOfKey(std::int64_t keyCode) {
  switch (keyCode) {
    case 54: case 55: return QString::fromUtf8("⌘");
    case 56: case 60: return QString::fromUtf8("⇧");
    case 58: case 61: return QString::fromUtf8("⌥");
    case 59: case 62: return QString::fromUtf8("⌃");
    case 63: return QStringLiteral("Fn");
    default: return {};
  }
}

}  // namespace

QString modifierDescription(std::uint64_t flags, const QString& keyName, bool includeFn) {
  QString out;
  if (flags & KeyEventFlags::control) out += QString::fromUtf8("⌃ ");
  if (flags & KeyEventFlags::option) out += QString::fromUtf8("⌥ ");
  if (flags & KeyEventFlags::shift) out += QString::fromUtf8("⇧ ");
  if (flags & KeyEventFlags::command) out += QString::fromUtf8("⌘ ");
  if (includeFn && (flags & KeyEventFlags::fn)) out += QStringLiteral("Fn ");
  if (!out.isEmpty()) out += QStringLiteral("+ ");
  return out + keyName;
}

QString pressOrderPrefix(const std::vector<std::int64_t>& pressOrder, std::uint64_t flags) {
  QStringList parts;
  for (std::int64_t code : pressOrder) {
    if (KeyListener::isModifierKeyDown(code, flags)) parts << symbolOfKey(code);
  }
  if (parts.isEmpty()) return {};
  return parts.join(QStringLiteral(" + ")) + QStringLiteral(" + ");
}

QString modifierChordText(std::uint64_t flags) {
  QStringList parts;
  if (flags & KeyEventFlags::control) parts << QString::fromUtf8("⌃");
  if (flags & KeyEventFlags::option) parts << QString::fromUtf8("⌥");
  if (flags & KeyEventFlags::shift) parts << QString::fromUtf8("⇧");
  if (flags & KeyEventFlags::command) parts << QString::fromUtf8("⌘");
  if (flags & KeyEventFlags::fn) parts << QStringLiteral("Fn");
  return parts.join(QStringLiteral(" + "));
}

int modifierCount(std::uint64_t flags) {
  int n = 0;
  for (std::uint64_t bit : {KeyEventFlags::command, KeyEventFlags::option, KeyEventFlags::control,
                            KeyEventFlags::shift, KeyEventFlags::fn}) {
    if (flags & bit) ++n;
  }
  return n;
}

}  // namespace HotkeyDescriptions
