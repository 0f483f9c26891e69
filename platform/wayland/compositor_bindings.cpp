#include "platform/wayland/compositor_bindings.h"

#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/desktop/application.h"
#include "platform/desktop_session.h"
#include "platform/wayland/wayland_focus.h"
#include "platform/wayland/wayland_tools.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr quint32 swayGetConfig = 9;

// Our command-line actions by the arguments that run them; the first of an
// action's lines wins over the later ones.
struct ActionArguments {
  const char* action;
  QStringList arguments;
};
const std::vector<ActionArguments>& actionArguments() {
  static const std::vector<ActionArguments> table = {
      {"push-to-talk", {"--dictation", "start"}}, {"push-to-talk", {"--dictation", "toggle"}},
      {"hands-free", {"--hands-free", "toggle"}}, {"paste-last", {"--paste-last"}},
      {"meeting", {"--meeting", "toggle"}},
  };
  return table;
}

// The action a shell command line runs: a word naming our program followed
// by the action's arguments, and nothing more; with its rank among the
// action's arguments (lower is preferred).
std::optional<std::pair<QString, int>> actionOf(const QStringList& words) {
  for (qsizetype i = 0; i < words.size(); ++i) {
    if (QFileInfo(words[i]).fileName() != QLatin1String("zoved")) continue;
    const QStringList rest = words.mid(i + 1);
    int rank = 0;
    for (const ActionArguments& entry : actionArguments()) {
      if (rest == entry.arguments) return std::pair{QString::fromLatin1(entry.action), rank};
      ++rank;
    }
  }
  return std::nullopt;
}

// A shell's words: single quotes, double quotes (where a backslash escapes
// $ ` " \), backslashes outside quotes.
QStringList shellWords(const QString& line) {
  QStringList words;
  QString word;
  bool inWord = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (c == QLatin1Char('\'')) {
      inWord = true;
      const qsizetype end = line.indexOf(QLatin1Char('\''), i + 1);
      if (end < 0) return {};
      word += line.mid(i + 1, end - i - 1);
      i = end;
    } else if (c == QLatin1Char('"')) {
      inWord = true;
      for (++i; i < line.size() && line[i] != QLatin1Char('"'); ++i) {
        if (line[i] == QLatin1Char('\\') && i + 1 < line.size() && QStringLiteral("$`\"\\").contains(line[i + 1])) ++i;
        word += line[i];
      }
      if (i >= line.size()) return {};
    } else if (c == QLatin1Char('\\') && i + 1 < line.size()) {
      inWord = true;
      word += line[++i];
    } else if (c.isSpace()) {
      if (inWord) words << word;
      word.clear();
      inWord = false;
    } else {
      inWord = true;
      word += c;
    }
  }
  if (inWord) words << word;
  return words;
}

// `text` split where `separates` holds outside quotes, the quotes and
// escapes kept and empty pieces dropped.
template <class Separates>
QStringList splitOutsideQuotes(const QString& text, Separates separates) {
  QStringList pieces;
  QString piece;
  QChar quote;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quote.isNull() && separates(c)) {
      if (!piece.trimmed().isEmpty()) pieces << piece;
      piece.clear();
      continue;
    }
    piece += c;
    if (c == QLatin1Char('\\') && i + 1 < text.size()) {
      piece += text[++i];
    } else if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
      quote = c;
    } else if (c == quote) {
      quote = QChar();
    }
  }
  if (!piece.trimmed().isEmpty()) pieces << piece;
  return pieces;
}

// sway's arguments: split at blanks outside quotes.
QStringList swayArguments(const QString& line) {
  return splitOutsideQuotes(line, [](QChar c) { return c.isSpace(); });
}

// The commands of a binding, split at ';' and ',' outside quotes.
QStringList swayCommands(const QString& text) {
  return splitOutsideQuotes(text, [](QChar c) { return c == QLatin1Char(';') || c == QLatin1Char(','); });
}

// Without its quotes, and sway's escapes undone.
QString unquoted(QString argument) {
  if (argument.size() >= 2 && (argument.front() == QLatin1Char('"') || argument.front() == QLatin1Char('\'')) &&
      argument.back() == argument.front()) {
    argument = argument.mid(1, argument.size() - 2);
  }
  QString plain;
  for (qsizetype i = 0; i < argument.size(); ++i) {
    if (argument[i] == QLatin1Char('\\') && i + 1 < argument.size() &&
        QStringLiteral("\"'\\").contains(argument[i + 1])) {
      ++i;
    }
    plain += argument[i];
  }
  return plain;
}

