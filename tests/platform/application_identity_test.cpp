/*
 * Checks how a running application's names, desktop-file id and process lead to a canonical
 * identifier, and to two answers about terminals: whether it is one, and whether text has to be
 * typed into it instead of pasted. The tests build RunningApplication values by hand and pass them
 * to static functions, so no window is needed. Most cases are judged by names alone. Where a
 * process id is set, the process takes part in the answer, and the last test starts real child
 * processes for that.
 */
#include "platform/apps/application_identity.h"
#include "platform/base/bundle.h"
#include "tests/support/qt_printers.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Leaves processIdentifier untouched, so a case rests on its names unless the test sets a process
// id afterwards. An omitted desktopFileId stays nullopt, which is not the same as an empty string.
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
  // Most applications appear twice, once by window class and once by desktop-file id, and both
  // forms must give the same identifier. The ids come with and without the .desktop suffix. In the
  // "Navigator" row the instance does not name the application, so the class has to. The "gedit"
  // row expects the lower-case instance and not the class "Gedit".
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
    // One half of the label is empty in many rows: a case known by window class reads "gedit/",
    // one known by its id starts with the slash.
    SCOPED_TRACE(c.app.instanceName.toStdString() + "/" + c.app.desktopFileId.value_or("").toStdString());
    EXPECT_EQ(ApplicationIdentity::canonicalIdentifier(c.app), c.expected);
  }
  // With the process id of the test itself, the expected answer is the identifier of the running
  // bundle, not the instance name "zoved".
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
  // An application without any names must not pass for a terminal.
  EXPECT_FALSE(ApplicationIdentity::isTerminalEmulator(app("", "")));
}

TEST(ApplicationIdentity, TerminalsWithoutAClipboardPasteChordAreTypedInto) {
  // This is a narrower question than isTerminalEmulator: "kitty" and "gnome-terminal-server" are
  // terminals in the test above but are false here. The "myshell" row shows that the class is
  // enough when the instance was renamed, and the row after the two rxvt ones that a desktop-file
  // id alone is enough.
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

// A terminal started under an app_id or class of the user's own (`foot
// --app-id scratch`, `kitty --class notes`, `xterm -class Work`) is known by
// its program: a process whose /proc/<pid>/exe is named like the terminal.
TEST(ApplicationIdentity, ATerminalUnderANameOfItsOwnIsKnownByItsProgram) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // No window name matches its program. The first and the last row even share the name "scratch"
  // with opposite answers, so only the executable can tell them apart.
  const struct {
    const char* program;
    const char* windowName;
    bool terminal;
    bool typed;
  } cases[] = {
      {"foot", "scratch", true, false},
      {"kitty", "notes", true, false},
      {"wezterm-gui", "project", true, false},
      {"xterm", "Work", true, true},
      {"urxvtd", "dropdown", true, true},
      {"gedit", "scratch", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // A copy, not a link: the kernel names the file a link resolves to.
    const QString path = dir.filePath(QString::fromLatin1(c.program));
    // A copy of sleep under the terminal's name gives a process with the wanted executable name,
    // without a terminal being installed or opening a window. QFile::copy does not overwrite, so
    // each program may stand in the table only once.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), path));
    QProcess process;
    process.start(path, {QStringLiteral("600")});
    // processId() is 0 until the child has started, so the id is read only after this wait.
    ASSERT_TRUE(process.waitForStarted());
    RunningApplication window = app(QString::fromLatin1(c.windowName), QString::fromLatin1(c.windowName),
                                    QString::fromLatin1(c.windowName));
    window.processIdentifier = process.processId();
    EXPECT_EQ(ApplicationIdentity::isTerminalEmulator(window), c.terminal);
    EXPECT_EQ(ApplicationIdentity::pastesByTyping(window), c.typed);
    // Without its process, the names alone say nothing.
    window.processIdentifier.reset();
    EXPECT_FALSE(ApplicationIdentity::isTerminalEmulator(window));
    // The child would sleep on for 600 seconds. Waiting after the kill lets it end before the
    // QProcess is destroyed, which would otherwise warn about a running process.
    process.kill();
    process.waitForFinished();
  }
}
