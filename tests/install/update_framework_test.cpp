/*
 * Runs the whole update path against a temporary installed tree and a local test service: feed,
 * choice, download, signature, unpacking into a staging folder, and the swap at quit. The fixture
 * builds the updater on first use, so a test first sets up the tree, the served answers and the
 * switches, then starts a check and waits for its cycle to end. A recording delegate and a
 * scripted user driver collect what the updater reported and showed, and the folder around the
 * tree is listed to find leftovers. Later tests hold the worker thread at its long steps, and feed
 * hand-built archives straight to the unpacker.
 */
#include "install/bundle_swap.h"
#include "install/install_tree.h"
#include "install/update_framework.h"

#include "platform/base/property_list.h"
#include "platform/base/user_defaults.h"
#include "tests/install/update_test_support.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QCoreApplication>
#include <QDirIterator>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>

using namespace UpdateFixtures;

namespace {

const QString kFrameworkIdentifier = "com.zoved.radodar";
const QString kFrameworkFeedPath = "/appcast.xml";
const QString kFrameworkArchivePath = "/Zoved-1.10.0.tar.gz";

// What the updater reported, in order.
class RecordingUpdaterDelegate : public UpdaterDelegate, public UpdateUserDriverDelegate {
 public:
  // Enum values are written as numbers, so the expected lists depend on their order: "cycle 0"
  // ends a check by the user, "cycle 1" one in the background, and "choice 1" is install.
  QStringList calls;
  // Gets one entry for each finished cycle, empty when the cycle ended without an error. Its size
  // is what waitForCycles watches.
  std::vector<std::optional<UpdateError>> cycleErrors;
  std::vector<UpdateError> aborts;
  bool focusAnswer = true;

  void didFinishLoadingFeed(int itemCount) override { calls << QString("loaded %1").arg(itemCount); }
  void didFindValidUpdate(const UpdateItem& item) override { calls << "found " + item.displayVersion(); }
  void didNotFindUpdate(const UpdateError& error) override { calls << QString("not found %1").arg(error.code); }
  void userDidMakeChoice(UpdateChoice choice, const UpdateItem&) override {
    calls << QString("choice %1").arg(static_cast<int>(choice));
  }
  void didDownloadUpdate(const UpdateItem& item) override { calls << "downloaded " + item.displayVersion(); }
  bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()>) override {
    // The callback is dropped and the answer is false, so the staged update stays pending until a
    // test calls installPendingUpdate itself.
    calls << "on quit " + item.displayVersion();
    return false;
  }
  void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateError>& error) override {
    calls << QString("cycle %1").arg(static_cast<int>(kind));
    cycleErrors.push_back(error);
  }
  void didAbortWithError(const UpdateError& error) override {
    calls << QString("abort %1").arg(error.code);
    aborts.push_back(error);
  }
  bool shouldHandleShowingScheduledUpdate(const UpdateItem&, bool immediateFocus) override {
    calls << QString("focus %1").arg(immediateFocus);
    // Both must be true for the updater to show the update itself; with the application out of
    // focus the answer is false whatever focusAnswer holds.
    return focusAnswer && immediateFocus;
  }
  void willHandleShowingUpdate(bool handle, const UpdateItem& item) override {
    calls << QString("will show %1 %2").arg(handle).arg(item.displayVersion());
  }
};

// The updater's windows, answering as the test says.
class ScriptedUserDriver : public UpdateUserDriver {
 public:
  UpdateChoice choice = UpdateChoice::install;
  QStringList shown;
  QUrl website;

  void showUpdateFound(const UpdateItem& item, const QString& running, std::function<void(UpdateChoice)> reply) override {
    shown << "found " + item.displayVersion() + " over " + running;
    // The reply is given inside the call, before showUpdateFound returns, so a test has to set
    // choice before it starts the check.
    reply(choice);
  }
  void showUpdateOnWebsite(const UpdateItem& item, const QUrl& site) override {
    shown << "website " + item.displayVersion();
    website = site;
  }
  void showUpdateNotFound(const QString& running) override { shown << "up to date " + running; }
  void showUpdaterError(const UpdateError& error) override { shown << QString("error %1").arg(error.code); }
  void showReadyToInstallOnQuit(const UpdateItem& item) override { shown << "ready " + item.displayVersion(); }
};

std::optional<QVariantMap> frameworkReadInfo(const QString& tree) {
  const auto root = PropertyList::readFile(tree + "/share/zoved/Info.plist");
  // A missing file, an unreadable one and a list whose root is no map all come back as no info.
  if (!root || root->typeId() != QMetaType::QVariantMap) return std::nullopt;
  return root->toMap();
}

QString frameworkTreeVersion(const QString& tree) {
  const auto info = frameworkReadInfo(tree);
  // An unreadable tree gives an empty string, so a comparison with a version fails with a plain
  // mismatch instead of stopping the test run.
  return info ? info->value("CFBundleShortVersionString").toString() : QString();
}

