/*
 * Checks that the app's folders are worked out anew at each call from the environment and the
 * bundle identifier, and that ensureDir() creates them for the owner alone. The tests change the
 * process's variables and the installed Bundle, and the first two expect to start from the default
 * environment.
 */
#include "platform/base/app_paths.h"

#include "platform/base/bundle.h"
#include "platform/base/shared_instances.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

void writeBundle(const QString& dir, const QString& identifier) {
  QDir().mkpath(dir);
  QFile file(dir + "/Info.plist");
  // A failed ASSERT only leaves this helper, and the calling test goes on. It also needs the void
  // return type.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleIdentifier</key><string>" + identifier.toUtf8() + "</string></dict></plist>");
}

}  // namespace

TEST(AppPaths, FoldersFollowTheEnvironmentAtEachCall) {
  const QString home = TestEnvironment::homeDir();
  EXPECT_EQ(AppPaths::configDir(), home + "/.config/com.zoved.radodar");
  EXPECT_EQ(AppPaths::applicationSupportDir(), home + "/.local/share/com.zoved.radodar");
  EXPECT_EQ(AppPaths::cacheDir(), home + "/.cache/com.zoved.radodar");
  EXPECT_EQ(AppPaths::logsDir(), home + "/.local/state/zoved");
  EXPECT_EQ(AppPaths::runtimeDir(), home + "/run/com.zoved.radodar");

  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/elsewhere"));
  EXPECT_EQ(AppPaths::configDir(), home + "/elsewhere/com.zoved.radodar");

  // Unset or relative: the defaults under HOME, whatever HOME is now.
  qputenv("HOME", QFile::encodeName(home + "/other-home"));
  // The values below are relative, unset or empty. They must all lead to the default, not to a
  // folder under the working directory.
  qputenv("XDG_CONFIG_HOME", "relative/config");
  qunsetenv("XDG_DATA_HOME");
  qputenv("XDG_CACHE_HOME", "");
  qputenv("XDG_STATE_HOME", "./state");
  qputenv("XDG_RUNTIME_DIR", "run");
  EXPECT_EQ(AppPaths::configDir(), home + "/other-home/.config/com.zoved.radodar");
  EXPECT_EQ(AppPaths::applicationSupportDir(), home + "/other-home/.local/share/com.zoved.radodar");
  EXPECT_EQ(AppPaths::cacheDir(), home + "/other-home/.cache/com.zoved.radodar");
  EXPECT_EQ(AppPaths::logsDir(), home + "/other-home/.local/state/zoved");
  // This one has no default of its own under HOME, so it goes below the cache folder.
  EXPECT_EQ(AppPaths::runtimeDir(), home + "/other-home/.cache/com.zoved.radodar/run");
}

TEST(AppPaths, FoldersAreNamedAfterTheBundle) {
  const QString dir = TestEnvironment::homeDir() + "/other-bundle";
  writeBundle(dir, "com.example.other");
  SharedInstances::install(std::make_unique<Bundle>(dir));
  EXPECT_EQ(AppPaths::bundleIdentifier(), "com.example.other");
  EXPECT_EQ(AppPaths::configDir(), TestEnvironment::homeDir() + "/.config/com.example.other");

  // This folder does not exist, so no identifier can be read and the built-in one takes over.
  SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::homeDir() + "/no-bundle"));
  EXPECT_EQ(AppPaths::bundleIdentifier(), "com.zoved.radodar");
}

TEST(AppPaths, EnsureDirMakesPrivateFolders) {
  const QString path = TestEnvironment::homeDir() + "/made/deep/folder";
  ASSERT_TRUE(AppPaths::ensureDir(path));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(AppPaths::ensureDir(path));  // already there

  QFile blocker(TestEnvironment::homeDir() + "/file");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  // A regular file in the path makes creation fail for every user, root included, which a test
  // with permissions would not.
  EXPECT_FALSE(AppPaths::ensureDir(TestEnvironment::homeDir() + "/file/sub"));
}
