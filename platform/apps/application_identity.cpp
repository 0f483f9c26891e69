/*
 * Turns the names that a window and its process give into one canonical identifier through a fixed
 * alias table, and recognises terminals by comparing the same names with fixed sets.
 * canonicalIdentifier() gathers the candidate names and tries each against the table. The two
 * terminal tests start from its answer, then go back to the raw window names and the program's
 * file name, which that answer may have passed over. The tables are built on first use and do not
 * change afterwards.
 */
#include "platform/apps/application_identity.h"

#include "platform/base/bundle.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <unistd.h>

namespace {

// Lower-case names → canonical identifiers.
const QHash<QString, QString>& aliases() {
  // Keys must be lower case, because alias() lowers a name before looking it up and a key with a
  // capital would not be found. Values keep their exact case, since aliasNames() and
  // terminalIdentifiers() compare them as they are. Many keys may share one value, but a key
  // repeated further down would replace the earlier entry.
  static const QHash<QString, QString> table{
      // Editors of the VS Code family
      {"code", "com.microsoft.VSCode"},
      {"code-oss", "com.microsoft.VSCode"},
      {"com.visualstudio.code", "com.microsoft.VSCode"},
      {"com.visualstudio.code-oss", "com.microsoft.VSCode"},
      {"code - insiders", "com.microsoft.VSCodeInsiders"},
      {"code-insiders", "com.microsoft.VSCodeInsiders"},
      {"vscodium", "com.vscodium"},
      {"codium", "com.vscodium"},
      {"com.vscodium.codium", "com.vscodium"},
      {"cursor", "com.todesktop.230313mzl4w4u92"},
      // Chat and call applications
      {"slack", "com.tinyspeck.slackmacgap"},
      {"com.slack.slack", "com.tinyspeck.slackmacgap"},
      {"discord", "com.hnc.Discord"},
      {"com.discordapp.discord", "com.hnc.Discord"},
      {"zoom", "us.zoom.xos"},
      {"us.zoom.zoom", "us.zoom.xos"},
      {"teams-for-linux", "com.microsoft.teams2"},
      {"com.github.ismaelmartinez.teams_for_linux", "com.microsoft.teams2"},
      {"teams", "com.microsoft.teams2"},
      {"microsoft teams - preview", "com.microsoft.teams2"},
      {"webex", "Cisco-Systems.Spark"},
      {"ciscocollabhost", "Cisco-Systems.Spark"},
      {"signal", "org.whispersystems.signal-desktop"},
      {"org.signal.signal", "org.whispersystems.signal-desktop"},
      {"telegram-desktop", "ru.keepcoder.Telegram"},
      {"org.telegram.desktop", "ru.keepcoder.Telegram"},
      // Browsers
      {"google-chrome", "com.google.Chrome"},
      {"com.google.chrome", "com.google.Chrome"},
      {"chromium", "org.chromium.Chromium"},
      {"chromium-browser", "org.chromium.Chromium"},
      {"org.chromium.chromium", "org.chromium.Chromium"},
      {"firefox", "org.mozilla.firefox"},
      {"firefox-esr", "org.mozilla.firefox"},
      {"org.mozilla.firefox", "org.mozilla.firefox"},
      {"brave-browser", "com.brave.Browser"},
      {"com.brave.browser", "com.brave.Browser"},
      {"microsoft-edge", "com.microsoft.edgemac"},
      // Terminal emulators that also exist on the Mac
      {"alacritty", "org.alacritty"},
      {"org.alacritty.alacritty", "org.alacritty"},
      {"kitty", "net.kovidgoyal.kitty"},
      {"wezterm", "com.github.wez.wezterm"},
      {"org.wezfurlong.wezterm", "com.github.wez.wezterm"},
      {"ghostty", "com.mitchellh.ghostty"},
      {"com.mitchellh.ghostty", "com.mitchellh.ghostty"},
      {"warp", "dev.warp.Warp-Stable"},
      {"dev.warp.warp", "dev.warp.Warp-Stable"},
      {"hyper", "co.zeit.hyper"},
      // Password managers and secret prompts: the typing statistics leave
      // out the identifiers these stand for.
      {"keepassxc", "org.keepassxc.keepassxc"},
      {"org.keepassxc.keepassxc", "org.keepassxc.keepassxc"},
      {"bitwarden", "com.bitwarden.desktop"},
      {"com.bitwarden.desktop", "com.bitwarden.desktop"},
      {"1password", "com.1password.1password"},
      {"com.onepassword.onepassword", "com.1password.1password"},
      {"seahorse", "com.apple.keychainaccess"},
      {"org.gnome.seahorse.application", "com.apple.keychainaccess"},
      {"kwalletmanager", "com.apple.keychainaccess"},
      {"kwalletmanager5", "com.apple.keychainaccess"},
      {"org.kde.kwalletmanager", "com.apple.keychainaccess"},
      {"org.kde.kwalletmanager5", "com.apple.keychainaccess"},
      {"kwalletd5", "com.apple.keychainaccess"},
      {"kwalletd6", "com.apple.keychainaccess"},
      {"org.kde.kwalletd5", "com.apple.keychainaccess"},
      {"org.kde.kwalletd6", "com.apple.keychainaccess"},
      {"pinentry", "com.apple.keychainaccess"},
      {"pinentry-gtk", "com.apple.keychainaccess"},
      {"pinentry-gtk-2", "com.apple.keychainaccess"},
      {"pinentry-gnome3", "com.apple.keychainaccess"},
      {"pinentry-qt", "com.apple.keychainaccess"},
      {"pinentry-qt5", "com.apple.keychainaccess"},
      {"pinentry-fltk", "com.apple.keychainaccess"},
      {"gcr-prompter", "com.apple.keychainaccess"},
      // Other applications the tables name
      {"obsidian", "md.obsidian"},
      {"md.obsidian.obsidian", "md.obsidian"},
      {"notion-app", "notion.id"},
      {"spotify", "com.spotify.client"},
      {"com.spotify.client", "com.spotify.client"},
      // AI applications that can read meetings through the MCP helper
      {"claude-desktop", "com.anthropic.claudefordesktop"},
      {"chatgpt", "com.openai.chat"},
      {"perplexity", "ai.perplexity.mac"},
      {"raycast", "com.raycast.macos"},
  };
  return table;
}

const QSet<QString>& terminalIdentifiers() {
  // Compared with the identifier without changing case. An entry is therefore spelled either as
  // the alias table's value, such as org.alacritty, or as the name an application without an alias
  // keeps, such as org.kde.konsole.
  static const QSet<QString> ids{
      "com.apple.Terminal",      "com.googlecode.iterm2",  "org.alacritty",          "net.kovidgoyal.kitty",
      "com.github.wez.wezterm",  "com.mitchellh.ghostty",  "dev.warp.Warp-Stable",   "co.zeit.hyper",
      "org.gnome.Terminal",      "org.gnome.Console",      "org.gnome.Ptyxis",       "org.kde.konsole",
      "org.kde.yakuake",         "com.gexperts.Tilix",     "org.xfce.Terminal",      "xfce4-terminal",
      "io.elementary.terminal",  "org.codeberg.dnkl.foot", "com.raggesilver.BlackBox", "org.lxqt.QTerminal",
      "mate-terminal",           "terminator",             "org.wezfurlong.wezterm",
  };
  return ids;
}

// Lower-case WM_CLASS instance or class names of terminal emulators.
const QSet<QString>& terminalClasses() {
  // isTerminalEmulator() compares the program's file name with this set too, not only the window's
  // names. Names are lowered before the lookup, so entries have to stay in lower case.
  static const QSet<QString> classes{
      "gnome-terminal",  "gnome-terminal-server", "konsole",         "yakuake",     "xterm",
      "uxterm",          "urxvt",                 "rxvt",            "terminator",  "tilix",
      "xfce4-terminal",  "kitty",                 "alacritty",       "foot",        "footclient",
      "wezterm",         "wezterm-gui",           "st",              "st-256color", "lxterminal",
      "mate-terminal",   "qterminal",             "terminology",     "guake",       "tilda",
      "kgx",             "ghostty",               "sakura",          "cool-retro-term", "deepin-terminal",
      "hyper",           "warp",                  "tabby",           "ptyxis",      "blackbox",
      "io.elementary.terminal", "org.gnome.console", "org.gnome.ptyxis", "org.wezfurlong.wezterm",
  };
  return classes;
}

// Lower-case identifiers, desktop-file ids and WM_CLASS names of terminal
// emulators whose default bindings paste only the primary selection
// (Shift+Insert, the middle button), never the clipboard by a chord.
const QSet<QString>& typingTerminalNames() {
  // A name added here needs no second entry in terminalClasses(), because isTerminalEmulator()
  // also accepts whatever pastesByTyping() does. Entries must be lower case, as above.
  static const QSet<QString> names{
      "xterm",  "uxterm", "lxterm", "koi8rxterm", "debian-xterm", "debian-uxterm", "urxvt",
      "urxvtc", "urxvtd", "rxvt",   "rxvt-unicode", "aterm",      "eterm",         "mrxvt", "kterm",
  };
  return names;
}

QString withoutDesktopSuffix(QString name) {
  // 8 is the length of ".desktop". The suffix is matched in lower case only, and a name without it
  // comes back unchanged.
  if (name.endsWith(QLatin1String(".desktop"))) name.chop(8);
  return name;
}

// Follows the kernel's link to the running binary and keeps the last path part, so /usr/bin/xterm
// gives "xterm". There is no answer without a process id or when the link cannot be read, for
// instance because the process has ended. A script run by an interpreter gives the interpreter's
// name, so this cannot replace the window's names.
std::optional<QString> executableName(const RunningApplication& app) {
  if (!app.processIdentifier) return std::nullopt;
  const QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(*app.processIdentifier)).symLinkTarget();
  if (target.isEmpty()) return std::nullopt;
  return QFileInfo(target).fileName();
}

}  // namespace

