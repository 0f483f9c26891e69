#pragma once

#include "meetings/store/meet_item.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class Timer;

// The stopped recordings whose mix waits for free space on the meeting
// volume. While one waits, the free space is read every
// `disk.checkIntervalSeconds` (tolerance 5 s); an item it now has room for
// leaves, oldest first, and goes to `onRoom`, which finishes it. The items
// are held here and not only in their rows: on a full disk the row may not
// take the write. Main thread only.
class MeetSpaceWait {
 public:
  using RoomHandler = std::function<void(MeetItem item, QString source)>;

  MeetSpaceWait();
  ~MeetSpaceWait();
  MeetSpaceWait(const MeetSpaceWait&) = delete;
  MeetSpaceWait& operator=(const MeetSpaceWait&) = delete;

  // What an item's mix needs and what the volume has.
  struct Room {
    bool enough = true;
    std::optional<qint64> freeBytes;  // none: the volume cannot be read
    qint64 neededBytes = 0;           // the stop floor and both tracks
  };
  // Whether the item's mix fits now (MeetDiskPolicy::hasRoomToFinish against
  // `disk.stopFloorMb`); a volume that cannot be read counts as room.
  static Room roomFor(const QUuid& itemID);

  // Holds the item (replacing an earlier copy) and starts the checks. An
  // item added with a handler of its own goes to it instead of `onRoom`.
  void add(MeetItem item, QString source, RoomHandler handler = {});
  void remove(const QUuid& itemID);
  bool contains(const QUuid& itemID) const;
  bool isEmpty() const { return waiting_.isEmpty(); }

  RoomHandler onRoom;

 private:
  struct Waiting {
    MeetItem item;
    QString source;
    RoomHandler handler;
  };

  void check();

  QList<Waiting> waiting_;  // oldest first
  std::unique_ptr<Timer> timer_;
};