// A running tree at 1.9.3 in a temporary folder, a key pair, the test
// service serving a feed and a signed 1.10.0 archive, and an updater.
class UpdateFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base.isValid());
    tree = base.path() + "/Zoved";
    // The keys come before the tree because the tree carries their public half; the private half
    // stays in the fixture for serve to sign with.
    keys = makeKeyPair();
    writeTree(tree, kFrameworkIdentifier, "1.9.3", "193", keys.publicKeyBase64);
    archive = tarGz(treeEntries("Zoved", kFrameworkIdentifier, "1.10.0", "1100"));
  }

  // Serves `bytes` as the archive, announced with `length` (its size unless
  // given) and `signature` (its own unless given), at `url` (the service's
  // unless given).
  void serve(const QByteArray& bytes, std::optional<QString> signature = std::nullopt, qint64 length = -1,
             QString url = {}) {
    if (url.isEmpty()) url = service.baseUrl() + kFrameworkArchivePath;
    // Archive and feed are replaced together, so the announced length and signature belong to the
    // bytes now served unless the caller overrides them.
    service.script("GET", kFrameworkArchivePath, ScriptedAnswer{200, bytes, "application/gzip"});
    // The 1.9.0 item is older than the running 1.9.3 and its signature covers other bytes, so it
    // must never be the one offered. It is why the delegate reports "loaded 2" where a single
    // update is found.
    service.script("GET", kFrameworkFeedPath,
                   ScriptedAnswer{200,
                                  feed({{"1.9.0", "190", url, 10, sign("x", keys), ""},
                                        {"1.10.0", "1100", url, length < 0 ? bytes.size() : length,
                                         signature.value_or(sign(bytes, keys)), minimum}}),
                                  "application/rss+xml"});
  }

  UpdateFramework& updater() {
    // Built on the first call and kept. The tree, its info and replaceable are read at that
    // moment, so tests change them before it or call framework.reset() first. The focus is asked
    // through the fixture each time, so inFocus may change later.
    if (!framework) {
      UpdateFrameworkSettings settings;
      settings.installTree = tree;
      settings.info = frameworkReadInfo(tree);
      settings.feedURL = QUrl(service.baseUrl() + kFrameworkFeedPath);
      settings.productSite = QUrl("https://www.example.com/zoved");
      settings.isInFocus = [this] { return inFocus; };
      if (!replaceable) settings.canReplaceTree = [] { return false; };
      framework = std::make_unique<UpdateFramework>(settings, &delegate, &driver, &delegate);
    }
    return *framework;
  }

  void waitForCycles(std::size_t count) {
    // The count is a total since the errors were last cleared, not a number of new cycles: the
    // second check in a test waits for 2. A failed assertion here leaves this helper and not the
    // calling test.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return delegate.cycleErrors.size() >= count; }));
  }

  // Nothing of the refused update is left beside the tree or outside it.
  void expectUntouched() {
    EXPECT_EQ(frameworkTreeVersion(tree), "1.9.3");
    EXPECT_FALSE(updater().hasPendingUpdate());
    EXPECT_FALSE(QFileInfo::exists(updater().stagingPath()));
    // Hidden entries are listed too, so a staging folder or working copy with a dot name would
    // show up beside the tree.
    EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"Zoved"});
  }

  QTemporaryDir base;
  QString tree;
  KeyPair keys;
  QByteArray archive;
  QString minimum;
  bool inFocus = true;
  bool replaceable = true;
  TestService service;
  RecordingUpdaterDelegate delegate;
  ScriptedUserDriver driver;
  // Declared last and therefore destroyed first, while the delegate, the driver and the service it
  // works with still exist.
  std::unique_ptr<UpdateFramework> framework;
};

}  // namespace

TEST_F(UpdateFrameworkTest, AGoodSignatureStagesTheUpdateForTheQuit) {
  serve(archive);
  updater().checkForUpdates();
  waitForCycles(1);

  // The order is part of the check: the update is reported as staged for the quit before the cycle
  // ends, so code that runs at the end of the cycle can already ask for it.
  EXPECT_EQ(delegate.calls, (QStringList{"loaded 2", "found 1.10.0", "choice 1", "downloaded 1.10.0",
                                         "on quit 1.10.0", "cycle 0"}));
  EXPECT_EQ(delegate.cycleErrors[0], std::nullopt);
  EXPECT_EQ(driver.shown, (QStringList{"found 1.10.0 over 1.9.3", "ready 1.10.0"}));
  ASSERT_TRUE(updater().hasPendingUpdate());
  // Unpacked beside the tree; the running tree is not touched before the quit.
  EXPECT_EQ(frameworkTreeVersion(updater().stagingPath() + "/Zoved"), "1.10.0");
  // The mode bits have to survive the unpacking, or the new tree could not be started after the
  // swap.
  EXPECT_TRUE(QFileInfo(updater().stagingPath() + "/Zoved/bin/zoved").isExecutable());
  EXPECT_EQ(frameworkTreeVersion(tree), "1.9.3");

  const auto requests = service.requests(kFrameworkArchivePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].hasHeader("cookie"));
  // While an update waits for the quit, a check only says so.
  updater().checkForUpdates();
  // The count stays at one: the waiting update is announced again without asking the feed.
  EXPECT_EQ(service.requestCount(kFrameworkFeedPath), 1u);
  EXPECT_EQ(driver.shown.last(), "ready 1.10.0");
}

TEST_F(UpdateFrameworkTest, TheStagedUpdateReplacesTheTreeAtQuit) {
  serve(archive);
  updater().checkForUpdates();
  waitForCycles(1);
  ASSERT_TRUE(updater().hasPendingUpdate());

  EXPECT_TRUE(updater().installPendingUpdate());
  EXPECT_FALSE(updater().hasPendingUpdate());
  EXPECT_EQ(frameworkTreeVersion(tree), "1.10.0");
  EXPECT_TRUE(QFileInfo(tree + "/bin/zoved").isExecutable());
  // Nothing of the staging, the working copy or the old tree stays beside it.
  EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Zoved"});
  EXPECT_FALSE(updater().installPendingUpdate());  // once
}

