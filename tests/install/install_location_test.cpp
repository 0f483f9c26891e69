/*
 * Checks how an install path becomes a location and which locations hold updates back. The first
 * three tests run tables of plain values through InstallLocations, with the home, the read-only
 * state and the image answer passed in as arguments. The later ones let InstallLocationProbe look
 * at real folders made under the test home, sometimes with a mount table given by the test, and
 * compare the location together with the mount point. The last test calls the shared current()
 * from two threads.
 */
#include "install/install_location.h"

#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

using Location = InstallLocation;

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
  // The lookup is by exact case, and unknown or empty text gives nullopt rather than some default
  // location.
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
  // The order of the rules shows in rows that share a path: /opt/Zoved is applications when
  // writable but otherReadOnly when read-only, and an AppTranslocation folder wins over both.
  // Prefixes end at a folder boundary, so /usrlocal is not under /usr. /usr itself counts as
  // applications, yet the home's Applications folder itself is only other, and its name must match
  // in case.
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

TEST(InstallLocation, ImagesAreLoopDevicesOrDiscAndImageFileSystems) {
  struct Case {
    const char* type;
    const char* source;
    bool image;
  };
  // Either sign is enough alone: iso9660 and udf count on /dev/sr0, which is no loop device, and
  // vfat counts because its source is /dev/loop4.
  const Case cases[] = {
      {"iso9660", "/dev/sr0", true},
      {"udf", "/dev/sr0", true},
      {"squashfs", "/dev/loop3", true},
      // A loop device counts whatever its file system.
      {"vfat", "/dev/loop4", true},
      {"ext4", "/dev/sdb1", false},
      {"tmpfs", "tmpfs", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstallLocations::isDiskImage({"/media/me/Zoved", c.type, c.source, true}), c.image) << c.type;
  }
}

TEST(InstallLocation, ProbeOfTreesInTheTestHome) {
  const QString home = TestEnvironment::homeDir();
  const QString downloads = home + "/Downloads/Zoved";
  const QString applications = home + "/Applications/Zoved";
  ASSERT_TRUE(QDir().mkpath(downloads));
  ASSERT_TRUE(QDir().mkpath(applications));

  const auto inDownloads = InstallLocationProbe::examine(downloads, home);
  EXPECT_EQ(inDownloads.location, Location::other);
  // Must be an ASSERT, since the next check dereferences the optional.
  ASSERT_TRUE(inDownloads.mountPoint);
  // Which mount holds the test home depends on the machine, so the check asks for a prefix of the
  // path and not for a fixed value.
  EXPECT_TRUE(downloads.startsWith(*inDownloads.mountPoint) || *inDownloads.mountPoint == "/")
      << inDownloads.mountPoint->toStdString();

  // The slash at the end of the home must not change the answer; joined carelessly it would give a
  // double slash that no path starts with.
  EXPECT_EQ(InstallLocationProbe::examine(applications, home + "/").location, Location::userApplications);

  // An unreadable table: the path decides and no mount point is known.
  const auto unreadable = InstallLocationProbe::examine(applications, home, home + "/no-such-mountinfo");
  EXPECT_EQ(unreadable, (InstallLocationProbe::Result{Location::userApplications, std::nullopt}));

  // A table that calls the home an image does not make a writable place read-only.
  QTemporaryDir tables;
  QFile table(tables.filePath("mountinfo"));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  table.write("1 0 7:1 / / ro - iso9660 /dev/loop1 ro\n");
  // Closing flushes the buffered line to disk; the probe opens the table by name and could
  // otherwise read an empty file.
  table.close();
  const auto claimed = InstallLocationProbe::examine(downloads, home, table.fileName());
  // The mount point does come from the table: its one line mounts /, so / is reported although the
  // read-only claim in that line has no effect.
  EXPECT_EQ(claimed, (InstallLocationProbe::Result{Location::other, QString("/")}));

  // statvfs fails on a missing tree: writable, no mount point.
  EXPECT_EQ(InstallLocationProbe::examine(home + "/Applications/Gone", home),
            (InstallLocationProbe::Result{Location::userApplications, std::nullopt}));
}

TEST(InstallLocation, ConcurrentFirstReadersGetOneResult) {
  InstallLocationProbe::Result first;
  InstallLocationProbe::Result second;
  // Each thread writes a variable of its own and both are joined before the comparison, so any
  // race left is inside current().
  std::thread a([&] { first = InstallLocationProbe::current(); });
  std::thread b([&] { second = InstallLocationProbe::current(); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(InstallLocationProbe::current(), first);
  // Two empty results would also be equal; a known mount point shows that the probe really ran.
  EXPECT_TRUE(first.mountPoint);
}
