#include "install/app_mover.h"
#include "install/install_tree.h"
#include "install/tree_digest.h"
#include "install/update_framework.h"

#include "platform/base/property_list.h"
#include "tests/install/update_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include "zoved_test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>

#include <sys/stat.h>

using namespace UpdateFixtures;

namespace {

// `cmake --install` of this build into `prefix`, as a user installs it.
void installedInstallBuild(const QString& prefix) {
  QProcess cmake;
  cmake.setProcessChannelMode(QProcess::MergedChannels);
  cmake.start(ZOVED_CMAKE_COMMAND, {"--install", ZOVED_BUILD_DIR, "--prefix", prefix});
  ASSERT_TRUE(cmake.waitForFinished(120000));
  ASSERT_EQ(cmake.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAll().constData();
}

std::optional<QVariantMap> installedInfo(const QString& tree) {
  const auto root = PropertyList::readFile(tree + "/share/zoved/Info.plist");
  if (!root || root->typeId() != QMetaType::QVariantMap) return std::nullopt;
  return root->toMap();
}

// An update made from `tree` itself with a newer version in its Info.plist,
// signed with a key the tree's settings trust, offered by the feed of the
// test service, taken and installed over `tree` as at quit.
void updateFromItsOwnArchive(const QString& tree) {
  const std::optional<QVariantMap> info = installedInfo(tree);
  ASSERT_TRUE(info);
  QVariantMap newer = *info;
  newer["CFBundleShortVersionString"] = "99.0.0";
  newer["CFBundleVersion"] = "9900";
  const QByteArray archive = tarGzOfTree(tree, "Zoved", {{"share/zoved/Info.plist", PropertyList::write(newer)}});
  const KeyPair keys = makeKeyPair();
  TestService service;
  service.script("GET", "/Zoved-99.0.0.tar.gz", ScriptedAnswer{200, archive, "application/gzip"});
  service.script("GET", "/appcast.xml",
                 ScriptedAnswer{200,
                                feed({{"99.0.0", "9900", service.baseUrl() + "/Zoved-99.0.0.tar.gz", archive.size(),
                                       sign(archive, keys), ""}}),
                                "application/rss+xml"});

  struct Driver : UpdateUserDriver {
    QStringList shown;
    void showUpdateFound(const UpdateItem& item, const QString&, std::function<void(UpdateChoice)> reply) override {
      shown << "found " + item.displayVersion();
      reply(UpdateChoice::install);
    }
    void showUpdateOnWebsite(const UpdateItem& item, const QUrl&) override { shown << "website " + item.displayVersion(); }
    void showUpdateNotFound(const QString&) override { shown << "up to date"; }
    void showUpdaterError(const UpdateError& error) override { shown << "error " + error.localizedDescription; }
    void showReadyToInstallOnQuit(const UpdateItem& item) override { shown << "ready " + item.displayVersion(); }
  } driver;
  struct Delegate : UpdaterDelegate {
    int cycles = 0;
    void didFinishUpdateCycle(UpdateCheckKind, const std::optional<UpdateError>&) override { ++cycles; }
  } delegate;
  UpdateFrameworkSettings settings;
  settings.installTree = tree;
  settings.info = *info;
  settings.info->insert(UpdateFramework::publicKeyInfoKey, keys.publicKeyBase64);
  settings.feedURL = QUrl(service.baseUrl() + "/appcast.xml");
  settings.productSite = QUrl("https://www.example.com/zoved");
  UpdateFramework updater(settings, &delegate, &driver, nullptr);
  updater.checkForUpdates();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return delegate.cycles > 0; }, std::chrono::seconds(90)));
  EXPECT_EQ(driver.shown, (QStringList{"found 99.0.0", "ready 99.0.0"}));
  ASSERT_TRUE(updater.hasPendingUpdate());

  EXPECT_TRUE(updater.installPendingUpdate());
  EXPECT_EQ(installedInfo(tree).value_or(QVariantMap()).value("CFBundleShortVersionString"), "99.0.0");
  EXPECT_TRUE(InstallTree::isOwn(tree));  // so that the next update replaces it too
  EXPECT_TRUE(QFileInfo(tree + "/bin/zoved").isExecutable());
  EXPECT_TRUE(QFileInfo(tree + "/lib/zoved/zoved-support-chat.so").isFile());
}

}  // namespace

