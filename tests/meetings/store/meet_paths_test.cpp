/*
 * Checks where the files of a recording session are placed and how free space is measured for
 * them. Paths are built from the user's data folder, the identifier of the installed bundle and
 * the item's id, and working them out must not create anything. The tests therefore swap the
 * shared bundle or the data folder setting and then ask for the paths again.
 */
#include "meetings/store/meet_paths.h"

#include "meetings/store/meet_free_space.h"
#include "platform/base/bundle.h"
#include "platform/base/shared_instances.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Written in lower case while the expected folder is in upper case, so the tests also show the
// conversion.
const QUuid kItem = QUuid::fromString(QStringLiteral("{6f1c2a9e-0b7d-4c3e-9a51-d2e4f8a0b1c3}"));

void installBundleNamed(const QString& identifier) {
  const QString dir = TestEnvironment::homeDir() + "/bundle-" + identifier;
  QDir().mkpath(dir);
  QFile file(dir + "/Info.plist");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleIdentifier</key><string>" +
             identifier.toUtf8() + "</string></dict></plist>");
  // Closing writes out the buffered text, so the property list is complete before a Bundle is made
  // for this folder.
  file.close();
  // Replaces the shared bundle, so paths asked for after this call use the new identifier.
  SharedInstances::install(std::make_unique<Bundle>(dir));
}

}  // namespace

TEST(MeetPathsTest, EveryFileOfASessionHasItsFixedName) {
  const QString data = TestEnvironment::homeDir() + "/.local/share";
  const QString session = data + "/com.zoved.radodar/meetnotetaker/audio/6F1C2A9E-0B7D-4C3E-9A51-D2E4F8A0B1C3";
  EXPECT_EQ(MeetPaths::volumeAnchor(), data);
  EXPECT_EQ(MeetPaths::audioRoot(), data + "/com.zoved.radodar/meetnotetaker/audio");
  EXPECT_EQ(MeetPaths::sessionDirectory(kItem), session);
  EXPECT_EQ(MeetPaths::trackURLs(kItem), std::make_pair(session + "/mic.m4a", session + "/system.m4a"));
  EXPECT_EQ(MeetPaths::merged(kItem), session + "/merged.m4a");
  EXPECT_EQ(MeetPaths::mergedTemp(kItem), session + "/merged.m4a.tmp");
  EXPECT_EQ(MeetPaths::liveChunkDirectory(kItem), session + "/chunks");
  struct Case {
    int number;
    const char* name;
  };
  // Numbers are padded to at least three digits and never cut: 7 gives 007 and 1000 stays 1000.
  // Sorting by name therefore matches the order of pieces only up to 999, as chunk_1000 sorts
  // before chunk_999.
  for (const Case& c : {Case{0, "chunk_000.m4a"}, Case{7, "chunk_007.m4a"}, Case{12, "chunk_012.m4a"},
                        Case{999, "chunk_999.m4a"}, Case{1000, "chunk_1000.m4a"}}) {
    EXPECT_EQ(MeetPaths::liveChunk(kItem, c.number), session + "/chunks/" + c.name);
  }
  EXPECT_FALSE(QFileInfo::exists(MeetPaths::audioRoot())) << "working out paths creates nothing";
}

TEST(MeetPathsTest, TheBundleNamesTheFolderAndWithoutOneItIsTheDefault) {
  installBundleNamed("com.example.notes");
  EXPECT_EQ(MeetPaths::sessionDirectory(kItem),
            TestEnvironment::homeDir() +
                "/.local/share/com.example.notes/meetnotetaker/audio/6F1C2A9E-0B7D-4C3E-9A51-D2E4F8A0B1C3");
  // The volume anchor is the data folder itself, whatever the bundle.
  EXPECT_EQ(MeetPaths::volumeAnchor(), TestEnvironment::homeDir() + "/.local/share");

  // This folder is never made, so there is no property list to name an identifier and the paths
  // fall back to the default folder.
  SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::homeDir() + "/no-bundle"));
  for (const QString& path : {MeetPaths::audioRoot(), MeetPaths::merged(kItem), MeetPaths::liveChunk(kItem, 3)}) {
    EXPECT_TRUE(path.startsWith(TestEnvironment::homeDir() + "/.local/share/com.zoved.radodar/")) << path.toStdString();
  }
}

TEST(MeetFreeSpaceTest, AFolderNotMadeYetIsMeasuredOnItsNearestParent) {
  // A fresh account may have no data folder yet: the volume is still known.
  qputenv("XDG_DATA_HOME", QFile::encodeName(TestEnvironment::homeDir() + "/not/made/yet"));
  // The test means something only while the folder is missing, hence an ASSERT before measuring.
  ASSERT_FALSE(QFileInfo::exists(MeetPaths::volumeAnchor()));
  EXPECT_TRUE(MeetFreeSpace::bytes().has_value());
  EXPECT_TRUE(MeetFreeSpace::megabytes().has_value());
  EXPECT_FALSE(QFileInfo::exists(MeetPaths::volumeAnchor())) << "measuring creates nothing";
}
