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
// $ ` " \), backslashes outside quotes; a word that begins with # begins a
// comment to the line's end.
QStringList shellWords(const QString& line) {
  QStringList words;
  QString word;
  bool inWord = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (c == QLatin1Char('#') && !inWord) {
      break;
    } else if (c == QLatin1Char('\'')) {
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
QStringList splitOutsideQuotes(QStringView text, Separates separates) {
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
QStringList swayArguments(QStringView line) {
  return splitOutsideQuotes(line, [](QChar c) { return c.isSpace(); });
}

// The commands of a binding, split at ';' and ',' outside quotes.
QStringList swayCommands(const QString& text) {
  return splitOutsideQuotes(text, [](QChar c) { return c == QLatin1Char(';') || c == QLatin1Char(','); });
}

// sway's command names, which it looks up in any case.
bool isCommand(QStringView word, QLatin1StringView name) { return word.compare(name, Qt::CaseInsensitive) == 0; }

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
  if (arguments.isEmpty() || (!isCommand(arguments.front(), QLatin1StringView("exec")) &&
                              !isCommand(arguments.front(), QLatin1StringView("exec_always")))) {
    return std::nullopt;
  }
  arguments.removeFirst();
  if (!arguments.isEmpty() && arguments.front() == QLatin1String("--no-startup-id")) arguments.removeFirst();
  if (arguments.size() == 1) return unquoted(arguments.front());
  return arguments.join(QLatin1Char(' '));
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
// a visible one ("d" is D, "minus" is -), Space, Plus (a + would read as
// the combination's joint), else the keysym's name ("F9", "Return").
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
  if (character == U'+') return QStringLiteral("Plus");
  if (character > 0x20 && character != 0x7f && QChar::isPrint(character)) {
    return QString::fromUcs4(&character, 1).toUpper();
  }
  char name[64];
  if (xkb_keysym_get_name(symbol, name, sizeof(name)) <= 0) return std::nullopt;
  QString named = QString::fromUtf8(name);
  named[0] = named[0].toUpper();
  return named;
}

// sway's modifier names (any case, and only these: "Super" and "Caps" are
// no modifiers to sway), its bit for each and Zoved's word.
struct SwayModifier {
  quint32 bit;
  QString shown;
};
std::optional<SwayModifier> swayModifier(const QString& name) {
  static const QHash<QString, SwayModifier> names{
      {QStringLiteral("shift"), {1, QStringLiteral("Shift")}},  {QStringLiteral("lock"), {2, QStringLiteral("Caps Lock")}},
      {QStringLiteral("control"), {4, QStringLiteral("Ctrl")}}, {QStringLiteral("ctrl"), {4, QStringLiteral("Ctrl")}},
      {QStringLiteral("mod1"), {8, QStringLiteral("Alt")}},     {QStringLiteral("alt"), {8, QStringLiteral("Alt")}},
      {QStringLiteral("mod2"), {16, QStringLiteral("Mod2")}},   {QStringLiteral("mod3"), {32, QStringLiteral("Mod3")}},
      {QStringLiteral("mod4"), {64, QStringLiteral("Super")}},  {QStringLiteral("mod5"), {128, QStringLiteral("Mod5")}},
  };
  if (auto it = names.constFind(name.toLower()); it != names.constEnd()) return *it;
  return std::nullopt;
}

// A layout group a combination is limited to: "Group1" to "Group4", and
// "Mode_switch" for Group2, as sway spells them; 0 for another part.
int swayGroup(const QString& part) {
  if (part == QLatin1String("Mode_switch")) return 2;
  if (!part.startsWith(QLatin1String("Group"))) return 0;
  bool ok = false;
  const int group = part.mid(5).toInt(&ok);
  return ok && group >= 1 && group <= 4 && part.size() == 6 ? group : 0;
}

// What sway tells a combination's bindings apart by, as text: its group,
// its modifiers' bits and its keys (keysyms found in any case, as sway
// finds them; key codes), sorted. None for one sway refuses: an unknown
// key, two groups, no key.
std::optional<QString> swayCombination(const QString& combination, bool code) {
  int group = 0;
  quint32 modifiers = 0;
  std::vector<quint32> keys;
  for (const QString& part : combination.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
    if (const int inGroup = swayGroup(part)) {
      if (group) return std::nullopt;
      group = inGroup;
    } else if (part.startsWith(QLatin1String("Group"))) {
      return std::nullopt;
    } else if (const std::optional<SwayModifier> modifier = swayModifier(part)) {
      modifiers |= modifier->bit;
    } else if (code) {
      bool ok = false;
      const uint number = part.toUInt(&ok);
      if (!ok) return std::nullopt;
      keys.push_back(number);
    } else {
      const xkb_keysym_t symbol = xkb_keysym_from_name(part.toUtf8().constData(), XKB_KEYSYM_CASE_INSENSITIVE);
      if (symbol == XKB_KEY_NoSymbol) return std::nullopt;
      keys.push_back(symbol);
    }
  }
  if (keys.empty()) return std::nullopt;
  std::ranges::sort(keys);
  QString identity = QStringLiteral("%1:%2").arg(group).arg(modifiers);
  for (const quint32 key : keys) identity += QLatin1Char(':') + QString::number(key);
  return identity;
}

// One of the config's bindings in force: what sway tells it apart by (a
// later binding of the same replaces it, an unbind ends it), its key and
// our actions its commands run, with their ranks.
struct SwayBinding {
  QString identity;
  QString combination;
  bool code = false;
  std::vector<std::pair<QString, int>> actions;
  bool unbound = false;
};

// sway's config read as sway reads it, one logical line at a time and each
// line used as it is made: comments dropped, continued lines joined, each
// line in a block led by the block's words (`bindsym {`, `mode "x" {`) and
// `set` variables replaced, the longest name first where one name begins
// another. No line is made longer than longestSwayLine (a longer one is
// skipped), and all it makes and looks up comes to at most the config's
// length and a few million characters more, past which it names no key.
class SwayConfigReader {
 public:
  explicit SwayConfigReader(const QString& config) : config_(config), budget_(config.size() + readingBudget) {}

  QHash<QString, QString> keys() {
    QString pending;
    bool pendingTooLong = false;
    for (qsizetype start = 0; start <= config_.size() && budget_ >= 0;) {
      qsizetype end = config_.indexOf(QLatin1Char('\n'), start);
      if (end < 0) end = config_.size();
      const QStringView raw = QStringView(config_).mid(start, end - start).trimmed();
      start = end + 1;
      if (raw.endsWith(QLatin1Char('\\'))) {
        if (!pendingTooLong && pending.size() + raw.size() > CompositorBindings::longestSwayLine) {
          pendingTooLong = true;
          pending.clear();
        }
        if (!pendingTooLong) {
          pending += raw.chopped(1);
          pending += QLatin1Char(' ');
        }
        continue;
      }
      if (pending.isEmpty() && !pendingTooLong) {
        line(raw);
      } else if (!pendingTooLong && pending.size() + raw.size() <= CompositorBindings::longestSwayLine) {
        pending += raw;
        line(QStringView(pending).trimmed());
      } else {
        tooLong(raw);
      }
      pending.clear();
      pendingTooLong = false;
    }
    if (budget_ < 0) return {};
    QHash<QString, QString> keys;
    QHash<QString, int> ranks;
    for (const SwayBinding& binding : bindings_) {
      if (binding.unbound) continue;
      for (const auto& [action, rank] : binding.actions) {
        if (ranks.contains(action) && ranks[action] <= rank) continue;
        const std::optional<QString> name = CompositorBindings::swayKeyName(binding.combination, binding.code);
        if (!name) continue;
        keys[action] = *name;
        ranks[action] = rank;
      }
    }
    return keys;
  }

 private:
  static constexpr qsizetype readingBudget = 4 * 1024 * 1024;

  struct Block {
    QString words;
    qsizetype length;  // with the space after it; past the longest line for one not kept
  };

  void line(QStringView text) {
    if (text.isEmpty() || text.startsWith(QLatin1Char('#'))) return;
    if (text == QLatin1String("}")) {
      if (!blocks_.empty()) {
        blocksLength_ -= blocks_.back().length;
        blocks_.pop_back();
      }
      return;
    }
    if (text.endsWith(QLatin1Char('{'))) {
      const QStringView words = text.chopped(1).trimmed();
      if (blocksLength_ + words.size() > CompositorBindings::longestSwayLine) {
        blocks_.push_back({{}, CompositorBindings::longestSwayLine + 1});
      } else {
        blocks_.push_back({words.toString(), words.size() + 1});
      }
      blocksLength_ += blocks_.back().length;
      return;
    }
    if (blocksLength_ + text.size() > CompositorBindings::longestSwayLine) return;
    // Only these lines can bind, unbind or set a variable; the others are
    // not made.
    const QStringView lead = firstWord(blocks_.empty() ? text : QStringView(blocks_.front().words));
    static constexpr const char* leads[] = {"set", "bindsym", "bindcode", "unbindsym", "unbindcode", "mode"};
    if (!lead.startsWith(QLatin1Char('$')) &&
        std::ranges::none_of(leads, [&](const char* word) { return isCommand(lead, QLatin1StringView(word)); })) {
      return;
    }
    QString led;
    for (const Block& block : blocks_) led += block.words + QLatin1Char(' ');
    led += text;
    budget_ -= led.size();
    command(led);
  }

  // A line past the longest binds nothing; one that opens a block still
  // opens it, for the braces to match.
  void tooLong(QStringView last) {
    if (!last.endsWith(QLatin1Char('{'))) return;
    blocks_.push_back({{}, CompositorBindings::longestSwayLine + 1});
    blocksLength_ += blocks_.back().length;
  }

  static QStringView firstWord(QStringView text) {
    qsizetype end = 0;
    while (end < text.size() && !text[end].isSpace()) ++end;
    return text.first(end);
  }

  void command(const QString& line) {
    const QStringList words = swayArguments(line);
    if (words.size() >= 3 && isCommand(words[0], QLatin1StringView("set")) && words[1].startsWith(QLatin1Char('$'))) {
      if (const std::optional<QString> value = expanded(words.mid(2).join(QLatin1Char(' ')))) {
        setVariable(words[1], *value);
      }
      return;
    }
    const std::optional<QString> made = expanded(line);
    if (!made) return;
    QStringList arguments = swayArguments(*made);
    // A mode's bindings work only in that mode; the default one's are ours.
    if (!arguments.isEmpty() && isCommand(arguments[0], QLatin1StringView("mode"))) {
      qsizetype i = 1;
      if (i < arguments.size() && arguments[i] == QLatin1String("--pango_markup")) ++i;
      if (i + 1 >= arguments.size() || unquoted(arguments[i]) != QLatin1String("default")) return;
      arguments = arguments.mid(i + 1);
    }
    bind(arguments);
  }

  void bind(const QStringList& arguments) {
    if (arguments.isEmpty()) return;
    const QString& name = arguments[0];
    const bool unbind = isCommand(name, QLatin1StringView("unbindsym")) || isCommand(name, QLatin1StringView("unbindcode"));
    const bool code = isCommand(name, QLatin1StringView("bindcode")) || isCommand(name, QLatin1StringView("unbindcode"));
    if (!unbind && !code && !isCommand(name, QLatin1StringView("bindsym"))) return;
    // The flags that make two bindings of one combination different ones.
    QString device = QStringLiteral("*");
    QString kind = code ? QStringLiteral("code") : QStringLiteral("sym");
    bool release = false, locked = false, inhibited = false;
    qsizetype i = 1;
    for (; i < arguments.size() && arguments[i].startsWith(QLatin1String("--")); ++i) {
      const QString& flag = arguments[i];
      if (flag == QLatin1String("--release")) {
        release = true;
      } else if (flag == QLatin1String("--locked")) {
        locked = true;
      } else if (flag == QLatin1String("--inhibited")) {
        inhibited = true;
      } else if (flag == QLatin1String("--to-code")) {
        if (!code) kind = QStringLiteral("sym-to-code");
      } else if (flag.startsWith(QLatin1String("--input-device="))) {
        device = flag.mid(15);
      } else if (flag != QLatin1String("--no-warn") && flag != QLatin1String("--no-repeat")) {
        // A mouse binding's flag, or one sway does not know and refuses the
        // line for.
        return;
      }
    }
    if (i >= arguments.size() || (!unbind && i + 1 >= arguments.size())) return;
    const QString combination = unquoted(arguments[i]);
    const std::optional<QString> keys = swayCombination(combination, code);
    if (!keys) return;
    const QString identity = QStringLiteral("%1|%2|%3%4%5|%6")
                                 .arg(kind, device)
                                 .arg(int(release))
                                 .arg(int(locked))
                                 .arg(int(inhibited))
                                 .arg(*keys);
    const auto known = positions_.constFind(identity);
    if (unbind) {
      if (known != positions_.constEnd()) {
        bindings_[*known].unbound = true;
        positions_.erase(known);
      }
      return;
    }
    SwayBinding binding{identity, combination, code, {}, false};
    for (const QString& command : swayCommands(arguments.mid(i + 1).join(QLatin1Char(' ')))) {
      const std::optional<QString> shell = execCommand(command.trimmed());
      if (!shell) continue;
      if (std::optional<std::pair<QString, int>> action = actionOf(shellWords(*shell))) {
        binding.actions.push_back(*std::move(action));
      }
    }
    // sway keeps the later one in the earlier one's place.
    if (known != positions_.constEnd()) {
      bindings_[*known] = std::move(binding);
    } else {
      positions_.insert(identity, qsizetype(bindings_.size()));
      bindings_.push_back(std::move(binding));
    }
  }

  // `text` with its variables replaced; none where it would pass the
  // longest line or the reading's budget.
  std::optional<QString> expanded(const QString& text) {
    if (!text.contains(QLatin1Char('$'))) return text;
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
      bool replaced = false;
      if (text[i] == QLatin1Char('$')) {
        for (const qsizetype length : nameLengths_) {
          if (i + length > text.size()) continue;
          budget_ -= length;
          const auto value = variables_.constFind(text.mid(i, length));
          if (value == variables_.constEnd()) continue;
          if (out.size() + value->size() > CompositorBindings::longestSwayLine) return std::nullopt;
          out += *value;
          i += length - 1;
          replaced = true;
          break;
        }
        if (budget_ < 0) return std::nullopt;
      }
      if (!replaced) {
        if (out.size() >= CompositorBindings::longestSwayLine) return std::nullopt;
        out += text[i];
      }
    }
    budget_ -= out.size();
    if (budget_ < 0) return std::nullopt;
    return out;
  }

  void setVariable(const QString& name, const QString& value) {
    if (!variables_.contains(name)) {
      const auto at = std::ranges::lower_bound(nameLengths_, name.size(), std::greater<>());
      if (at == nameLengths_.end() || *at != name.size()) nameLengths_.insert(at, name.size());
    }
    variables_.insert(name, value);
  }

  const QString& config_;
  qsizetype budget_;
  std::vector<Block> blocks_;
  qsizetype blocksLength_ = 0;
  QHash<QString, QString> variables_;
  std::vector<qsizetype> nameLengths_;  // longest first
  std::vector<SwayBinding> bindings_;
  QHash<QString, qsizetype> positions_;  // of the bindings in force
};

}  // namespace