namespace ApplicationIdentity {

std::optional<QString> alias(const QString& name) {
  // "Code.desktop" loses its suffix, becomes "code" and yields com.microsoft.VSCode. An unknown
  // name gives none rather than itself, which lets canonicalIdentifier() go on to its next
  // candidate.
  if (auto it = aliases().constFind(withoutDesktopSuffix(name).toLower()); it != aliases().constEnd()) return *it;
  return std::nullopt;
}

QStringList aliasNames(const QString& canonical) {
  QStringList names;
  // The table is keyed the other way round, so the reverse lookup walks all of it. The match is
  // exact in case: com.google.Chrome gives com.google.chrome and google-chrome, while
  // com.google.chrome gives an empty list.
  for (auto it = aliases().constBegin(); it != aliases().constEnd(); ++it) {
    if (it.value() == canonical) names << it.key();
  }
  // QHash iterates in no fixed order; sorting makes the result repeatable.
  names.sort();
  return names;
}

std::optional<QString> canonicalIdentifier(const RunningApplication& app) {
  // Our own windows are answered from the bundle, whatever names they carry. If the bundle has no
  // identifier, the process is treated like any other.
  if (app.processIdentifier && *app.processIdentifier == static_cast<qint64>(::getpid())) {
    if (auto own = Bundle::main().bundleIdentifier()) return own;
  }
  const std::optional<QString> executable = executableName(app);
  // The order sets the precedence in both loops below: desktop-file id, window instance, window
  // class, then the program.
  QStringList candidates;
  if (app.desktopFileId) candidates << withoutDesktopSuffix(*app.desktopFileId);
  candidates << app.instanceName << app.className;
  if (executable) candidates << *executable;
  // Every candidate is tried for an alias before a raw name is accepted, so a known program beats
  // an unknown window name. With the desktop-file id "foo", instance "foo" and program "slack",
  // the result is com.tinyspeck.slackmacgap, not "foo".
  for (const QString& name : candidates) {
    if (name.isEmpty()) continue;
    if (auto canonical = alias(name)) return canonical;
  }
  // Without an alias the first name that is not empty stands for the application, in its own
  // letter case: org.kde.konsole.desktop gives org.kde.konsole. If all are empty, there is no
  // identifier.
  for (const QString& name : candidates) {
    if (!name.isEmpty()) return name;
  }
  return std::nullopt;
}

// The window's names may be the user's own (`foot --app-id`, `kitty
// --class`, `xterm -class`): its program tells the terminal all the same.
bool pastesByTyping(const RunningApplication& app) {
  const QSet<QString>& names = typingTerminalNames();
  if (auto id = canonicalIdentifier(app); id && names.contains(id->toLower())) return true;
  // Checked apart from the identifier, which may have come from another candidate with an alias
  // and so hide this name.
  if (app.desktopFileId && names.contains(withoutDesktopSuffix(*app.desktopFileId).toLower())) return true;
  if (names.contains(app.instanceName.toLower()) || names.contains(app.className.toLower())) return true;
  // Catches a terminal whose window names say nothing: with the id and both class names set to
  // "notes" the checks above fail, but the program "xterm" still matches.
  const std::optional<QString> program = executableName(app);
  return program && names.contains(program->toLower());
}

bool isTerminalEmulator(const RunningApplication& app) {
  if (auto id = canonicalIdentifier(app); id && terminalIdentifiers().contains(*id)) return true;
  if (terminalClasses().contains(app.instanceName.toLower()) || terminalClasses().contains(app.className.toLower())) {
    return true;
  }
  const std::optional<QString> program = executableName(app);
  // The last test keeps every typing terminal a terminal emulator as well: "aterm" and "kterm" are
  // missing from terminalClasses() and are accepted only through it.
  return (program && terminalClasses().contains(program->toLower())) || pastesByTyping(app);
}

}  // namespace ApplicationIdentity
