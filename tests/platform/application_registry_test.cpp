/*
 * Checks how the Exec line of a desktop entry becomes an argument list, and how an entry is
 * launched with a file. The helpers write small entries below the test's home directory. One test
 * compares the argument lists directly. The other launches a shell script that records what it was
 * given, so the comparison covers what really reaches the program.
 */
#include "platform/apps/application_registry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// An existing entry of the same name is overwritten. The file is closed when the function returns,
// so the caller can read the whole entry at once.
QString registryTestWriteEntry(const QString& name, const QString& body) {
  const QString dir = TestEnvironment::homeDir() + QStringLiteral("/xdg/applications");
  QDir().mkpath(dir);
  const QString path = dir + QLatin1Char('/') + name;
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(body.toUtf8());
  return path;
}

// Each call rewrites the same app.desktop, so an entry has to be used before the next one is made.
QString registryTestEntryWithExec(const QString& exec) {
  return registryTestWriteEntry(QStringLiteral("app.desktop"),
                                QStringLiteral("[Desktop Entry]\nType=Application\nName=App\nExec=%1\n").arg(exec));
}

}  // namespace

// The file name itself contains "%f". It has to come out unchanged, so inserted text must not be
// searched for field codes again.
TEST(ApplicationRegistryLaunchTest, TheExecLineSplitsIntoArgumentsWithTheFileAsOneWord) {
  // A file that a shell would split, expand or run.
  const QString file = QStringLiteral("/tmp/it's a \"file\" $HOME `id`;%f.mcpb");
  struct Case {
    const char* exec;
    std::optional<QStringList> args;
  };
  // In the fourth row %i, %c and %k vanish as words of their own, "--name=%c" keeps its "--name=",
  // "100%%" becomes "100%" and %f the file, which leaves four arguments. In the seventh, \s turns
  // into a space before the line is split, so one written word becomes two. An unclosed quote or
  // an empty line gives no list at all.
  const Case cases[] = {
      {"/opt/Claude/claude %U", QStringList{"/opt/Claude/claude", file}},
      {"claude --open %f --then %u %F", QStringList{"claude", "--open", file, "--then", file, file}},
      {R"("/opt/My Apps/claude" "--flag=a \"b\"" %f)", QStringList{"/opt/My Apps/claude", "--flag=a \"b\"", file}},
      {"claude %i %c %k --name=%c 100%% %f", QStringList{"claude", "--name=", "100%", file}},
      {"claude --file=%f", QStringList{"claude", "--file=" + file}},
      {"claude", QStringList{"claude"}},
      {R"(/opt/claude\sdesktop %f)", QStringList{"/opt/claude", "desktop", file}},
      {R"("/opt/claude %f)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplicationRegistry::execArguments(registryTestEntryWithExec(QString::fromUtf8(c.exec)), file), c.args)
        << c.exec;
  }

  // Only the main group's Exec counts.
  const QString actions = registryTestWriteEntry(
      QStringLiteral("actions.desktop"), QStringLiteral("[Desktop Action new]\nExec=other %f\n\n[Desktop Entry]\n"
                                                        "Name=App\nExec=main %f\n"));
  // The action group comes first in the entry, so taking the first Exec found would give "other".
  EXPECT_EQ(ApplicationRegistry::execArguments(actions, QStringLiteral("/a")), (QStringList{"main", "/a"}));
  const QString none =
      registryTestWriteEntry(QStringLiteral("none.desktop"), QStringLiteral("[Desktop Action x]\nExec=x\n"));
  EXPECT_EQ(ApplicationRegistry::execArguments(none, QStringLiteral("/a")), std::nullopt);
  EXPECT_FALSE(ApplicationRegistry::launchDesktopEntry(none, QStringLiteral("/a")));
  EXPECT_FALSE(ApplicationRegistry::launchDesktopEntry(TestEnvironment::homeDir() + "/missing.desktop", "/a"));
}

TEST(ApplicationRegistryLaunchTest, LaunchingRunsTheEntrysProgramWithTheFileAndNoShell) {
  const QString home = TestEnvironment::homeDir();
  const QString record = home + QStringLiteral("/args.txt");
  const QString script = home + QStringLiteral("/claude app");
  {
    // The block closes the script before it is launched: Linux refuses to execute a file that is
    // still open for writing.
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The arguments go to a .part file that is then renamed, so once args.txt exists it is
    // complete and the wait below cannot see half of it.
    file.write(
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part'\nmv '%1.part' '%1'\n").arg(record).toUtf8());
  }
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString package = home + QStringLiteral("/pkg $(touch pwned) 'x'.mcpb");
  // The script's path contains a space, so the Exec line has to quote it.
  const QString entry = registryTestEntryWithExec(QStringLiteral("\"%1\" --install %U").arg(script));

  ASSERT_TRUE(ApplicationRegistry::launchDesktopEntry(entry, package));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return QFile::exists(record); }));
  QFile out(record);
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(out.readAll()), QStringLiteral("--install\n") + package + QLatin1Char('\n'));
  EXPECT_FALSE(QFile::exists(home + QStringLiteral("/pwned")));

  EXPECT_FALSE(
      ApplicationRegistry::launchDesktopEntry(registryTestEntryWithExec(home + "/no-such-program %f"), package));
}