TEST_F(UpdateFrameworkTest, UnsafeOrWrongDownloadsAreRefusedAndLeaveNothing) {
  const KeyPair otherKeys = makeKeyPair();
  struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<QString> signature;
    qint64 length;
    QString url;
    int code;
  };
  // The first three archives leave the folder by their entry names. "Zoved/../../escaped" goes one
  // level down and two up, which ends beside the unpacking folder even though it starts with the
  // expected name.
  const QByteArray escaping = tarGz({{"Zoved", {}, Entry::Kind::folder}, {"../escaped", "x"}});
  const QByteArray deepEscaping = tarGz({{"Zoved/../../escaped", "x"}});
  const QByteArray absolute = tarGz({{base.path() + "/absolute", "x"}});
  // The link is unpacked first and the next entry is then written through it, so the file name
  // itself holds no dots that would give it away.
  const QByteArray linkOut = tarGz({{"Zoved", {}, Entry::Kind::folder},
                                    {"Zoved/out", "../../", Entry::Kind::symlink},
                                    {"Zoved/out/escaped", "x"}});
  const QByteArray hardlinkOut = tarGz({{"Zoved", {}, Entry::Kind::folder}, {"Zoved/passwd", "/etc/passwd", Entry::Kind::hardlink}});
  // Each link alone stays inside by its text; the second climbs out through
  // the first.
  const QByteArray linkChain = tarGz({{"d", {}, Entry::Kind::folder},
                                      {"d/up", "..", Entry::Kind::symlink},
                                      {"d/z", "up/..", Entry::Kind::symlink}});
  std::vector<Entry> withHardlink = treeEntries("Zoved", kFrameworkIdentifier, "1.10.0", "1100");
  // The target lies inside the tree, yet this is refused as well: hard links are not accepted in a
  // release wherever they point.
  withHardlink.push_back({"Zoved/bin/zoved-again", "Zoved/bin/zoved", Entry::Kind::hardlink});
  std::vector<Entry> withMore = treeEntries("Zoved", kFrameworkIdentifier, "1.10.0", "1100");
  // The added files unpack without trouble, so the refusal comes from the later look at the
  // contents, and its code is wrongContents instead of unpackFailed.
  withMore.push_back({"Zoved/lib", {}, Entry::Kind::folder});
  withMore.push_back({"Zoved/lib/libextra.so", "x"});
  // A row without a signature is signed by serve with the tree's own key, and a length of -1
  // announces the true size, so those rows get past the earlier checks and fail for their
  // contents. An empty QString is a different case: it is served as an empty signature.
  const Case cases[] = {
      {"signed by another key", archive, sign(archive, otherKeys), -1, {}, UpdateError::signatureInvalid},
      {"no signature", archive, QString(""), -1, {}, UpdateError::signatureInvalid},
      {"garbled signature", archive, QString("not base64!"), -1, {}, UpdateError::signatureInvalid},
      {"more bytes than announced", archive, std::nullopt, archive.size() - 1, {}, UpdateError::downloadFailed},
      {"fewer bytes than announced", archive, std::nullopt, archive.size() + 10, {}, UpdateError::downloadFailed},
      {"plain http", archive, std::nullopt, -1, "http://updates.example.com/Zoved.tar.gz", UpdateError::insecureAddress},
      {"entry with ..", escaping, std::nullopt, -1, {}, UpdateError::unpackFailed},
      {"entry climbing out", deepEscaping, std::nullopt, -1, {}, UpdateError::unpackFailed},
      {"absolute entry", absolute, std::nullopt, -1, {}, UpdateError::unpackFailed},
      {"symbolic link out", linkOut, std::nullopt, -1, {}, UpdateError::unpackFailed},
      {"hard link out", hardlinkOut, std::nullopt, -1, {}, UpdateError::unpackFailed},
      {"chain of links out", linkChain, std::nullopt, -1, {}, UpdateError::unpackFailed},
      {"hard link inside", tarGz(withHardlink), std::nullopt, -1, {}, UpdateError::unpackFailed},
      {"more than a release", tarGz(withMore), std::nullopt, -1, {}, UpdateError::wrongContents},
      {"announced above the ceiling", archive, std::nullopt, UpdateFramework::maxDownloadBytes + 1, {},
       UpdateError::downloadFailed},
      {"another application", tarGz(treeEntries("Zoved", "org.example.other", "1.10.0", "1100")), std::nullopt, -1,
       {}, UpdateError::wrongContents},
      {"another version", tarGz(treeEntries("Zoved", kFrameworkIdentifier, "1.9.9", "1100")), std::nullopt, -1, {},
       UpdateError::wrongContents},
      {"another build", tarGz(treeEntries("Zoved", kFrameworkIdentifier, "1.10.0", "1099")), std::nullopt, -1, {},
       UpdateError::wrongContents},
      {"no tree", tarGz({{"README", "hello"}}), std::nullopt, -1, {}, UpdateError::wrongContents},
      {"not an archive", QByteArray("plain bytes, no gzip"), std::nullopt, -1, {}, UpdateError::unpackFailed},
  };
  // The delegate and the updater live through the whole table, so the awaited total grows by one
  // per row. This also shows that a refused update does not block the next check. Of the 20 rows,
  // 7 stop at the address, size or signature and 13 get as far as being reported downloaded.
  std::size_t cycles = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.bytes, c.signature, c.length, c.url);
    updater().checkForUpdates();
    waitForCycles(++cycles);
    ASSERT_FALSE(delegate.aborts.empty());
    EXPECT_EQ(delegate.aborts.back().code, c.code);
    EXPECT_EQ(delegate.cycleErrors.back(), delegate.aborts.back());
    EXPECT_EQ(driver.shown.last(), QString("error %1").arg(c.code));
    // The calls pile up over the rows, so this covers the present row and the ones before it.
    EXPECT_FALSE(delegate.calls.contains("on quit 1.10.0"));
    EXPECT_FALSE(updater().installPendingUpdate());
    expectUntouched();
  }
  // No refused download got as far as being reported downloaded, except the
  // ones refused for what they hold.
  EXPECT_EQ(delegate.calls.count("downloaded 1.10.0"), 13);
}