std::optional<QString> CompositorBindings::swayKeyName(const QString& combination, bool code) {
  if (!swayCombination(combination, code)) return std::nullopt;
  QStringList parts = combination.split(QLatin1Char('+'), Qt::SkipEmptyParts);
  QStringList named;
  const QString key = parts.takeLast();
  for (const QString& part : parts) {
    // A layout group the binding is limited to is no key.
    if (swayGroup(part)) continue;
    const std::optional<SwayModifier> modifier = swayModifier(part);
    if (!modifier) return std::nullopt;
    named << modifier->shown;
  }
  const std::optional<QString> last = keyName(key, code);
  if (!last) return std::nullopt;
  named << *last;
  return named.join(QLatin1Char('+'));
}

QHash<QString, QString> CompositorBindings::swayBindings(const QString& config) {
  return SwayConfigReader(config).keys();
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
    } else if (dispatcher == QLatin1String("global") && argument.count(QLatin1Char(':')) == 1) {
      // Our portal shortcut, "<app id>:<shortcut id>": the portal names a
      // program it started none of by no app id, or by its desktop file's
      // name where its launcher said it. Another program's shortcut of the
      // same id is not ours.
      const QString app = argument.section(QLatin1Char(':'), 0, 0);
      const QString id = argument.section(QLatin1Char(':'), 1);
      if (app.isEmpty() || app == QLatin1String("zoved")) {
        for (const ActionArguments& entry : actionArguments()) {
          if (id == QLatin1String(entry.action)) action = std::pair{id, 0};
        }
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
