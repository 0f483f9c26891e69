#include "keyboard/hotkey_descriptions.h"

#include "keyboard/key_listener.h"
#include "platform/x11/key_event.h"

#include <QStringList>

#include <optional>

namespace HotkeyDescriptions {

namespace {

QString wordOfKey(std::int64_t keyCode) {
  switch (keyCode) {
    case 54: case 55: return QStringLiteral("Super");
    case 56: case 60: return QStringLiteral("Shift");
    case 58: case 61: return QStringLiteral("Alt");
    case 59: case 62: return QStringLiteral("Ctrl");
    case 63: return QStringLiteral("Fn");
    default: return {};
  }
}

// The words Linux prints on keys for the symbols texts stored by earlier
// versions carry.
std::optional<QString> wordOfSymbol(const QString& token) {
  if (token == QString::fromUtf8("⌃") || token == QStringLiteral("Control")) return QStringLiteral("Ctrl");
  if (token == QString::fromUtf8("⌥") || token == QStringLiteral("Option")) return QStringLiteral("Alt");
  if (token == QString::fromUtf8("⇧")) return QStringLiteral("Shift");
  if (token == QString::fromUtf8("⌘") || token == QStringLiteral("Command") || token == QStringLiteral("Cmd"))
    return QStringLiteral("Super");
  return std::nullopt;
}

}  // namespace

QString modifierDescription(std::uint64_t flags, const QString& keyName, bool includeFn) {
  QStringList parts;
  if (flags & KeyEventFlags::control) parts << QStringLiteral("Ctrl");
  if (flags & KeyEventFlags::option) parts << QStringLiteral("Alt");
  if (flags & KeyEventFlags::shift) parts << QStringLiteral("Shift");
  if (flags & KeyEventFlags::command) parts << QStringLiteral("Super");
  if (includeFn && (flags & KeyEventFlags::fn)) parts << QStringLiteral("Fn");
  parts << keyName;
  return parts.join(QStringLiteral(" + "));
}

QString inLinuxWords(const QString& description) {
  QStringList parts;
  for (const QString& part : description.split(QStringLiteral(" + "))) {
    QString out;
    bool afterSymbol = false;
    for (const QString& token : part.split(QChar(' '), Qt::SkipEmptyParts)) {
      // A symbol was a modifier held with what follows ("⌃ ⌥", "⌃ Space");
      // "Right ⌘" is one key's name.
      if (!out.isEmpty()) out += afterSymbol ? QStringLiteral(" + ") : QStringLiteral(" ");
      const std::optional<QString> word = wordOfSymbol(token);
      out += word.value_or(token);
      afterSymbol = token.size() == 1 && word.has_value();
    }
    parts << out;
  }
  return parts.join(QStringLiteral(" + "));
}

QString pressOrderPrefix(const std::vector<std::int64_t>& pressOrder, std::uint64_t flags) {
  QStringList parts;
  for (std::int64_t code : pressOrder) {
    if (KeyListener::isModifierKeyDown(code, flags)) parts << wordOfKey(code);
  }
  if (parts.isEmpty()) return {};
  return parts.join(QStringLiteral(" + ")) + QStringLiteral(" + ");
}

QString modifierChordText(std::uint64_t flags) {
  QStringList parts;
  if (flags & KeyEventFlags::control) parts << QStringLiteral("Ctrl");
  if (flags & KeyEventFlags::option) parts << QStringLiteral("Alt");
  if (flags & KeyEventFlags::shift) parts << QStringLiteral("Shift");
  if (flags & KeyEventFlags::command) parts << QStringLiteral("Super");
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