TEST_F(UpdateFrameworkTest, NoNewerVersionIsTheNoUpdateError) {
  service.script("GET", kFrameworkFeedPath, ScriptedAnswer{200, feed({{"1.9.3", "193", "", -1, "", ""}}), "application/rss+xml"});
  updater().checkForUpdates();
  waitForCycles(1);
  // Finding nothing newer travels as an error too: it is reported as not found, then as an abort
  // with the same code, and the cycle ends with it. Callers tell it from a real failure with
  // isNoUpdateFound.
  EXPECT_EQ(delegate.calls, (QStringList{"loaded 1", "not found 1001", "abort 1001", "cycle 0"}));
  ASSERT_TRUE(delegate.cycleErrors[0]);
  EXPECT_TRUE(delegate.cycleErrors[0]->isNoUpdateFound());
  EXPECT_EQ(driver.shown, QStringList{"up to date 1.9.3"});

  // A background check says nothing on screen.
  updater().checkForUpdatesInBackground();
  waitForCycles(2);
  // The one line left over from the user's own check is still the whole list.
  EXPECT_EQ(driver.shown.size(), 1);
}

TEST_F(UpdateFrameworkTest, FeedFailuresEndTheCycleWithAnError) {
  // A refused request and a dropped connection are both feed failures, while an answer that
  // arrives but breaks off in the middle is an unreadable feed. The two arrays are matched by
  // position.
  const ScriptedAnswer answers[] = {ScriptedAnswer{500, "oops", "text/plain"}, ScriptedAnswer::dropped(),
                                    ScriptedAnswer{200, "<rss><channel><item>", "application/rss+xml"}};
  const int codes[] = {UpdateError::feedFailed, UpdateError::feedFailed, UpdateError::feedUnreadable};
  for (std::size_t i = 0; i < std::size(answers); ++i) {
    service.script("GET", kFrameworkFeedPath, answers[i]);
    updater().checkForUpdatesInBackground();
    waitForCycles(i + 1);
    ASSERT_TRUE(delegate.cycleErrors[i]);
    EXPECT_EQ(delegate.cycleErrors[i]->code, codes[i]);
    EXPECT_FALSE(delegate.cycleErrors[i]->isNoUpdateFound());
  }
  EXPECT_TRUE(driver.shown.isEmpty());  // background checks show no errors
}

TEST_F(UpdateFrameworkTest, SkippedAndDismissedUpdates) {
  serve(archive);
  driver.choice = UpdateChoice::skip;
  updater().checkForUpdates();
  waitForCycles(1);
  // The skip is kept in the standard defaults, where a later check can find it, and is stored as
  // the display version.
  EXPECT_EQ(UserDefaults::standard().string(UpdateFramework::skippedVersionKey), "1.10.0");
  EXPECT_EQ(service.requestCount(kFrameworkArchivePath), 0u);

  // A background check passes over the skipped version; the user's own check offers it.
  updater().checkForUpdatesInBackground();
  waitForCycles(2);
  // With 1.10.0 passed over, the feed has just 1.9.0 left, which is older than the running 1.9.3,
  // so this check shows nothing new.
  EXPECT_EQ(driver.shown.size(), 1);
  driver.choice = UpdateChoice::dismiss;
  updater().checkForUpdates();
  waitForCycles(3);
  EXPECT_EQ(driver.shown.size(), 2);
  // Putting an update off is an ordinary end of the cycle, without an error, and nothing is
  // downloaded for it.
  EXPECT_EQ(delegate.cycleErrors.back(), std::nullopt);
  EXPECT_FALSE(updater().hasPendingUpdate());
  EXPECT_EQ(service.requestCount(kFrameworkArchivePath), 0u);
}

TEST_F(UpdateFrameworkTest, AScheduledUpdateOutOfFocusIsLeftToTheOwner) {
  serve(archive);
  inFocus = false;
  updater().checkForUpdatesInBackground();
  waitForCycles(1);
  // The cycle is closed before the owner hears "will show 0", so a new check may start from that
  // very call.
  EXPECT_EQ(delegate.calls, (QStringList{"loaded 2", "found 1.10.0", "focus 0", "cycle 1", "will show 0 1.10.0"}));
  EXPECT_TRUE(driver.shown.isEmpty());
  EXPECT_TRUE(updater().canCheckForUpdates());  // the owner may bring it forward at once

  // The updater asks for the focus through the fixture, so the same one sees this change without
  // being rebuilt.
  inFocus = true;
  updater().checkForUpdatesInBackground();
  waitForCycles(2);
  EXPECT_TRUE(delegate.calls.contains("will show 1 1.10.0"));
  EXPECT_EQ(driver.shown.first(), "found 1.10.0 over 1.9.3");
}

TEST_F(UpdateFrameworkTest, ACopyThatCannotReplaceItselfIsPointedToTheSite) {
  serve(archive);
  // Has to be set before the first call of updater(), which turns it into a setting.
  replaceable = false;
  updater().checkForUpdates();
  waitForCycles(1);
  EXPECT_EQ(driver.shown, QStringList{"website 1.10.0"});
  EXPECT_EQ(driver.website, QUrl("https://www.example.com/zoved"));
  EXPECT_EQ(service.requestCount(kFrameworkArchivePath), 0u);
  expectUntouched();
}

