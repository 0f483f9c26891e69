/*
 * Checks how the loop device behind a mount point is found and then detached. A fake
 * RemovableMedia serves a fixed device list and logs the calls made to it, so the tests can
 * compare the result of MediaEject::run and also the exact order of unmount and delete.
 */
#include "install/media_eject.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using Device = RemovableMedia::Device;

// Answers from a fixed list and records the calls; either step can be refused.
class EjectRecordingMedia final : public RemovableMedia {
 public:
  // Left at nullopt this means the list could not be had, which differs from an empty list.
  std::optional<std::vector<Device>> listed;
  bool unmountWorks = true;
  bool deleteWorks = true;
  QStringList calls;

  std::optional<std::vector<Device>> devices() override { return listed; }
  bool unmount(const QString& devicePath) override {
    // Logged before the answer is returned, so a refused step appears in the list too.
    calls.append("unmount " + devicePath);
    return unmountWorks;
  }
  bool deleteLoop(const QString& devicePath) override {
    calls.append("delete " + devicePath);
    return deleteWorks;
  }
};

// The lengths are explicit because the paths carry a trailing NUL: /media/me/Disc has 14
// characters, so 15 bytes. Without a length, QByteArray would stop before the NUL.
const std::vector<Device> ejectDevices{
    {"/dev/disc", true, false, {QByteArray("/media/me/Disc\0", 15)}},
    {"/dev/loop-unmounted", false, true, {}},
    {"/dev/loop7", true, true, {QByteArray("/media/me/Other\0", 16), QByteArray("/media/me/Zoved Image\0", 22)}},
    {"/dev/loop8", true, true, {QByteArray("/media/me/Plain")}},
};

}  // namespace

TEST(MediaEject, OnlyALoopDeviceWithTheFileSystemAtThatPlaceIsChosen) {
  struct Case {
    const char* mountPoint;
    std::optional<QString> device;
  };
  // Paths are compared whole: /media/me/Zoved does not match "Zoved Image". A device with several
  // mount points is found by any of them.
  const Case cases[] = {
      {"/media/me/Zoved Image", "/dev/loop7"},
      {"/media/me/Other", "/dev/loop7"},
      {"/media/me/Plain", "/dev/loop8"},  // without the trailing NUL too
      {"/media/me/Disc", std::nullopt},   // a disc is never detached
      {"/media/me/Zoved", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MediaEject::loopDeviceFor(ejectDevices, c.mountPoint), c.device) << c.mountPoint;
}

TEST(MediaEject, DetachesOnlyAfterTheUnmountAndReportsEachFailure) {
  struct Case {
    const char* name;
    bool listed;
    const char* mountPoint;
    bool unmountWorks;
    bool deleteWorks;
    bool ejected;
    QStringList calls;
  };
  const Case cases[] = {
      {"done", true, "/media/me/Plain", true, true, true, {"unmount /dev/loop8", "delete /dev/loop8"}},
      {"busy", true, "/media/me/Plain", false, true, false, {"unmount /dev/loop8"}},
      {"stays attached", true, "/media/me/Plain", true, false, false, {"unmount /dev/loop8", "delete /dev/loop8"}},
      {"not a loop", true, "/media/me/Disc", true, true, false, {}},
      {"no answer", false, "/media/me/Plain", true, true, false, {}},
  };
  for (const Case& c : cases) {
    EjectRecordingMedia media;
    if (c.listed) media.listed = ejectDevices;
    media.unmountWorks = c.unmountWorks;
    media.deleteWorks = c.deleteWorks;
    EXPECT_EQ(MediaEject::run(media, c.mountPoint), c.ejected) << c.name;
    // In the busy case the log ends after the unmount, so a loop still in use is not deleted.
    EXPECT_EQ(media.calls, c.calls) << c.name;
  }
}
