/*
 * Holds items until the volume has room for their mixes, then hands them on. A timer runs while
 * the list is non-empty, and each tick measures free space once and shares it out in list order.
 * Items that fit are taken off the list before their handlers run, so a handler can safely change
 * the list.
 */
#include "meetings/record/meet_space_wait.h"

#include "core/diagnostics_log.h"
#include "core/uuid_text.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/policy/meet_policy.h"
#include "meetings/record/meet_disk_monitor.h"
#include "meetings/store/meet_free_space.h"
#include "meetings/store/meet_paths.h"
#include "platform/base/clock.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A missing file or a folder counts as 0 bytes, so an item with one track is measured by that
// track alone.
qint64 spaceWaitFileBytes(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() ? info.size() : 0;
}

qint64 spaceWaitMegabytes(qint64 bytes) { return bytes / 1'000'000; }

qint64 spaceWaitTrackBytes(const QUuid& itemID) {
  const auto [mic, system] = MeetPaths::trackURLs(itemID);
  return spaceWaitFileBytes(mic) + spaceWaitFileBytes(system);
}

// The room for one item's mix when `promised` bytes already went to others.
MeetSpaceWait::Room spaceWaitRoom(const QUuid& itemID, std::optional<qint64> freeBytes, qint64 promised) {
  const qint64 tracks = spaceWaitTrackBytes(itemID);
  const double floor = MeetConfigStore::shared().current().disk.stopFloorMb;
  MeetSpaceWait::Room room;
  // With a floor of 500 MB and 200 MB of tracks this gives 700,000,000 bytes. The cap at 1e12 MB
  // keeps the product at 1e18, within qint64; a floor of zero or less adds nothing.
  room.neededBytes = tracks + (floor > 0 ? qint64(std::min(floor, 1e12) * 1'000'000.0) : 0);
  // Can go negative once earlier items were promised more than is left.
  if (freeBytes) room.freeBytes = *freeBytes - promised;
  room.enough = !room.freeBytes || MeetDiskPolicy::hasRoomToFinish(*room.freeBytes, floor, tracks);
  return room;
}

}  // namespace

MeetSpaceWait::MeetSpaceWait() = default;

// Defined here because the header only forward-declares Timer, which unique_ptr must see whole to
// delete.
MeetSpaceWait::~MeetSpaceWait() = default;

MeetSpaceWait::Room MeetSpaceWait::roomFor(const QUuid& itemID) {
  return spaceWaitRoom(itemID, MeetFreeSpace::bytes(), 0);
}

void MeetSpaceWait::add(MeetItem item, QString source, RoomHandler handler) {
  // An item added again moves to the end of the list. If it was the only one, this stops the
  // timer, which is started again below.
  remove(item.id);
  waiting_.append(Waiting{std::move(item), std::move(source), std::move(handler)});
  if (!timer_) {
    timer_ = Clock::shared().makeTimer();
    timer_->setTolerance(std::chrono::seconds(5));
    timer_->onTimeout = [this] { check(); };
  }
  // A running timer is left alone, so a new item does not postpone the next check. A changed
  // interval therefore takes effect only at the next start.
  if (timer_->isActive()) return;
  timer_->start(MeetDiskMonitor::checkInterval(MeetConfigStore::shared().current().disk.checkIntervalSeconds), true);
}

void MeetSpaceWait::remove(const QUuid& itemID) {
  waiting_.removeIf([&](const Waiting& waiting) { return waiting.item.id == itemID; });
  // Stopped, not destroyed: this may run inside the timer's own tick.
  if (waiting_.isEmpty() && timer_) timer_->stop();
}

bool MeetSpaceWait::contains(const QUuid& itemID) const {
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [&](const Waiting& waiting) { return waiting.item.id == itemID; });
}

void MeetSpaceWait::check() {
  const std::optional<qint64> free = MeetFreeSpace::bytes();
  // What one item's mix will take is not there for the next one.
  qint64 promised = 0;
  QList<Waiting> roomy;
  // With 1000 MB free and two items of 500 MB each, the second is judged on 500 MB. An item that
  // does not fit is skipped without holding back smaller ones behind it.
  for (const Waiting& waiting : std::as_const(waiting_)) {
    const Room room = spaceWaitRoom(waiting.item.id, free, promised);
    if (!room.enough) continue;
    // Only the tracks are promised; the floor is counted afresh for each item.
    promised += spaceWaitTrackBytes(waiting.item.id);
    DiagnosticsLog::event(QStringLiteral("MEET_SPACE_ROOM id=%1 free_mb=%2 need_mb=%3")
                              .arg(upperUuidText(waiting.item.id),
                                   room.freeBytes ? QString::number(spaceWaitMegabytes(*room.freeBytes))
                                                  : QStringLiteral("-"))
                              .arg(spaceWaitMegabytes(room.neededBytes)));
    roomy.append(waiting);
  }
  // Done before any handler runs, or an item its handler adds again would be dropped here.
  for (const Waiting& waiting : std::as_const(roomy)) remove(waiting.item.id);
  // The handler may add an item again, or end this object's owner: it gets
  // copies, and nothing of ours is touched after the last call.
  const RoomHandler handler = onRoom;
  for (Waiting& waiting : roomy) {
    const RoomHandler& own = waiting.handler ? waiting.handler : handler;
    if (own) own(std::move(waiting.item), std::move(waiting.source));
  }
}
