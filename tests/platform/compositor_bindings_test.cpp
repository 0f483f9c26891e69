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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompositorBindings::swayBindings(QString::fromUtf8(c.config)), c.keys) << c.config;
  }
}

TEST(CompositorBindings, HyprlandsBindsThatRunOurActionsNameTheirKeys) {
  // Trimmed from `hyprctl binds -j`: modmask 4 is Ctrl, 8 Alt, 64 Super.
  const QByteArray binds = R"([
    {"modmask": 12, "submap": "", "key": "D", "keycode": 0, "dispatcher": "exec", "arg": "zoved --dictation start"},
    {"modmask": 12, "submap": "", "key": "D", "keycode": 0, "release": true, "dispatcher": "exec",
     "arg": "zoved --dictation stop"},
    {"modmask": 64, "submap": "", "key": "F9", "keycode": 0, "dispatcher": "global", "arg": "com.zoved:hands-free"},
    {"modmask": 4, "submap": "", "key": "", "keycode": 55, "dispatcher": "exec", "arg": "/usr/bin/zoved --paste-last"},
    {"modmask": 4, "submap": "resize", "key": "M", "keycode": 0, "dispatcher": "exec", "arg": "zoved --meeting toggle"},
    {"modmask": 64, "submap": "", "key": "Q", "keycode": 0, "dispatcher": "killactive", "arg": ""}
  ])";
  EXPECT_EQ(CompositorBindings::hyprlandBindings(binds),
            (Keys{{"push-to-talk", "Ctrl+Alt+D"}, {"hands-free", "Super+F9"}, {"paste-last", "Ctrl+V"}}));
  EXPECT_EQ(CompositorBindings::hyprlandBindings("not json"), Keys{});
}

}  // namespace
