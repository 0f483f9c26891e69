#include "platform/application_identity.h"
#include "platform/bundle.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

RunningApplication app(const QString& instance, const QString& className,
                       std::optional<QString> desktopFileId = std::nullopt) {
  RunningApplication a;
  a.instanceName = instance;
  a.className = className;
  a.desktopFileId = std::move(desktopFileId);
  return a;
}

}  // namespace

TEST(ApplicationIdentity, NamesApplicationsByTheirCanonicalIdentifier) {
  struct Case {
    RunningApplication app;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {app("code", "Code"), "com.microsoft.VSCode"},
      {app("", "", "com.visualstudio.code.desktop"), "com.microsoft.VSCode"},
      {app("slack", "Slack"), "com.tinyspeck.slackmacgap"},
      {app("", "", "com.slack.Slack"), "com.tinyspeck.slackmacgap"},
      // The call applications the meeting configuration watches.
      {app("zoom", "zoom"), "us.zoom.xos"},
      {app("", "", "us.zoom.Zoom.desktop"), "us.zoom.xos"},
      {app("teams-for-linux", "teams-for-linux"), "com.microsoft.teams2"},
      {app("", "", "com.github.IsmaelMartinez.teams_for_linux"), "com.microsoft.teams2"},
      {app("discord", "discord"), "com.hnc.Discord"},
      {app("", "", "com.discordapp.Discord"), "com.hnc.Discord"},
      {app("CiscoCollabHost", "CiscoCollabHost"), "Cisco-Systems.Spark"},
      {app("", "", "webex.desktop"), "Cisco-Systems.Spark"},
      {app("Navigator", "firefox"), "org.mozilla.firefox"},
      // No alias: the desktop-file id, else the window class instance.
      {app("gnome-text-editor", "Gnome-text-editor", "org.gnome.TextEditor"), "org.gnome.TextEditor"},
      {app("gedit", "Gedit"), "gedit"},
      {app("", ""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app.instanceName.toStdString() + "/" + c.app.desktopFileId.value_or("").toStdString());
    EXPECT_EQ(ApplicationIdentity::canonicalIdentifier(c.app), c.expected);
  }
  RunningApplication own = app("zoved", "zoved");
  own.processIdentifier = ::getpid();
  EXPECT_EQ(ApplicationIdentity::canonicalIdentifier(own), Bundle::main().bundleIdentifier());
}

TEST(ApplicationIdentity, KnowsTerminalEmulatorsByIdentifierOrWindowClass) {
  EXPECT_TRUE(ApplicationIdentity::isTerminalEmulator(app("gnome-terminal-server", "Gnome-terminal")));
  EXPECT_TRUE(ApplicationIdentity::isTerminalEmulator(app("konsole", "konsole")));
  EXPECT_TRUE(ApplicationIdentity::isTerminalEmulator(app("", "", "org.gnome.Console")));
  EXPECT_TRUE(ApplicationIdentity::isTerminalEmulator(app("kitty", "kitty")));
  EXPECT_TRUE(ApplicationIdentity::isTerminalEmulator(app("xterm", "XTerm")));
  EXPECT_FALSE(ApplicationIdentity::isTerminalEmulator(app("code", "Code")));
  EXPECT_FALSE(ApplicationIdentity::isTerminalEmulator(app("Navigator", "firefox")));
  EXPECT_FALSE(ApplicationIdentity::isTerminalEmulator(app("", "")));
}

TEST(ApplicationIdentity, TerminalsWithoutAClipboardPasteChordAreTypedInto) {
  const struct {
    RunningApplication app;
    bool typed;
  } cases[] = {
      {app("xterm", "XTerm"), true},
      {app("uxterm", "UXTerm"), true},
      {app("myshell", "XTerm"), true},  // xterm -name myshell
      {app("urxvt", "URxvt"), true},
      {app("rxvt", "Rxvt"), true},
      {app("", "", "debian-xterm.desktop"), true},
      {app("gnome-terminal-server", "Gnome-terminal"), false},
      {app("kitty", "kitty"), false},
      {app("st", "st-256color"), false},  // st binds Control+Shift+V
      {app("code", "Code"), false},
      {app("", ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app.instanceName.toStdString() + "/" + c.app.className.toStdString());
    EXPECT_EQ(ApplicationIdentity::pastesByTyping(c.app), c.typed);
  }
}