// What the install rules put in a folder is what the updater and the mover
// take for a release: every entry listed, nothing unlisted.
TEST(InstalledBuildTest, TheInstallRulesProduceExactlyTheReleaseEntries) {
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const QString tree = base.path() + "/Zoved";
  ASSERT_NO_FATAL_FAILURE(installedInstallBuild(tree));

  const std::vector<InstallTree::ReleaseEntry>& entries = InstallTree::releaseEntries();
  const auto listed = [&](const QString& path) {
    return std::ranges::find(entries, path, &InstallTree::ReleaseEntry::path);
  };
  QStringList unlisted;
  QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = QDir(tree).relativeFilePath(it.next());
    const auto entry = listed(path);
    if (entry != entries.end()) {
      struct stat status {};
      ASSERT_EQ(::lstat(QFile::encodeName(tree + "/" + path).constData(), &status), 0);
      EXPECT_EQ(S_ISDIR(status.st_mode), entry->kind == InstallTree::ReleaseEntry::Kind::folder) << path.toStdString();
      EXPECT_TRUE(S_ISDIR(status.st_mode) || S_ISREG(status.st_mode)) << path.toStdString();
      continue;
    }
    // Inside a folder whose contents are the release's own.
    const bool owned = std::ranges::any_of(entries, [&](const InstallTree::ReleaseEntry& e) {
      return e.ownsContents && path.startsWith(e.path + "/");
    });
    if (!owned) unlisted << path;
  }
  EXPECT_EQ(unlisted, QStringList{});
  for (const InstallTree::ReleaseEntry& entry : entries) {
    EXPECT_TRUE(QFileInfo::exists(tree + "/" + entry.path)) << "not installed: " << entry.path.toStdString();
  }
  EXPECT_TRUE(InstallTree::holdsOnlyARelease(tree));
  EXPECT_FALSE(InstallTree::isOwn(tree));  // installed by hand: no marker

  // The entry names the icon that is installed beside it.
  QFile desktop(tree + "/share/applications/zoved.desktop");
  ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(desktop.readAll()).split('\n').contains("Icon=zoved"));
}

// A release with anything more, or a required entry missing or of another
// kind, is no release.
TEST(InstalledBuildTest, ATreeWithMoreOrLessIsNoRelease) {
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  struct Case {
    const char* name;
    std::function<void(const QString& tree)> change;
    bool release;
  };
  const auto write = [](const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
  };
  const Case cases[] = {
      {"as made by hand", [](const QString&) {}, true},
      {"with the support chat's module", [&](const QString& t) { write(t + "/lib/zoved/zoved-support-chat.so"); }, true},
      {"with the icons",
       [&](const QString& t) {
         write(t + "/share/icons/hicolor/scalable/apps/zoved.svg");
         write(t + "/share/icons/hicolor/256x256/apps/zoved.png");
       },
       true},
      {"another library in lib", [&](const QString& t) { write(t + "/lib/libother.so"); }, false},
      {"another module in lib/zoved", [&](const QString& t) { write(t + "/lib/zoved/other.so"); }, false},
      {"another icon size", [&](const QString& t) { write(t + "/share/icons/hicolor/48x48/apps/zoved.png"); }, false},
      {"another program's icon", [&](const QString& t) { write(t + "/share/icons/hicolor/scalable/apps/other.svg"); },
       false},
      {"a file where lib/zoved goes", [&](const QString& t) { write(t + "/lib/zoved"); }, false},
      {"the program as a link",
       [](const QString& t) {
         QFile::remove(t + "/bin/zoved");
         QFile::link("/bin/sh", t + "/bin/zoved");
       },
       false},
      {"no program", [](const QString& t) { QFile::remove(t + "/bin/zoved"); }, false},
      {"something else at the top", [&](const QString& t) { write(t + "/etc/zoved.conf"); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString tree = base.path() + "/" + QString::number(++n);
    writeTree(tree, "com.zoved.radodar", "1.0.0", "1");
    c.change(tree);
    EXPECT_EQ(InstallTree::holdsOnlyARelease(tree), c.release);
    EXPECT_EQ(InstallTree::isOwn(tree), c.release);
  }
}

// The road of a user's copy: installed with cmake, moved into
// ~/Applications (and marked there), then an update made from the same tree
// downloaded from the feed and installed over it at quit.
TEST(InstalledBuildTest, AnInstalledBuildIsMovedMarkedAndUpdatedOverByItsOwnArchive) {
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const QString installed = base.path() + "/Zoved";
  ASSERT_NO_FATAL_FAILURE(installedInstallBuild(installed));

  // The move: the screen and the mover take it for a release; the copy is
  // the source's and marked as Zoved's own.
  ASSERT_TRUE(InstallTree::holdsOnlyARelease(installed));
  const QString applications = TestEnvironment::homeDir() + "/Applications";
  ASSERT_TRUE(QDir().mkpath(applications));
  const QString moved = applications + "/" + AppMover::treeName;
  ASSERT_EQ(AppMover::copyVerifyAndSwap(installed, applications + "/.Zoved-moving", moved, false), std::nullopt);
  EXPECT_TRUE(TreeDigest::sameTree(installed, moved));
  EXPECT_TRUE(InstallTree::isOwn(moved));

  ASSERT_NO_FATAL_FAILURE(updateFromItsOwnArchive(moved));
  EXPECT_EQ(QDir(applications).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"Zoved"});
}

// A `cmake --install` into a folder of the user's is not moved: it takes its
// updates where it is, and is Zoved's own from then on.
TEST(InstalledBuildTest, AnInstallIntoAFolderOfTheUsersIsUpdatedInPlace) {
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const QString installed = base.path() + "/Zoved";
  ASSERT_NO_FATAL_FAILURE(installedInstallBuild(installed));
  ASSERT_FALSE(InstallTree::isOwn(installed));
  EXPECT_TRUE(InstallTree::mayReplace(installed));

  ASSERT_NO_FATAL_FAILURE(updateFromItsOwnArchive(installed));
  EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Zoved"});
}
