#include "install/install_location.h"
#include "install/install_mounts.h"

#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

using Location = InstallLocation;

// A desktop's table: the root, a home on its own disk, an opened ISO, a
// squashfs image on a loop device, a read-only data disk, and a folder with
// a space in its name mounted over another.
const QByteArray mountInfoFixture =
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

TEST(InstallLocation, RawValuesAndWhatBlocksUpdates) {
  struct Case {
    Location location;
    const char* raw;
    bool blocks;
  };
  const Case cases[] = {
      {Location::diskImage, "disk_image", true},       {Location::translocated, "translocated", true},
      {Location::otherReadOnly, "other_readonly", true}, {Location::applications, "applications", false},
      {Location::userApplications, "user_applications", false}, {Location::other, "other", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstallLocations::rawValue(c.location), c.raw);
    EXPECT_EQ(InstallLocations::fromRawValue(c.raw), c.location) << c.raw;
    EXPECT_EQ(InstallLocations::blocksUpdates(c.location), c.blocks) << c.raw;
  }
  EXPECT_EQ(InstallLocations::fromRawValue("Disk_Image"), std::nullopt);
  EXPECT_EQ(InstallLocations::fromRawValue(""), std::nullopt);
}

TEST(InstallLocation, ClassifiesByTranslocationThenReadOnlyThenPath) {
  struct Case {
    const char* path;
    const char* home;
    bool readOnly;
    std::optional<bool> image;
    Location expected;
  };
  const Case cases[] = {
      {"/media/me/Zoved/Zoved", "/home/me", true, true, Location::diskImage},
      // No answer about the image: removable-media folders decide.
      {"/media/me/Zoved/Zoved", "/home/me", true, std::nullopt, Location::diskImage},
      {"/run/media/me/Zoved/Zoved", "/home/me", true, std::nullopt, Location::diskImage},
      {"/mnt/archive/Zoved", "/home/me", true, std::nullopt, Location::otherReadOnly},
      // A given "no" is not overridden by the folder.
      {"/media/me/Zoved/Zoved", "/home/me", true, false, Location::otherReadOnly},
      {"/opt/Zoved", "/home/me", true, false, Location::otherReadOnly},
      {"/x/AppTranslocation/Zoved", "/home/me", true, true, Location::translocated},
      {"/opt/AppTranslocation/Zoved", "/home/me", false, std::nullopt, Location::translocated},
      {"/opt/Zoved", "/home/me", false, std::nullopt, Location::applications},
      {"/usr", "/home/me", false, std::nullopt, Location::applications},
      {"/usr/local", "/home/me", false, std::nullopt, Location::applications},
      {"/usrlocal/Zoved", "/home/me", false, std::nullopt, Location::other},
      {"/home/me/Applications/Zoved", "/home/me", false, std::nullopt, Location::userApplications},
      {"/home/me/Applications/Zoved", "/home/me/", false, std::nullopt, Location::userApplications},
      {"/home/me/Applications", "/home/me", false, std::nullopt, Location::other},
      {"/home/me/Downloads/Zoved", "/home/me", false, std::nullopt, Location::other},
      {"/applications/Zoved", "/home/me", false, std::nullopt, Location::other},
      {"/home/me/applications/Zoved", "/home/me", false, std::nullopt, Location::other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstallLocations::classify(c.path, c.home, c.readOnly, c.image), c.expected)
        << c.path << " home " << c.home << " ro " << c.readOnly;
  }
}

TEST(InstallLocation, MountTableGivesTheHoldingMountAndWhetherItIsAnImage) {
  const auto mounts = InstallMounts::parse(mountInfoFixture);
  ASSERT_EQ(mounts.size(), 9u);  // the malformed line is skipped

  struct Case {
    const char* path;
    const char* mountPoint;
    bool readOnly;
    bool image;
  };
  const Case cases[] = {
      {"/opt/Zoved", "/", false, false},
      {"/home/me/Downloads/Zoved", "/home", false, false},
      {"/homework/Zoved", "/", false, false},
      {"/media/me/Zoved/Zoved", "/media/me/Zoved", true, true},
      {"/media/me/Zoved", "/media/me/Zoved", true, true},
      {"/run/media/me/Zoved Image/Zoved", "/run/media/me/Zoved Image", true, true},
      {"/mnt/archive/Zoved", "/mnt/archive", true, false},
      // Read-only by the file system's options alone.
      {"/mnt/data/Zoved", "/mnt/data", true, false},
      // The later mount over the same point is the one seen.
      {"/mnt/stack/Zoved", "/mnt/stack", true, false},
      // A loop device counts as an image whatever its file system.
      {"/media/me/Disk/Zoved", "/media/me/Disk", false, true},
  };
  for (const Case& c : cases) {
    const auto mount = InstallMounts::mountFor(mounts, c.path);
    ASSERT_TRUE(mount) << c.path;
    EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(mount->readOnly, c.readOnly) << c.path;
    EXPECT_EQ(InstallMounts::isDiskImage(*mount), c.image) << c.path;
  }
  EXPECT_EQ(InstallMounts::mountFor({}, "/opt/Zoved"), std::nullopt);
  EXPECT_EQ(mounts[5].fileSystemType, "ext4");
  EXPECT_EQ(mounts[3].source, "/dev/loop3");
}

TEST(InstallLocation, ProbeOfTreesInTheTestHome) {
  const QString home = TestEnvironment::homeDir();
  const QString downloads = home + "/Downloads/Zoved";
  const QString applications = home + "/Applications/Zoved";
  ASSERT_TRUE(QDir().mkpath(downloads));
  ASSERT_TRUE(QDir().mkpath(applications));

  const auto inDownloads = InstallLocationProbe::examine(downloads, home);
  EXPECT_EQ(inDownloads.location, Location::other);
  ASSERT_TRUE(inDownloads.mountPoint);
  EXPECT_TRUE(downloads.startsWith(*inDownloads.mountPoint) || *inDownloads.mountPoint == "/")
      << inDownloads.mountPoint->toStdString();

  EXPECT_EQ(InstallLocationProbe::examine(applications, home + "/").location, Location::userApplications);

  // An unreadable table: the path decides and no mount point is known.
  const auto unreadable = InstallLocationProbe::examine(applications, home, home + "/no-such-mountinfo");
  EXPECT_EQ(unreadable, (InstallLocationProbe::Result{Location::userApplications, std::nullopt}));

  // A table that calls the home an image does not make a writable place read-only.
  QTemporaryDir tables;
  QFile table(tables.filePath("mountinfo"));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  table.write("1 0 7:1 / / ro - iso9660 /dev/loop1 ro\n");
  table.close();
  const auto claimed = InstallLocationProbe::examine(downloads, home, table.fileName());
  EXPECT_EQ(claimed, (InstallLocationProbe::Result{Location::other, QString("/")}));

  // statvfs fails on a missing tree: writable, no mount point.
  EXPECT_EQ(InstallLocationProbe::examine(home + "/Applications/Gone", home),
            (InstallLocationProbe::Result{Location::userApplications, std::nullopt}));
}

TEST(InstallLocation, ConcurrentFirstReadersGetOneResult) {
  InstallLocationProbe::Result first;
  InstallLocationProbe::Result second;
  std::thread a([&] { first = InstallLocationProbe::current(); });
  std::thread b([&] { second = InstallLocationProbe::current(); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(InstallLocationProbe::current(), first);
  EXPECT_TRUE(first.mountPoint);
}
