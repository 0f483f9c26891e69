/*
 * Measures free space at the meeting volume's anchor: bytes() asks the installed reader if it is
 * not empty, else Qt's storage information, and megabytes() scales that answer. An unreadable
 * volume stays nullopt throughout, distinct from the 0 of a full disk.
 */
#include "meetings/store/meet_free_space.h"

#include "meetings/store/meet_paths.h"
#include "platform/base/shared_instances.h"

#include <QFileInfo>
#include <QStorageInfo>

namespace {

// A folder not made yet lies on the volume of its nearest existing parent.
std::optional<qint64> storageBytesAvailable(const QString& folder) {
  QFileInfo existing(folder);
  // Climbs one parent per pass: for /data/a/b with only /data present, it stops at /data. A path
  // that is its own parent also ends the climb.
  while (!existing.exists() && !existing.isRoot()) {
    const QString parent = existing.absolutePath();
    if (parent == existing.absoluteFilePath()) break;
    existing = QFileInfo(parent);
  }
  const QStorageInfo storage(existing.absoluteFilePath());
  if (!storage.isValid() || !storage.isReady()) return std::nullopt;
  const qint64 available = storage.bytesAvailable();
  if (available < 0) return std::nullopt;
  return available;
}

struct FreeSpaceReaderSlot {
  MeetFreeSpace::Reader read;
};

}  // namespace

std::optional<qint64> MeetFreeSpace::bytes() {
  const QString anchor = MeetPaths::volumeAnchor();
  if (SharedInstances::exists<FreeSpaceReaderSlot>()) {
    const Reader& read = SharedInstances::get<FreeSpaceReaderSlot>().read;
    if (read) return read(anchor);
  }
  return storageBytesAvailable(anchor);
}

std::optional<qint64> MeetFreeSpace::megabytes() {
  const std::optional<qint64> free = bytes();
  if (!free) return std::nullopt;
  // Integer division: 1,999,999 bytes give 1.
  return *free / 1'000'000;
}

void MeetFreeSpace::setReaderForTesting(Reader reader) {
  SharedInstances::install(std::make_unique<FreeSpaceReaderSlot>(FreeSpaceReaderSlot{std::move(reader)}));
}
