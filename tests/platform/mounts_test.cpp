#include "platform/desktop/mounts.h"

#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A desktop's table: the root, a home on its own disk, an opened ISO, a
// squashfs image on a loop device, a read-only data disk, and a folder with
// a space in its name mounted over another.
const QByteArray mountsFixture =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "30 22 8:3 / /home rw,relatime shared:2 - ext4 /dev/sda3 rw\n"
    "41 22 11:0 / /media/me/Zoved ro,nosuid,nodev,relatime shared:40 - iso9660 /dev/sr0 ro,nojoliet\n"
    "42 22 7:3 / /run/media/me/Zoved\\040Image ro,nosuid shared:41 - squashfs /dev/loop3 ro\n"
    "43 22 8:17 / /mnt/archive ro,relatime - ext4 /dev/sdb1 ro\n"
    "44 22 8:18 / /mnt/data rw,relatime - ext4 /dev/sdb2 ro,errors=remount-ro\n"
    "45 22 0:50 / /mnt/stack rw,relatime - tmpfs tmpfs rw\n"
    "46 45 0:51 / /mnt/stack ro,relatime - tmpfs tmpfs ro\n"
    "garbage line\n"
    "47 22 7:4 / /media/me/Disk rw,relatime - vfat /dev/loop4 rw\n";

}  // namespace

TEST(Mounts, TableGivesTheHoldingMountWithItsReadOnlyFlag) {
  const auto mounts = Mounts::parse(mountsFixture);
  ASSERT_EQ(mounts.size(), 9u);  // the malformed line is skipped

  struct Case {
    const char* path;
    const char* mountPoint;
    bool readOnly;
  };
  const Case cases[] = {
      {"/opt/Zoved", "/", false},
      {"/home/me/Downloads/Zoved", "/home", false},
      {"/homework/Zoved", "/", false},
      {"/media/me/Zoved/Zoved", "/media/me/Zoved", true},
      {"/media/me/Zoved", "/media/me/Zoved", true},
      {"/run/media/me/Zoved Image/Zoved", "/run/media/me/Zoved Image", true},
      {"/mnt/archive/Zoved", "/mnt/archive", true},
      // Read-only by the file system's options alone.
      {"/mnt/data/Zoved", "/mnt/data", true},
      // The later mount over the same point is the one seen.
      {"/mnt/stack/Zoved", "/mnt/stack", true},
      {"/media/me/Disk/Zoved", "/media/me/Disk", false},
  };
  for (const Case& c : cases) {
    const auto mount = Mounts::mountFor(mounts, c.path);
    ASSERT_TRUE(mount) << c.path;
    EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(mount->readOnly, c.readOnly) << c.path;
  }
  EXPECT_EQ(Mounts::mountFor({}, "/opt/Zoved"), std::nullopt);
  EXPECT_EQ(mounts[2], (Mounts::Mount{"/media/me/Zoved", "iso9660", "/dev/sr0", true}));
  EXPECT_EQ(mounts[3].source, "/dev/loop3");
  EXPECT_EQ(mounts[5].fileSystemType, "ext4");
}

TEST(Mounts, ReadsATableFileAndTheVolumeFlagOfARealPath) {
  QTemporaryDir tables;
  QFile table(tables.filePath("mountinfo"));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  table.write("1 0 7:1 / / ro - iso9660 /dev/loop1 ro\n");
  table.close();
  EXPECT_EQ(Mounts::read(table.fileName()),
            (std::vector<Mounts::Mount>{{"/", "iso9660", "/dev/loop1", true}}));
  EXPECT_EQ(Mounts::read(tables.filePath("missing")), std::nullopt);

  // This process's own table holds the root.
  const auto own = Mounts::read();
  ASSERT_TRUE(own);
  EXPECT_TRUE(Mounts::mountFor(*own, "/"));

  // The test home is writable; a missing path cannot be examined.
  EXPECT_EQ(Mounts::isReadOnlyVolume(TestEnvironment::homeDir()), false);
  EXPECT_EQ(Mounts::isReadOnlyVolume(TestEnvironment::homeDir() + "/no/such/folder"), std::nullopt);
}
