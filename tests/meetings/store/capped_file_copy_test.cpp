/*
 * Copies files under a byte limit and checks both the reported result and what is left on disk. A
 * table runs the ordinary outcomes through one shared target path, and two further tests cover a
 * target that already exists and a disk that fills up. Throughout, a copy that does not succeed
 * must leave no partial file, yet must not touch a file it did not create.
 */
#include "meetings/store/capped_file_copy.h"

#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <sys/mount.h>

namespace {

using CappedFileCopy::Result;

QString copyFolder() {
  const QString dir = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("copies"));
  QDir().mkpath(dir);
  return dir;
}

// The file is closed when it goes out of scope, so its bytes are written out before the caller
// uses the path. EXPECT is used because ASSERT cannot return from a function with a result.
QString fileOf(const QString& name, const QByteArray& bytes) {
  const QString path = QDir(copyFolder()).filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

// An unreadable file and an empty one both give an empty array, so compare only with bytes that
// are not empty.
QByteArray contents(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Varied bytes over several chunks, so a misplaced chunk shows.
QByteArray pattern(qint64 size) {
  // Without the i / 1021 term the bytes would repeat every 256, and swapped chunks of 1024 bytes
  // would look alike. With it, byte 0 is 0 and byte 1024 is (7168 + 1) & 0xff = 1.
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 1021) & 0xff);
  return bytes;
}

}  // namespace

TEST(CappedFileCopy, CopiesWhatFitsAndLeavesNothingOfWhatDoesNot) {
  const QByteArray three = pattern(3'000'001);
  // Set before the copy begins. The stopped case uses a source that fits its limit, so the flag
  // alone decides the result.
  std::atomic_bool stopped(true);
  struct Case {
    const char* name;
    QString source;
    qint64 limit;
    const std::atomic_bool* stop;
    Result result;
  };
  const Case cases[] = {
      {"a file of exactly the limit", fileOf(QStringLiteral("a.wav"), three), 3'000'001, nullptr, Result::copied},
      {"a byte over the limit", fileOf(QStringLiteral("b.wav"), three), 3'000'000, nullptr, Result::tooLarge},
      // A source that never ends is a file that keeps growing.
      {"a source that never ends", QStringLiteral("/dev/zero"), 5'000'000, nullptr, Result::tooLarge},
      {"a folder as the source", copyFolder(), 1'000, nullptr, Result::failed},
      {"a missing source", QDir(copyFolder()).filePath(QStringLiteral("gone.wav")), 1'000, nullptr, Result::failed},
      {"stopped", fileOf(QStringLiteral("c.wav"), three), 3'000'001, &stopped, Result::stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString target = QDir(copyFolder()).filePath(QStringLiteral("import.wav"));
    // All cases share this target, and an existing target is refused as failed, so a file left by
    // the case before would spoil the next one.
    QFile::remove(target);
    std::vector<qint64> reports;
    const CappedFileCopy::Outcome outcome =
        CappedFileCopy::copy(c.source, target, c.limit, [&](qint64 copied) { reports.push_back(copied); }, c.stop);
    EXPECT_EQ(outcome.result, c.result);
    if (c.result == Result::copied) {
      EXPECT_EQ(contents(target), three);
      // The masked bits must be empty: neither the group nor others may read the copied audio.
      EXPECT_EQ(QFileInfo(target).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
      EXPECT_EQ(reports.back(), three.size());
    } else {
      EXPECT_FALSE(QFileInfo::exists(target));
      // A failure must carry an error text. The other results explain themselves and may leave it
      // empty.
      EXPECT_FALSE(outcome.result == Result::failed && outcome.error.isEmpty());
    }
    if (c.result == Result::tooLarge) {
      // The outcome's byte count shows the excess even though the reported progress stays within
      // the limit: for b.wav it must be above 3'000'000.
      EXPECT_GT(outcome.bytes, c.limit);
      // What was written never went past the limit.
      if (!reports.empty()) {
        EXPECT_LE(reports.back(), c.limit);
      }
    }
  }
}

// Only what the copy created is ever removed: a target already there, or a
// link planted in its place, is refused and left as it was.
TEST(CappedFileCopy, NeverWritesThroughOrRemovesWhatWasAlreadyThere) {
  const QString source = fileOf(QStringLiteral("source.wav"), pattern(10'000));
  const QString existing = fileOf(QStringLiteral("existing.wav"), "kept");
  const QString link = QDir(copyFolder()).filePath(QStringLiteral("link.wav"));
  // The link points at the existing file, so a copy that followed it would overwrite "kept".
  ASSERT_TRUE(QFile::link(existing, link));
  for (const QString& target : {existing, link}) {
    SCOPED_TRACE(target.toStdString());
    EXPECT_EQ(CappedFileCopy::copy(source, target, 1'000'000, {}).result, Result::failed);
    EXPECT_TRUE(QFileInfo(target).exists());
    EXPECT_EQ(contents(existing), QByteArray("kept"));
  }
  // QFileInfo::exists follows links, so the loop alone would not notice the link being replaced by
  // a regular file.
  EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// A disk that fills while the copy runs: a small file system of its own (it
// takes the right to mount one).
TEST(CappedFileCopy, AFullDiskIsToldApartAndThePartialCopyRemoved) {
  const QString disk = QDir(copyFolder()).filePath(QStringLiteral("small-disk"));
  QDir().mkpath(disk);
  if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
    GTEST_SKIP() << "no right to mount a file system here";
  }
  // Also runs when the test ends early. MNT_DETACH detaches the mount at once, even if something
  // on it is still open.
  const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
  const QString source = fileOf(QStringLiteral("long.wav"), pattern(3'000'000));
  const QString target = QDir(disk).filePath(QStringLiteral("import.wav"));
  // The source of 3'000'000 bytes is far larger than the 256k disk but below the limit of
  // 10'000'000, so only the lack of space can stop this copy.
  const CappedFileCopy::Outcome outcome = CappedFileCopy::copy(source, target, 10'000'000, {});
  EXPECT_EQ(outcome.result, Result::noSpace);
  EXPECT_FALSE(outcome.error.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(target));
}