// The swap renames the tree in its folder, and in a sticky folder (/tmp)
// only the owner of the tree, or of the folder, may: another user's tree
// there, however writable, is pointed to the site before any download. The
// tests' sway user stands for this copy's user; the tree is root's.
TEST_F(UpdateFrameworkTest, AnotherUsersTreeInAStickyFolderIsPointedToTheSite) {
  const passwd* other = ::getpwnam("zovedsway");
  // Changing the effective user takes root, and the second user must exist on the machine;
  // elsewhere the test is skipped, not failed.
  if (::geteuid() != 0 || !other) GTEST_SKIP() << "needs root and the zovedsway user of scripts/test";
  QTemporaryDir sticky(QDir::tempPath() + "/zoved-sticky-XXXXXX");
  ASSERT_TRUE(sticky.isValid());
  // Mode 01777 lets anyone create entries in the folder, but the sticky bit keeps them from
  // renaming or removing what belongs to others.
  ASSERT_EQ(::chmod(QFile::encodeName(sticky.path()).constData(), 01777), 0);
  tree = sticky.path() + "/Zoved";
  writeTree(tree, kFrameworkIdentifier, "1.9.3", "193", keys.publicKeyBase64);
  // The tree and all in it are made writable for everyone, so a test of write permission alone
  // would let the swap go ahead. What remains in the way is the ownership.
  ASSERT_EQ(::chmod(QFile::encodeName(tree).constData(), 0777), 0);
  for (QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
       it.hasNext();) {
    const QString path = it.next();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), it.fileInfo().isDir() ? 0777 : 0666), 0);
  }
  serve(archive);
  // Checked as the other user; the rest of the test runs as root again.
  const auto checkAsTheUser = [&] {
    framework.reset();
    driver.shown.clear();
    // The updater is built while still root; the check that follows is what runs as the other
    // user.
    updater();
    // The group goes first, because without the root user id the process may no longer change it.
    // On the way back the user id is restored first for the same reason.
    ASSERT_EQ(::setegid(other->pw_gid), 0);
    ASSERT_EQ(::seteuid(other->pw_uid), 0);
    updater().checkForUpdates();
    // The result is not asserted, so that a timeout still reaches the lines that make the process
    // root again.
    TestEnvironment::waitUntil([&] { return delegate.cycleErrors.size() > 0; });
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);
    // Emptied so that the next run can wait for a size above zero once more.
    delegate.cycleErrors.clear();
  };
  checkAsTheUser();
  EXPECT_EQ(driver.shown, QStringList{"website 1.10.0"});
  EXPECT_EQ(service.requestCount(kFrameworkArchivePath), 0u);
  EXPECT_EQ(QDir(sticky.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"Zoved"});

  // The tree's owner may.
  ASSERT_EQ(::chown(QFile::encodeName(tree).constData(), other->pw_uid, other->pw_gid), 0);
  // Nothing but the owner has changed since the first run, so the different outcome comes from the
  // ownership alone.
  checkAsTheUser();
  ASSERT_FALSE(driver.shown.isEmpty());
  EXPECT_EQ(driver.shown.front(), "found 1.10.0 over 1.9.3");
}

TEST_F(UpdateFrameworkTest, AVersionBelowTheMinimumIsPointedToTheSite) {
  // Set before serve, which writes it into the feed. The running 1.9.3 is below 1.9.5, so the
  // newest item is found but may not be installed from here.
  minimum = "1.9.5";
  serve(archive);
  updater().checkForUpdates();
  waitForCycles(1);
  EXPECT_EQ(driver.shown, QStringList{"website 1.10.0"});
  EXPECT_EQ(service.requestCount(kFrameworkArchivePath), 0u);
}

TEST_F(UpdateFrameworkTest, ChecksAtStartAndEvery24Hours) {
  // The clock is replaced before updater() is first called, so the updater's timer is made on the
  // manual one.
  ManualClock& clock = installManualClock();
  service.script("GET", kFrameworkFeedPath, ScriptedAnswer{200, feed({}), "application/rss+xml"});
  QDir().mkpath(updater().stagingPath());  // left by an earlier run
  updater().start();
  EXPECT_FALSE(QFileInfo::exists(updater().stagingPath()));
  waitForCycles(1);
  EXPECT_EQ(service.requestCount(kFrameworkFeedPath), 1u);

  // Stops one second short of the interval. Events are then processed, so a check that came too
  // early would have its chance to show in the count.
  clock.advance(std::chrono::seconds(UpdateFramework::checkIntervalSeconds - 1));
  TestEnvironment::processEvents();
  EXPECT_EQ(service.requestCount(kFrameworkFeedPath), 1u);
  clock.advance(std::chrono::seconds(1));
  waitForCycles(2);
  EXPECT_EQ(service.requestCount(kFrameworkFeedPath), 2u);
  clock.advance(std::chrono::seconds(UpdateFramework::checkIntervalSeconds));
  waitForCycles(3);
  // After the check at the start and two later ones there is still a single timer of this length:
  // checks do not add timers of their own.
  EXPECT_EQ(clock.activeTimerCount(std::chrono::seconds(UpdateFramework::checkIntervalSeconds), true), 1u);
  for (const auto& error : delegate.cycleErrors) EXPECT_TRUE(error && error->isNoUpdateFound());
}

TEST_F(UpdateFrameworkTest, SignaturesVerifyOnlyTheSignedBytes) {
  const QByteArray data = "the enclosure";
  const QString signature = sign(data, keys);
  EXPECT_TRUE(UpdateSignature::verify(data, signature, keys.publicKeyBase64));
  EXPECT_FALSE(UpdateSignature::verify(data + "!", signature, keys.publicKeyBase64));
  EXPECT_FALSE(UpdateSignature::verify(data, signature, makeKeyPair().publicKeyBase64));
  // Twenty base64 characters decode to 15 bytes, far less than a signature. A cut-off signature
  // and an empty key must both give false rather than an error of another kind.
  EXPECT_FALSE(UpdateSignature::verify(data, signature.left(20), keys.publicKeyBase64));
  EXPECT_FALSE(UpdateSignature::verify(data, signature, QString()));
}

namespace {

// Every path under `root`, with its kind and size, to tell a touched tree.
QStringList frameworkListing(const QString& root) {
  QStringList out;
  // The System flag brings in links whose target is gone as well. Links are listed but not
  // followed, so a link to a folder does not repeat that folder's contents.
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info = it.nextFileInfo();
    out << QDir(root).relativeFilePath(info.filePath()) + QString(" %1 %2").arg(info.isDir()).arg(info.size());
  }
  // The iterator promises no order, so two listings can be compared only after sorting.
  out.sort();
  return out;
}

void frameworkWrite(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  // A failure here ends this helper; the calling test is marked as failed but runs on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

}  // namespace

