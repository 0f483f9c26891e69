#include "platform/wayland/compositor_bindings.h"

#include <gtest/gtest.h>

namespace {

using Keys = QHash<QString, QString>;

TEST(CompositorBindings, SwaysKeysAreNamedInZovedsWords) {
  const struct {
    const char* combination;
    bool code;
    std::optional<QString> name;
  } cases[] = {
      {"Ctrl+F9", false, "Ctrl+F9"},
      {"Mod4+Shift+d", false, "Super+Shift+D"},
      {"Mod1+Control+h", false, "Alt+Ctrl+H"},
      {"ctrl+alt+v", false, "Ctrl+Alt+V"},
      {"Mod4+space", false, "Super+Space"},
      {"Mod4+Return", false, "Super+Return"},
      {"Ctrl+minus", false, "Ctrl+-"},
      {"Group2+Mod4+x", false, "Super+X"},
      {"XF86AudioMicMute", false, "XF86AudioMicMute"},
      // bindcode: X key codes, evdev's plus 8, named through the US layout.
      {"Mod4+40", true, "Super+D"},
      {"75", true, "F9"},
      {"Mod4+notanumber", true, std::nullopt},
      {"Hyper+d", false, std::nullopt},
      // The key + by its name: "Super++" reads as a key left out.
      {"Mod4+plus", false, "Super+Plus"},
      {"Ctrl+Shift+KP_Add", false, "Ctrl+Shift+Plus"},
      // What sway refuses binds nothing: "Super" and "Caps" are no sway
      // modifiers, a key name it does not know, no key at all.
      {"Super+d", false, std::nullopt},
      {"Caps+d", false, std::nullopt},
      {"Lock+d", false, "Caps Lock+D"},
      {"Mod4+nosuchkey", false, std::nullopt},
      {"Mod4+Shift", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompositorBindings::swayKeyName(c.combination, c.code), c.name) << c.combination;
  }
}

TEST(CompositorBindings, TheSwayConfigsLinesThatRunOurActionsNameTheirKeys) {
  const struct {
    const char* config;
    Keys keys;
  } cases[] = {
      {"bindsym Ctrl+F9 exec zoved --dictation start\n", {{"push-to-talk", "Ctrl+F9"}}},
      // The lines Settings offers, as they are.
      {"bindsym --no-repeat Ctrl+Alt+d exec zoved --dictation start\n"
       "bindsym --release Ctrl+Alt+d exec zoved --dictation stop\n"
       "bindsym --no-repeat Ctrl+Alt+h exec zoved --hands-free toggle\n"
       "bindsym --no-repeat Ctrl+Alt+v exec zoved --paste-last\n"
       "bindsym --no-repeat Ctrl+Alt+m exec zoved --meeting toggle\n",
       {{"push-to-talk", "Ctrl+Alt+D"}, {"hands-free", "Ctrl+Alt+H"}, {"paste-last", "Ctrl+Alt+V"},
        {"meeting", "Ctrl+Alt+M"}}},
      // Variables, the longest name first; flags; a path; exec_always.
      {"set $mod Mod4\nset $mod1 Mod1\nset $zoved /opt/Zoved/zoved\n"
       "bindsym --locked --to-code $mod+Shift+d exec $zoved --dictation start\n"
       "bindsym $mod1+p exec_always --no-startup-id $zoved --paste-last\n",
       {{"push-to-talk", "Super+Shift+D"}, {"paste-last", "Alt+P"}}},
      // A quoted program under a folder with spaces and a quote, as
      // Settings writes it, and one whole command in quotes.
      {"bindsym Ctrl+F9 exec \"'/opt/My Apps/zo'\\\\''ved/zoved' --dictation start\"\n"
       "bindsym Ctrl+F10 exec 'zoved --hands-free toggle'\n",
       {{"push-to-talk", "Ctrl+F9"}, {"hands-free", "Ctrl+F10"}}},
      // Blocks, comments and a continued line; a mode's bindings work only
      // in that mode.
      {"# bindsym Ctrl+F1 exec zoved --paste-last\n"
       "bindsym --no-repeat {\n  Ctrl+F2 exec zoved --paste-last\n  Ctrl+F3 exec \\\n    zoved --meeting toggle\n}\n"
       "mode \"dictate\" {\n  bindsym h exec zoved --hands-free toggle\n}\n",
       {{"paste-last", "Ctrl+F2"}, {"meeting", "Ctrl+F3"}}},
      {"mode dictate bindsym h exec zoved --hands-free toggle\n", {}},
      // bindcode, and a command among others.
      {"bindcode Mod4+40 exec zoved --dictation start; mode default\n", {{"push-to-talk", "Super+D"}}},
      // A toggle stands in for push-to-talk only without a start line; the
      // first line of an action wins.
      {"bindsym Ctrl+F5 exec zoved --dictation toggle\nbindsym Ctrl+F6 exec zoved --dictation start\n"
       "bindsym Ctrl+F7 exec zoved --dictation start\n",
       {{"push-to-talk", "Ctrl+F6"}}},
      {"bindsym Ctrl+F5 exec zoved --dictation toggle\n", {{"push-to-talk", "Ctrl+F5"}}},
      // Not ours, or not an action: the stop line, other arguments, another
      // program, a command that is not exec.
      {"bindsym Ctrl+F1 exec zoved --dictation stop\n"
       "bindsym Ctrl+F2 exec zoved --paste-last now\n"
       "bindsym Ctrl+F3 exec notzoved --paste-last\n"
       "bindsym Ctrl+F4 nop zoved --paste-last\n"
       "bindsym Ctrl+F5\n",
       {}},
      {"", {}},
      // sway finds its commands in any case.
      {"Set $mod Mod4\nBindSym $mod+d Exec zoved --dictation start\nBINDCODE Ctrl+75 EXEC_ALWAYS zoved --paste-last\n"
       "BindSym --no-repeat {\n  Ctrl+F2 Exec zoved --meeting toggle\n}\n",
       {{"push-to-talk", "Super+D"}, {"paste-last", "Ctrl+F9"}, {"meeting", "Ctrl+F2"}}},
      // A comment at the line's end is the shell's: the command still runs
      // (a comma in it ends sway's command first). A whole command in
      // quotes with a comment after it is one word to the shell, a program
      // of that name: it runs nothing.
      {"bindsym Ctrl+F9 exec zoved --paste-last # paste the last one\n"
       "bindsym Ctrl+F10 exec zoved --meeting toggle #meetings\n"
       "bindsym Ctrl+F11 exec zoved --hands-free toggle # on, off\n"
       "bindsym Ctrl+F12 exec zoved --dictation start#not-a-comment\n"
       "bindsym Ctrl+F8 exec 'zoved --dictation toggle'  # quoted\n",
       {{"paste-last", "Ctrl+F9"}, {"meeting", "Ctrl+F10"}, {"hands-free", "Ctrl+F11"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompositorBindings::swayBindings(QString::fromUtf8(c.config)), c.keys) << c.config;
  }
}

// sway runs a key's latest binding of the same combination and flags
// ("Overwriting binding"), and none after an unbind: the key named is one
// that runs our command at the config's end.
TEST(CompositorBindings, TheSwayKeyNamedIsTheOneStillBoundToOurCommand) {
  const struct {
    const char* config;
    Keys keys;
  } cases[] = {
      // The same combination spelled otherwise, or with a flag that does
      // not tell bindings apart.
      {"bindsym Ctrl+F9 exec zoved --paste-last\nbindsym Control+f9 exec foot\n", {}},
      {"bindsym Ctrl+Shift+q exec zoved --paste-last\nbindsym --no-repeat --no-warn Shift+Ctrl+Q exec foot\n", {}},
      {"set $mod Mod4\nbindsym $mod+d exec zoved --dictation start\nbindsym {\n  Mod4+d nop\n}\n", {}},
      {"bindcode Mod4+40 exec zoved --dictation start\nbindcode mod4+40 nop\n", {}},
      // Unbound, in the default mode or as sway reads `mode default`; bound
      // again.
      {"bindsym Ctrl+F9 exec zoved --paste-last\nunbindsym Ctrl+F9\n", {}},
      {"bindsym Ctrl+F9 exec zoved --paste-last\nmode \"default\" unbindsym Ctrl+F9\n", {}},
      {"bindsym Ctrl+F9 exec zoved --paste-last\nUnBindSym Ctrl+F9 # gone\nbindsym Ctrl+F9 exec zoved --paste-last\n",
       {{"paste-last", "Ctrl+F9"}}},
      {"mode default bindsym Ctrl+F9 exec zoved --paste-last\n", {{"paste-last", "Ctrl+F9"}}},
      // The action's next binding in force is the one named.
      {"bindsym Ctrl+F9 exec zoved --dictation start\nbindsym Ctrl+F10 exec zoved --dictation start\n"
       "bindsym Ctrl+F9 exec foot\n",
       {{"push-to-talk", "Ctrl+F10"}}},
      {"bindsym Ctrl+F9 exec foot\nbindsym Ctrl+F9 exec zoved --paste-last\n", {{"paste-last", "Ctrl+F9"}}},
      // Other bindings of the key: other flags, a device, a group, another
      // mode, a key code, unbinding with other flags.
      {"bindsym Ctrl+F9 exec zoved --paste-last\nbindsym --release Ctrl+F9 nop\nbindsym --locked Ctrl+F9 nop\n"
       "bindsym --inhibited Ctrl+F9 nop\nbindsym --input-device=1:1:kbd Ctrl+F9 nop\nbindsym Group2+Ctrl+F9 nop\n"
       "mode dictate bindsym Ctrl+F9 nop\nmode Default unbindsym Ctrl+F9\nbindcode Ctrl+75 nop\n"
       "unbindsym --release Ctrl+F9\n",
       {{"paste-last", "Ctrl+F9"}}},
      // Lines sway refuses bind nothing and replace nothing.
      {"bindsym Ctrl+F9 exec zoved --paste-last\nbindsym --Release Ctrl+F9 nop\nbindsym Super+F9 nop\n"
       "bindsym --whole-window Ctrl+F9 nop\n",
       {{"paste-last", "Ctrl+F9"}}},
      {"bindsym Super+F10 exec zoved --meeting toggle\nbindsym --Release Ctrl+F11 exec zoved --paste-last\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompositorBindings::swayBindings(QString::fromUtf8(c.config)), c.keys) << c.config;
  }
}

// A few hundred bytes of config can ask for gigabytes: `set` lines that
// double a value, blocks nested thousands deep (each line led by all their
// words). The reader makes no line past longestSwayLine and still names
// the keys of the lines within it.
TEST(CompositorBindings, TheSwayReaderMakesNoLinePastItsBound) {
  constexpr qsizetype longest = CompositorBindings::longestSwayLine;
  // 30 doublings of 9 characters are 4.8 G characters.
  QString doubling = QStringLiteral("set $a0 xxxxxxxxx\n");
  for (int i = 1; i < 30; ++i) doubling += QStringLiteral("set $a%1 $a%2$a%2\n").arg(i).arg(i - 1);
  doubling += QStringLiteral("bindsym Ctrl+F9 exec zoved --paste-last\nbindsym Ctrl+F10 exec zoved $a29\n");
  EXPECT_EQ(CompositorBindings::swayBindings(doubling), (Keys{{"paste-last", "Ctrl+F9"}}));

  // A line of just the longest, variables and blocks' words in, is read;
  // one character more is skipped.
  const QString lead = QStringLiteral("bindsym Ctrl+F9 exec ");
  const QString tail = QStringLiteral("/zoved --paste-last");
  for (const qsizetype extra : {0, 1}) {
    const QString folder = QLatin1Char('/') + QString(longest - lead.size() - tail.size() - 1 + extra, QLatin1Char('a'));
    EXPECT_EQ(CompositorBindings::swayBindings("set $folder " + folder + "\nbindsym Ctrl+F9 exec $folder" + tail + "\n"),
              (extra ? Keys{} : Keys{{"paste-last", "Ctrl+F9"}}))
        << extra;
    // The same through a block's words, a device's name as long as it takes.
    const QString inner = QStringLiteral("Ctrl+F9 exec /zoved --paste-last");
    const QString device = QStringLiteral("--input-device=") +
                           QString(longest - QStringLiteral("bindsym --input-device= ").size() - inner.size() + extra,
                                   QLatin1Char('a'));
    EXPECT_EQ(CompositorBindings::swayBindings("bindsym {\n" + device + " {\n  " + inner + "\n}\n}\n"),
              (extra ? Keys{} : Keys{{"paste-last", "Ctrl+F9"}}))
        << extra;
  }

  // 64 kB of nested blocks: sway would run the inner line (its flags
  // repeat), but it is far past the bound; the braces still match, and the
  // line after them counts.
  QString deep = QStringLiteral("bindsym {\n");
  while (deep.size() < 64 * 1024) deep += QStringLiteral("--no-repeat {\n");
  deep += QStringLiteral("Ctrl+F9 exec zoved --paste-last\n");
  for (qsizetype open = deep.count(QLatin1Char('{')); open > 0; --open) deep += QStringLiteral("}\n");
  deep += QStringLiteral("bindsym Ctrl+F10 exec zoved --meeting toggle\n");
  EXPECT_EQ(CompositorBindings::swayBindings(deep), (Keys{{"meeting", "Ctrl+F10"}}));
  EXPECT_EQ(CompositorBindings::swayBindings(QStringLiteral("bindsym {\n--no-repeat {\n--no-repeat {\n"
                                                            "Ctrl+F9 exec zoved --paste-last\n}\n}\n}\n")),
            (Keys{{"paste-last", "Ctrl+F9"}}));

  // Lines each within the bound that come to millions of characters in
  // all: past the reader's budget it names no key, not one it cannot tell
  // is still bound.
  QString many = QStringLiteral("set $v ") + QString(longest - 40, QLatin1Char('v')) +
                 QStringLiteral("\nbindsym Ctrl+F9 exec zoved --paste-last\n");
  for (int i = 0; i < 400; ++i) many += QStringLiteral("bindsym Ctrl+%1 exec $v\n").arg(i);
  EXPECT_EQ(CompositorBindings::swayBindings(many), Keys{});
}

TEST(CompositorBindings, HyprlandsBindsThatRunOurActionsNameTheirKeys) {
  // Trimmed from `hyprctl binds -j`: modmask 1 is Shift, 4 Ctrl, 8 Alt, 64
  // Super. A global shortcut is ours by no app id or ours; another
  // program's of the same id is not.
  const QByteArray binds = R"([
    {"modmask": 12, "submap": "", "key": "D", "keycode": 0, "dispatcher": "exec", "arg": "zoved --dictation start"},
    {"modmask": 12, "submap": "", "key": "D", "keycode": 0, "release": true, "dispatcher": "exec",
     "arg": "zoved --dictation stop"},
    {"modmask": 64, "submap": "", "key": "F9", "keycode": 0, "dispatcher": "global", "arg": "zoved:hands-free"},
    {"modmask": 64, "submap": "", "key": "M", "keycode": 0, "dispatcher": "global", "arg": "com.obsproject.Studio:meeting"},
    {"modmask": 5, "submap": "", "key": "M", "keycode": 0, "dispatcher": "global", "arg": ":meeting"},
    {"modmask": 4, "submap": "", "key": "", "keycode": 55, "dispatcher": "exec", "arg": "/usr/bin/zoved --paste-last"},
    {"modmask": 4, "submap": "resize", "key": "M", "keycode": 0, "dispatcher": "exec", "arg": "zoved --meeting toggle"},
    {"modmask": 64, "submap": "", "key": "Q", "keycode": 0, "dispatcher": "killactive", "arg": ""}
  ])";
  EXPECT_EQ(CompositorBindings::hyprlandBindings(binds),
            (Keys{{"push-to-talk", "Ctrl+Alt+D"},
                  {"hands-free", "Super+F9"},
                  {"paste-last", "Ctrl+V"},
                  {"meeting", "Ctrl+Shift+M"}}));
  EXPECT_EQ(CompositorBindings::hyprlandBindings("not json"), Keys{});
}

}  // namespace