// The shell command of a sway `exec` (or `exec_always`) command; none for
// another command. One quoted argument is the whole command without its
// quotes, as sway runs it.
std::optional<QString> execCommand(const QString& command) {
  QStringList arguments = swayArguments(command);
  if (arguments.isEmpty() || (arguments.front() != QLatin1String("exec") &&
                              arguments.front() != QLatin1String("exec_always"))) {
    return std::nullopt;
  }
  arguments.removeFirst();
  if (!arguments.isEmpty() && arguments.front() == QLatin1String("--no-startup-id")) arguments.removeFirst();
  if (arguments.size() == 1) return unquoted(arguments.front());
  return arguments.join(QLatin1Char(' '));
}

// `$name`s replaced by their values, the longest name first where one
// name begins another, as sway does.
QString withVariables(const QString& line, const std::vector<std::pair<QString, QString>>& variables) {
  if (!line.contains(QLatin1Char('$'))) return line;
  QString out;
  for (qsizetype i = 0; i < line.size(); ++i) {
    bool replaced = false;
    if (line[i] == QLatin1Char('$')) {
      for (const auto& [name, value] : variables) {
        if (QStringView(line).mid(i).startsWith(name)) {
          out += value;
          i += name.size() - 1;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += line[i];
  }
  return out;
}

// The config's logical lines: comments dropped, continued lines joined, and
// each line in a block led by the block's words (`bindsym {`, `mode "x" {`).
QStringList logicalLines(const QString& config) {
  QStringList lines;
  QStringList blocks;
  QString pending;
  for (const QString& raw : config.split(QLatin1Char('\n'))) {
    QString line = raw.trimmed();
    if (line.endsWith(QLatin1Char('\\'))) {
      pending += line.chopped(1) + QLatin1Char(' ');
      continue;
    }
    line = (pending + line).trimmed();
    pending.clear();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line == QLatin1String("}")) {
      if (!blocks.isEmpty()) blocks.removeLast();
      continue;
    }
    // Each block's words hold the outer blocks' words already.
    const QString led = blocks.isEmpty() ? line : blocks.back() + QLatin1Char(' ') + line;
    if (line.endsWith(QLatin1Char('{'))) {
      blocks << led.chopped(1).trimmed();
      continue;
    }
    lines << led;
  }
  return lines;
}

// One xkbcommon keymap of the default layout, for naming key codes.
xkb_keymap* defaultKeymap() {
  static xkb_keymap* keymap = [] {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return static_cast<xkb_keymap*>(nullptr);
    xkb_keymap* made = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    return made;
  }();
  return keymap;
}

// A key as Zoved's windows name it: its character in capitals where it has
// a visible one ("d" is D, "minus" is -), Space, else the keysym's name
// ("F9", "Return").
std::optional<QString> keyName(const QString& key, bool code) {
  xkb_keysym_t symbol = XKB_KEY_NoSymbol;
  if (code) {
    bool ok = false;
    const uint number = key.toUInt(&ok);
    xkb_keymap* keymap = defaultKeymap();
    const xkb_keysym_t* symbols = nullptr;
    if (!ok || !keymap || xkb_keymap_key_get_syms_by_level(keymap, number, 0, 0, &symbols) < 1) return std::nullopt;
    symbol = symbols[0];
  } else {
    symbol = xkb_keysym_from_name(key.toUtf8().constData(), XKB_KEYSYM_NO_FLAGS);
    if (symbol == XKB_KEY_NoSymbol) symbol = xkb_keysym_from_name(key.toUtf8().constData(), XKB_KEYSYM_CASE_INSENSITIVE);
    if (symbol == XKB_KEY_NoSymbol) return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
  }
  if (symbol == XKB_KEY_space) return QStringLiteral("Space");
  const char32_t character = xkb_keysym_to_utf32(symbol);
  if (character > 0x20 && character != 0x7f && QChar::isPrint(character)) {
    return QString::fromUcs4(&character, 1).toUpper();
  }
  char name[64];
  if (xkb_keysym_get_name(symbol, name, sizeof(name)) <= 0) return std::nullopt;
  QString named = QString::fromUtf8(name);
  named[0] = named[0].toUpper();
  return named;
}

// sway's modifier names (any case), in Zoved's words.
std::optional<QString> modifierName(const QString& name) {
  static const QHash<QString, QString> names{
      {QStringLiteral("shift"), QStringLiteral("Shift")}, {QStringLiteral("ctrl"), QStringLiteral("Ctrl")},
      {QStringLiteral("control"), QStringLiteral("Ctrl")}, {QStringLiteral("alt"), QStringLiteral("Alt")},
      {QStringLiteral("mod1"), QStringLiteral("Alt")},    {QStringLiteral("mod4"), QStringLiteral("Super")},
      {QStringLiteral("super"), QStringLiteral("Super")}, {QStringLiteral("caps"), QStringLiteral("Caps Lock")},
      {QStringLiteral("lock"), QStringLiteral("Caps Lock")}, {QStringLiteral("mod2"), QStringLiteral("Mod2")},
      {QStringLiteral("mod3"), QStringLiteral("Mod3")},   {QStringLiteral("mod5"), QStringLiteral("Mod5")},
  };
  if (auto it = names.constFind(name.toLower()); it != names.constEnd()) return *it;
  return std::nullopt;
}

}  // namespace

std::optional<QString> CompositorBindings::swayKeyName(const QString& combination, bool code) {
  QStringList parts = combination.split(QLatin1Char('+'));
  QStringList named;
  const QString key = parts.takeLast();
  for (const QString& part : parts) {
    // A layout group the binding is limited to is no key.
    if (part.size() == 6 && part.startsWith(QLatin1String("Group"), Qt::CaseInsensitive)) continue;
    const std::optional<QString> modifier = modifierName(part);
    if (!modifier) return std::nullopt;
    named << *modifier;
  }
  const std::optional<QString> last = keyName(key, code);
  if (!last) return std::nullopt;
  named << *last;
  return named.join(QLatin1Char('+'));
}

QHash<QString, QString> CompositorBindings::swayBindings(const QString& config) {
  QHash<QString, QString> keys;
  QHash<QString, int> ranks;
  // Longest first, so that $mod1 is not read as $mod and a 1.
  std::vector<std::pair<QString, QString>> variables;
  for (const QString& line : logicalLines(config)) {
    const QStringList words = swayArguments(line);
    if (words.size() >= 3 && words[0] == QLatin1String("set") && words[1].startsWith(QLatin1Char('$'))) {
      const QString value = withVariables(words.mid(2).join(QLatin1Char(' ')), variables);
      std::erase_if(variables, [&](const auto& v) { return v.first == words[1]; });
      variables.emplace_back(words[1], value);
      std::stable_sort(variables.begin(), variables.end(),
                       [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
      continue;
    }
    // A mode's bindings work only in that mode.
    const QStringList arguments = swayArguments(withVariables(line, variables));
    if (arguments.isEmpty()) continue;
    const bool code = arguments[0] == QLatin1String("bindcode");
    if (!code && arguments[0] != QLatin1String("bindsym")) continue;
    qsizetype i = 1;
    while (i < arguments.size() && arguments[i].startsWith(QLatin1String("--"))) ++i;
    if (i + 1 >= arguments.size()) continue;
    const QString combination = unquoted(arguments[i]);
    for (const QString& command : swayCommands(arguments.mid(i + 1).join(QLatin1Char(' ')))) {
      const std::optional<QString> shell = execCommand(command.trimmed());
      if (!shell) continue;
      const std::optional<std::pair<QString, int>> action = actionOf(shellWords(*shell));
      if (!action || (ranks.contains(action->first) && ranks[action->first] <= action->second)) continue;
      const std::optional<QString> name = swayKeyName(combination, code);
      if (!name) continue;
      keys[action->first] = *name;
      ranks[action->first] = action->second;
    }
  }
  return keys;
}

QHash<QString, QString> CompositorBindings::hyprlandBindings(const QByteArray& json) {
  // wlroots' modifier bits, in the order Zoved names them.
  static const std::pair<int, const char*> modifiers[] = {{4, "Ctrl"}, {8, "Alt"}, {1, "Shift"}, {64, "Super"},
                                                          {2, "Caps Lock"}, {16, "Mod2"}, {32, "Mod3"}, {128, "Mod5"}};
  QHash<QString, QString> keys;
  QHash<QString, int> ranks;
  for (const QJsonValue& value : QJsonDocument::fromJson(json).array()) {
    const QJsonObject bind = value.toObject();
    if (!bind.value("submap").toString().isEmpty() || bind.value("mouse").toBool()) continue;
    const QString dispatcher = bind.value("dispatcher").toString();
    const QString argument = bind.value("arg").toString();
    std::optional<std::pair<QString, int>> action;
    if (dispatcher == QLatin1String("exec")) {
      action = actionOf(shellWords(argument));
    } else if (dispatcher == QLatin1String("global") && argument.contains(QLatin1Char(':'))) {
      // Our portal shortcut, "<app id>:<shortcut id>".
      const QString id = argument.section(QLatin1Char(':'), -1);
      for (const ActionArguments& entry : actionArguments()) {
        if (id == QLatin1String(entry.action)) action = std::pair{id, 0};
      }
    }
    if (!action || (ranks.contains(action->first) && ranks[action->first] <= action->second)) continue;
    const QString key = bind.value("key").toString();
    const int keycode = bind.value("keycode").toInt();
    const std::optional<QString> last =
        key.isEmpty() ? (keycode > 0 ? keyName(QString::number(keycode), true) : std::nullopt) : keyName(key, false);
    if (!last) continue;
    QStringList named;
    const int mask = bind.value("modmask").toInt();
    for (const auto& [bit, name] : modifiers) {
      if (mask & bit) named << QString::fromLatin1(name);
    }
    named << *last;
    keys[action->first] = named.join(QLatin1Char('+'));
    ranks[action->first] = action->second;
  }
  return keys;
}

CompositorBindings& CompositorBindings::shared() {
  static CompositorBindings* bindings = [] {
    auto* made = new CompositorBindings;
    // The user changes the compositor's config elsewhere and comes back to
    // our windows: asked again then.
    NotificationCenter::defaultCenter().addObserver(Application::didBecomeActiveNotification,
                                                    NotificationCenter::Delivery::MainQueue,
                                                    [made](const Notification&) { made->refresh(); });
    return made;
  }();
  return *bindings;
}

std::optional<QString> CompositorBindings::key(const QString& action) {
  if (!asked_) refresh();
  if (auto it = keys_.constFind(action); it != keys_.constEnd()) return *it;
  return std::nullopt;
}

void CompositorBindings::refresh() {
  asked_ = true;
  if (asking_) {
    askAgain_ = true;
    return;
  }
  const DesktopSession session = DesktopSession::detect();
  const bool sway = session.compositor == DesktopSession::Compositor::sway && !session.swaySocket.isEmpty();
  const bool hyprland = session.compositor == DesktopSession::Compositor::hyprland;
  if (!sway && !hyprland) {
    answered({});
    return;
  }
  asking_ = true;
  // A thread of its own that holds nothing of ours: a compositor that
  // never answers keeps it at most the request's bound, and no quit waits
  // for it.
  QPointer<CompositorBindings> self(this);
  std::thread([self, sway, socket = session.swaySocket] {
    QHash<QString, QString> keys;
    if (sway) {
      const std::optional<QByteArray> answer = SwayFocusedWindow::request(socket, swayGetConfig);
      if (answer) keys = swayBindings(QJsonDocument::fromJson(*answer).object().value("config").toString());
    } else {
      const ToolRun run = ToolRun::run(QStringLiteral("hyprctl"), {"binds", "-j"}, {}, {}, std::chrono::seconds(2));
      if (run.ok()) keys = hyprlandBindings(run.output);
    }
    MainQueue::async([self, keys] {
      if (!self) return;
      self->asking_ = false;
      self->answered(keys);
      if (std::exchange(self->askAgain_, false)) self->refresh();
    });
  }).detach();
}

void CompositorBindings::answered(const QHash<QString, QString>& keys) {
  if (keys == keys_) return;
  keys_ = keys;
  Q_EMIT changed();
}
