/*
 * Checks how a desktop is recognised from XDG_CURRENT_DESKTOP, which settings command belongs to
 * it, and what opening a panel reports. Each test replaces environment variables for one scope
 * and, where programs matter, points PATH at a temporary folder of shell scripts. Those scripts
 * leave a file behind when run, so a test can tell that a program really started and with which
 * arguments.
 */
#include "platform/desktop/desktop_settings.h"

#include "tests/support/scoped_env.h"
#include "tests/support/test_environment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using DesktopSettings::Desktop;
using DesktopSettings::Opened;
using DesktopSettings::Panel;

namespace {

// A PATH of fake settings programs, each writing its name and arguments
// to a file of its own when it runs.
class FakePrograms {
 public:
  void add(const QString& name) {
    QFile script(dir_.filePath(name));
    script.open(QIODevice::WriteOnly);
    // Both values go in through one arg() call, so a percent sign in the first is not taken for a
    // placeholder. Run with the argument kcm_pulseaudio, the systemsettings script writes
    // "systemsettings kcm_pulseaudio".
    script.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" > \"%2\"\n")
                     .arg(name, dir_.filePath(name + QStringLiteral(".ran")))
                     .toUtf8());
    script.close();
    // Without the execute bit the script could not be started; one test below removes it again for
    // that reason.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // What the program wrote once it ran; empty until then.
  QString ran(const QString& name) const {
    // A missing file means the program has not run. The shell creates the file before echo fills
    // it, so an empty result can also mean it is still running, and callers wait for text.
    QFile file(dir_.filePath(name + QStringLiteral(".ran")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).trimmed();
  }
  QByteArray path() const { return QFile::encodeName(dir_.path()); }

 private:
  QTemporaryDir dir_;
};

TEST(DesktopSettings, TheDesktopIsTheFirstKnownNameOfXdgCurrentDesktop) {
  const std::pair<const char*, Desktop> cases[] = {
      {"GNOME", Desktop::gnome},     {"ubuntu:GNOME", Desktop::gnome}, {"KDE", Desktop::kde},
      {"XFCE", Desktop::xfce},       {"X-Cinnamon", Desktop::other},   {"", Desktop::other},
      {"Unity:kde", Desktop::kde},
  };
  // "ubuntu:GNOME" skips an unknown first entry, and "Unity:kde" shows that case does not matter.
  // A list without a known name, or an empty one, gives Desktop::other.
  for (const auto& [value, desktop] : cases) {
    SCOPED_TRACE(value);
    ScopedEnv env("XDG_CURRENT_DESKTOP", value);
    EXPECT_EQ(DesktopSettings::current(), desktop);
  }
}

// Each desktop's own program, the first installed of its candidates.
TEST(DesktopSettings, CommandsFollowTheDesktopAndWhatIsInstalled) {
  struct Case {
    const char* name;
    QStringList installed;
    Panel panel;
    Desktop desktop;
    std::optional<QStringList> command;
  };
  const Case cases[] = {
      {"GNOME sound", {"gnome-control-center"}, Panel::sound, Desktop::gnome,
       QStringList{"gnome-control-center", "sound"}},
      {"GNOME accessibility", {"gnome-control-center"}, Panel::accessibility, Desktop::gnome,
       QStringList{"gnome-control-center", "universal-access"}},
      {"GNOME without its program", {"pavucontrol"}, Panel::sound, Desktop::gnome, std::nullopt},
      {"Plasma 6", {"systemsettings", "systemsettings5"}, Panel::sound, Desktop::kde,
       QStringList{"systemsettings", "kcm_pulseaudio"}},
      {"Plasma 5", {"systemsettings5"}, Panel::sound, Desktop::kde, QStringList{"systemsettings5", "kcm_pulseaudio"}},
      {"Xfce with pavucontrol", {"pavucontrol", "xfce4-settings-manager"}, Panel::sound, Desktop::xfce,
       QStringList{"pavucontrol"}},
      {"Xfce without it", {"xfce4-settings-manager"}, Panel::sound, Desktop::xfce,
       QStringList{"xfce4-settings-manager"}},
      {"another desktop's sound", {"pavucontrol"}, Panel::sound, Desktop::other, QStringList{"pavucontrol"}},
      {"another desktop's accessibility", {"pavucontrol", "gnome-control-center"}, Panel::accessibility,
       Desktop::other, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePrograms programs;
    for (const QString& name : c.installed) programs.add(name);
    // Replaces PATH as a whole, so settings programs installed on the machine cannot affect the
    // result. Being declared after the folder, it also goes out of scope before the folder does.
    ScopedEnv path("PATH", programs.path());
    EXPECT_EQ(DesktopSettings::command(c.panel, c.desktop), c.command);
  }
}

TEST(DesktopSettings, OpeningStartsTheProgramOrSaysWhyNot) {
  {
    FakePrograms programs;
    programs.add("systemsettings");
    ScopedEnv path("PATH", programs.path());
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_EQ(DesktopSettings::openPanel(Panel::sound), Opened::yes);
    // openPanel() returns without waiting for the program to finish, so its output has to be
    // polled for.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !programs.ran("systemsettings").isEmpty(); }));
    EXPECT_EQ(programs.ran("systemsettings"), "systemsettings kcm_pulseaudio");
  }
  {
    // GNOME without gnome-control-center: a start that failed.
    FakePrograms programs;
    ScopedEnv path("PATH", programs.path());
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    EXPECT_EQ(DesktopSettings::openPanel(Panel::sound), Opened::failed);
  }
  {
    // A program on PATH that cannot be executed.
    FakePrograms programs;
    programs.add("gnome-control-center");
    ScopedEnv path("PATH", programs.path());
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    // Takes away the execute bit that add() set, so the file is still there by name but cannot be
    // run.
    QFile(QDir(QFile::decodeName(programs.path())).filePath("gnome-control-center"))
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(DesktopSettings::openPanel(Panel::notifications), Opened::failed);
  }
  {
    FakePrograms programs;
    ScopedEnv path("PATH", programs.path());
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "X-Cinnamon");
    // This desktop has no sound program to be found here, which is reported as unavailable. GNOME,
    // whose program is known but missing, gives failed above.
    EXPECT_EQ(DesktopSettings::openPanel(Panel::sound), Opened::unavailable);
  }
}

}  // namespace