TEST_F(UpdateFrameworkTest, OnlyAFolderOfZovedsOwnIsReplacedAnyOtherIsPointedToTheSite) {
  struct Case {
    const char* name;
    // Shapes a fresh release tree into the case. A case that moves the tree must also set the
    // fixture's own tree member, because the updater is built from that afterwards.
    std::function<void(const QString& tree)> make;
  };
  const auto withoutMarker = [](const QString& t) { QFile::remove(t + "/" + InstallTree::markerName); };
  const Case cases[] = {
      {"a shared prefix such as ~/.local",
       [&](const QString& t) {
         withoutMarker(t);
         frameworkWrite(t + "/bin/other-tool", "x");
         frameworkWrite(t + "/share/keyrings/login.keyring", "secrets");
         frameworkWrite(t + "/lib/libother.so", "x");
       }},
      {"a shared prefix with a marker planted in it",
       [&](const QString& t) { frameworkWrite(t + "/share/keyrings/login.keyring", "secrets"); }},
      {"a build folder",
       [&](const QString& t) {
         withoutMarker(t);
         frameworkWrite(t + "/CMakeCache.txt", "x");
         frameworkWrite(t + "/build.ninja", "x");
       }},
      {"a read-only system prefix",
       [&](const QString& t) {
         // Without the marker a foreign file under share is enough to make the tree a shared one.
         // The folder is then made read-only, and the outcome must be the same pointer to the
         // site.
         withoutMarker(t);
         frameworkWrite(t + "/share/doc/other/README", "x");
         QFile::setPermissions(t, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther);
       }},
      {"a release alone in a shared prefix",
       [&](const QString& t) {
         withoutMarker(t);
         // Here the folder holds nothing but the release; the one thing against it is that it is
         // the .local of the current home. HOME is therefore moved to the parent folder before the
         // tree is renamed.
         qputenv("HOME", QFile::encodeName(QFileInfo(t).path()));
         const QString local = QFileInfo(t).path() + "/.local";
         QDir().rename(t, local);
         tree = local;
       }},
      // The same reached through links, as a home on another disk is.
      {"a release alone in the ~/.local of a home that is a link",
       [&](const QString& t) {
         withoutMarker(t);
         const QString real = t + "-real";
         QDir().mkpath(real);
         QDir().rename(t, real + "/.local");
         QFile::link(real, t + "-link");
         // HOME names the link while the tree is given by its real path, so the two texts differ
         // although the folder is the same. A comparison of the texts alone would miss it; the
         // next case has the link on the other side.
         qputenv("HOME", QFile::encodeName(t + "-link"));
         tree = real + "/.local";
       }},
      {"a release alone in ~/.local named through a link",
       [&](const QString& t) {
         withoutMarker(t);
         const QString real = t + "-real";
         QDir().mkpath(real);
         QDir().rename(t, real + "/.local");
         QFile::link(real, t + "-link");
         qputenv("HOME", QFile::encodeName(real));
         tree = t + "-link/.local";
       }},
  };
  const QByteArray home = qgetenv("HOME");
  serve(archive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    framework.reset();
    driver.shown.clear();
    // The case name becomes the folder name: "a shared prefix such as ~/.local" turns into
    // "a-shared-prefix-such-as---.local". Each case thus gets a folder of its own beside the
    // earlier ones.
    tree = base.path() + "/" + QString(c.name).replace(' ', '-').replace('/', '-').replace('~', '-');
    writeTree(tree, kFrameworkIdentifier, "1.9.3", "193", keys.publicKeyBase64);
    c.make(tree);
    // Taken after the case has shaped the tree, so a difference later on can only come from the
    // check. It covers the whole temporary folder, earlier cases included.
    const QStringList before = frameworkListing(base.path());
    updater().checkForUpdates();
    waitForCycles(delegate.cycleErrors.size() + 1);
    EXPECT_EQ(driver.shown, QStringList{"website 1.10.0"});
    EXPECT_EQ(driver.website, QUrl("https://www.example.com/zoved"));
    EXPECT_EQ(frameworkListing(base.path()), before);
    // One case takes the write permission away; it is given back so that the temporary folder can
    // be removed at the end.
    QFile::setPermissions(tree, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home);
  }
  EXPECT_EQ(service.requestCount(kFrameworkArchivePath), 0u);

  // A tree that stops being one between the offer and the quit is left alone.
  framework.reset();
  // Back to the tree made in SetUp, which still has its marker and no foreign files, so the offer
  // is accepted and staged.
  tree = base.path() + "/Zoved";
  updater().checkForUpdates();
  waitForCycles(delegate.cycleErrors.size() + 1);
  ASSERT_TRUE(updater().hasPendingUpdate());
  frameworkWrite(tree + "/share/keyrings/login.keyring", "secrets");
  const QStringList before = frameworkListing(tree);
  // The tree is judged again at the moment of the swap. The foreign file arrived after the
  // staging, so the install must refuse, change nothing and report installFailed.
  EXPECT_FALSE(updater().installPendingUpdate());
  EXPECT_EQ(frameworkListing(tree), before);
  EXPECT_EQ(delegate.aborts.back().code, UpdateError::installFailed);
}

// A release standing alone in a folder of its own (a `cmake --install`, a
// copy made by hand) has no marker, and still takes its updates in place.
TEST_F(UpdateFrameworkTest, AReleaseInstalledByHandIntoAFolderOfItsOwnIsUpdatedInPlace) {
  ASSERT_TRUE(QFile::remove(tree + "/" + InstallTree::markerName));
  serve(archive);
  updater().checkForUpdates();
  waitForCycles(1);
  EXPECT_EQ(driver.shown, (QStringList{"found 1.10.0 over 1.9.3", "ready 1.10.0"}));
  ASSERT_TRUE(updater().hasPendingUpdate());
  EXPECT_TRUE(updater().installPendingUpdate());
  EXPECT_EQ(frameworkTreeVersion(tree), "1.10.0");
  // The old tree had lost its marker; the one swapped in is recognised as Zoved's own.
  EXPECT_TRUE(InstallTree::isOwn(tree));
  EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Zoved"});
}

TEST_F(UpdateFrameworkTest, StartPutsBackATreeLeftAsideByAnInstallCutShort) {
  service.script("GET", kFrameworkFeedPath, ScriptedAnswer{200, feed({}), "application/rss+xml"});
  // Killed between moving the old tree aside and the new one in.
  ASSERT_TRUE(QDir().rename(tree, BundleSwap::backupPath(tree)));
  // The new copy is fully written but was never moved into place. Start has to bring back 1.9.3
  // and clear this copy away, not finish the install with it.
  writeTree(updater().installingPath(), kFrameworkIdentifier, "1.10.0", "1100");
  updater().start();
  // Checked straight after start returns, before the event loop runs again, so the tree is back
  // before the first check can look at it.
  EXPECT_EQ(frameworkTreeVersion(tree), "1.9.3");
  EXPECT_TRUE(InstallTree::isOwn(tree));
  EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Zoved"});
  // Start also begins a check; the test waits for it so that it does not run on into the teardown.
  waitForCycles(1);
}

namespace {

// Holds the updater's worker where each of its long steps begins, and notes
// the thread the step began on. Once held, the worker posts a call to the
// test's thread, which starts a timer, which lets the worker go: only an
// event loop that keeps running while the worker waits gets that far. A
// step on the test's own thread is noted and not held.
class HeldWorker {
 public:
  using Step = UpdateFramework::WorkerStep;
  // One slot for each step value the tests use: 0 for unpack and 1 for copy. The arrays in State
  // are indexed with them directly.
  static constexpr std::size_t stepCount = 2;

  HeldWorker() : state_(std::make_shared<State>()) {}
  // A failed test lets a held worker go and drops what it posted.
  ~HeldWorker() {
    // Posted calls and the gate share the state and may outlive this object. Clearing the flag
    // keeps them from running a callback that refers to local variables of a finished test.
    state_->testRuns = false;
    state_->release.release();
  }

  std::function<void(Step)> gate() const {
    return [state = state_](Step step) {
      state->threads[index(step)] = QThread::currentThread();
      // Waiting on the test's own thread would block the very loop that has to release it, so the
      // step is noted and goes on.
      if (QThread::currentThread() == QCoreApplication::instance()->thread()) return;
      state->held = true;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [state, step] {
            if (!state->testRuns) return;
            // A timer is used on top of the posted call, so the loop must handle both kinds of
            // event before the worker may go on.
            QTimer::singleShot(5, QCoreApplication::instance(), [state, step] {
              if (!state->testRuns) return;
              // False if the worker has already given up waiting, so a loop that answers too late
              // does not count as having answered.
              state->answeredWhileHeld[index(step)] = state->held;
              if (state->whileHeld) state->whileHeld(step);
              // Comes after the callback, so whatever the callback reads is the state while the
              // worker is still waiting.
              state->release.release();
            });
          },
          Qt::QueuedConnection);
      // Bounded, so that a loop that never runs fails the test instead of hanging it.
      state->release.tryAcquire(1, 60000);
      state->held = false;
    };
  }
  // Runs on the test's thread while the worker waits at `step`.
  void setWhileHeld(std::function<void(Step)> note) { state_->whileHeld = std::move(note); }
  QThread* threadOf(Step step) const { return state_->threads[index(step)]; }
  bool answeredWhileHeld(Step step) const { return state_->answeredWhileHeld[index(step)]; }

 private:
  static std::size_t index(Step step) { return static_cast<std::size_t>(step); }
  struct State {
    // The test's thread only.
    bool testRuns = true;
    std::function<void(Step)> whileHeld;
    std::array<bool, stepCount> answeredWhileHeld{};
    // Shared with the worker.
    std::atomic<bool> held = false;
    // Written on the thread that runs the step and read on the test's thread, hence atomic. A slot
    // that is still null means the step never began.
    std::array<std::atomic<QThread*>, stepCount> threads{};
    QSemaphore release;
  };
  // Shared with the gate and with the calls it posts, so it lives until the last of them is gone,
  // whichever thread that is on.
  std::shared_ptr<State> state_;
};

}  // namespace

TEST_F(UpdateFrameworkTest, TheUpdatesUnpackingAndCopyRunOnTheWorkerWhileTheEventLoopAnswers) {
  using Step = HeldWorker::Step;
  // Goes out of scope before the fixture's updater, which may still hold the gate; the shared
  // state keeps that harmless.
  HeldWorker worker;
  QStringList seen;
  worker.setWhileHeld([&](Step step) {
    seen << QString("step %1: pending %2, cycles %3, tree %4")
                .arg(static_cast<int>(step))
                .arg(updater().hasPendingUpdate())
                .arg(delegate.cycleErrors.size())
                .arg(frameworkTreeVersion(tree));
  });
  // The gate has to be in place before the check starts, or the unpacking could pass without being
  // held.
  updater().setWorkerGateForTesting(worker.gate());

  serve(archive);
  updater().checkForUpdates();
  waitForCycles(1);
  ASSERT_TRUE(updater().hasPendingUpdate());
  EXPECT_EQ(frameworkTreeVersion(updater().stagingPath() + "/Zoved"), "1.10.0");
  // The call returns once the swap is done, although the copy runs on the worker. While it waits
  // it keeps the event loop going, otherwise the held worker would not be released until its wait
  // ran out.
  EXPECT_TRUE(updater().installPendingUpdate());
  EXPECT_EQ(frameworkTreeVersion(tree), "1.10.0");
  EXPECT_TRUE(InstallTree::isOwn(tree));

  // The unpacking (after the signature check) and the copy began on the
  // worker and waited there while the loop answered; nothing was staged or
  // installed before they went on.
  for (const Step step : {Step::unpack, Step::copy}) {
    SCOPED_TRACE(static_cast<int>(step));
    EXPECT_NE(worker.threadOf(step), nullptr);
    EXPECT_NE(worker.threadOf(step), QThread::currentThread());
    EXPECT_TRUE(worker.answeredWhileHeld(step));
  }
  // At the unpacking nothing is pending and no cycle has ended. At the copy that cycle is
  // finished, and pending is already 0 because the install takes the update over before it copies.
  // The tree is still the old one both times.
  EXPECT_EQ(seen, (QStringList{"step 0: pending 0, cycles 0, tree 1.9.3", "step 1: pending 0, cycles 1, tree 1.9.3"}));
}

TEST(UpdateArchiveTest, AnEntryAboveTheUnpackedCeilingIsRefusedBeforeItsBytes) {
  // A tar header alone, announcing more than the ceiling (in octal).
  QByteArray header(512, '\0');
  // Overwrites in place with as many bytes as the text has, so the header keeps its 512 bytes and
  // the other fields their offsets.
  const auto put = [&](int at, const QByteArray& text) { header.replace(at, text.size(), text); };
  put(0, "Zoved/huge");
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  // One byte over the ceiling, as eleven octal digits padded with zeros.
  put(124, QByteArray::number(UpdateArchive::maxUnpackedBytes + 1, 8).rightJustified(11, '0'));
  put(136, "00000000000");
  // The checksum is defined with its own field read as eight spaces, so these go in before the sum
  // is taken and are replaced by the result afterwards.
  put(148, "        ");
  put(156, "0");
  // The explicit length keeps the zero byte inside the text. The literal is split because "\000"
  // in one piece would be read as a single octal escape.
  put(257, QByteArray("ustar\0" "00", 8));
  int sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));

  QByteArray gz;
  std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  // The raw format passes the prepared header through unchanged, and just the gzip layer is added.
  // A tar writer would make a header of its own.
  archive_write_set_format_raw(writer.get());
  archive_write_open(writer.get(), &gz, nullptr, detail::appendToBuffer, nullptr);
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_write_header(writer.get(), entry.get());
  archive_write_data(writer.get(), header.constData(), static_cast<size_t>(header.size()));
  // Closing flushes the compressed remainder into gz; before this the buffer is not a complete
  // gzip stream.
  archive_write_close(writer.get());

  QTemporaryDir into;
  const std::optional<QString> failure = UpdateArchive::extract(gz, into.path());
  ASSERT_TRUE(failure);
  // No file data follows the header, so a reader that went on would fail too, for missing bytes.
  // The wording tells that the announced size was the reason.
  EXPECT_TRUE(failure->contains("larger")) << failure->toStdString();
  EXPECT_TRUE(QDir(into.path()).isEmpty());
}

// Links are judged by their own text, so no order of entries lets one lead
// out: not of the unpacking folder, and not of the installed tree either
// (the tree's parent is ~/Applications or /opt).
TEST(UpdateArchiveTest, LinksThatClimbAndTreesTooDeepAreRefusedInAnyOrder) {
  using Kind = Entry::Kind;
  const auto deep = [](int levels) {
    // A file `levels` below the tree.
    std::vector<Entry> entries;
    QString path = "Zoved";
    entries.push_back({path, {}, Kind::folder});
    // For levels = 3 the loop adds Zoved/a and Zoved/a/a, and the file Zoved/a/a/file then lies
    // three levels below the tree. So maxDepth levels must pass, and one more must be refused.
    for (int i = 1; i < levels; ++i) {
      path += "/a";
      entries.push_back({path, {}, Kind::folder});
    }
    entries.push_back({path + "/file", "x"});
    return entries;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool refused;
  };
  // A ".." in a link is enough for a refusal, even in "../bin/y", which ends inside the tree
  // again. The accepted link "y/z" points to nothing that exists, so a missing target is no reason
  // to refuse.
  const Case cases[] = {
      {"a link climbing through a link unpacked before it",
       {{"d", {}, Kind::folder}, {"d/up", "..", Kind::symlink}, {"d/z", "up/..", Kind::symlink}}, true},
      {"the same links the other way round",
       {{"d", {}, Kind::folder}, {"d/z", "up/..", Kind::symlink}, {"d/up", "..", Kind::symlink}}, true},
      {"a link to its own folder, then one climbing through it",
       {{"d", {}, Kind::folder}, {"d/z", "up/..", Kind::symlink}, {"d/up", ".", Kind::symlink}}, true},
      {"a link to the installed tree's parent", {{"Zoved", {}, Kind::folder}, {"Zoved/x", "..", Kind::symlink}}, true},
      {"a link that climbs and comes back", {{"Zoved/bin", {}, Kind::folder}, {"Zoved/bin/x", "../bin/y", Kind::symlink}},
       true},
      {"an absolute link", {{"Zoved", {}, Kind::folder}, {"Zoved/x", "/etc", Kind::symlink}}, true},
      {"folders deeper than a release", deep(InstallTree::maxDepth + 1), true},
      {"folders a thousand deep", deep(1000), true},
      {"a link down into the tree",
       {{"Zoved", {}, Kind::folder}, {"Zoved/share", {}, Kind::folder}, {"Zoved/share/x", "y/z", Kind::symlink}}, false},
      {"folders as deep as a release may go", deep(InstallTree::maxDepth), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir base;
    // The archive goes into a folder one level down, so an entry or link that climbs out by one
    // level would appear beside "staging" in the listing below.
    ASSERT_TRUE(QDir().mkpath(base.path() + "/staging"));
    const std::optional<QString> failure = UpdateArchive::extract(tarGz(c.entries), base.path() + "/staging");
    // When a case unpacks that should have been refused there is no message to print, so the word
    // "unpacked" stands in for it.
    EXPECT_EQ(failure.has_value(), c.refused) << failure.value_or("unpacked").toStdString();
    EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"staging"});
  }
}
