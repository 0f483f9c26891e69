#pragma once

#include "core/diagnostics_log.h"
#include "meetings/record/meet_space_wait.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/store/meet_item.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

// What became of one finish request. Callers only log it: the row, the
// history notification and the log lines carry the result.
struct MeetFinishOutcome {
  enum class Kind { failed, skipped, queued, waiting };

  Kind kind = Kind::skipped;
  // failed: "meet_mix_failed"; skipped: "inflight", "moved" or
  // "db_error" (the row could not be written: the mix and tracks stay for
  // the next start); queued: empty; waiting: "meet_waiting_for_space".
  QString reason;

  static MeetFinishOutcome failed(QString reason) { return {Kind::failed, std::move(reason)}; }
  static MeetFinishOutcome skipped(QString reason) { return {Kind::skipped, std::move(reason)}; }
  static MeetFinishOutcome queued() { return {Kind::queued, {}}; }
  // The mix did not fit on the volume: the item keeps its tracks in status
  // mixing and is finished once there is room.
  static MeetFinishOutcome waiting() { return {Kind::waiting, MeetItem::waitingForSpaceReason}; }

  bool operator==(const MeetFinishOutcome&) const = default;
};

// Turns a stopped recording into an item the whole-file upload takes: mixes
// the item's two tracks into "merged.m4a", stores the path, length and
// status queued, and hands the id to the upload queue. A mix the meeting
// volume has no room for waits, the item's tracks kept, until there is
// room (MeetSpaceWait). Every path that finishes items shares one
// instance, so one item is never finished twice at the same time. Main
// thread only; the mix itself runs off it.
class MeetItemFinisher {
 public:
  static inline const QString mixFailed = QStringLiteral("meet_mix_failed");

  MeetItemFinisher();
  MeetItemFinisher(const MeetItemFinisher&) = delete;
  MeetItemFinisher& operator=(const MeetItemFinisher&) = delete;

  // `item` is the caller's copy of a row in status recording or mixing;
  // `source` only goes into log lines.
  QCoro::Task<MeetFinishOutcome> finish(MeetItem item, QString source);
  // Makes "merged.m4a" for an item whose transcript came another way, unless
  // a non-empty one is there, and stores its path and length. Failures only
  // log.
  QCoro::Task<> mixForKeeping(QUuid itemID, QString source);

  // After a write or mix of the item failed: while the meeting volume has
  // no room for the item's mix, waits in this finisher's wait for space (the
  // item reads as waiting meanwhile) and returns true once there is room to
  // try again. False at once when there is room (the failure was something
  // else), and false when the wait is given up (the finisher gone, or a
  // finish took the item over). Callable after the finisher is gone.
  using FullWait = std::function<QCoro::Task<bool>(QUuid itemID, QString source)>;
  FullWait fullWait() const;

  // Ids being finished or mixed right now.
  bool isInFlight(const QUuid& itemID) const { return inFlight_->contains(itemID); }
  // Items whose mix waits for free space.
  bool isWaitingForSpace(const QUuid& itemID) const { return spaceWait_->contains(itemID); }

  // The level of the "MEET_MIX" line: warn when both tracks were used and
  // their lengths differ by more than a second.
  static DiagnosticsLog::Level mixLineLevel(const MixResult& mix);

  // The waits between the tries of a row write the database refused.
  static constexpr std::chrono::milliseconds rowRetryDelays[] = {std::chrono::seconds(1), std::chrono::seconds(5),
                                                                 std::chrono::seconds(30)};
  // For tests: runs just before a finished item's tracks are removed.
  static inline std::function<void(QUuid)> beforeRemovingTracksForTesting;

 private:
  using InFlight = std::shared_ptr<QSet<QUuid>>;
  using SpaceWait = std::shared_ptr<MeetSpaceWait>;

  // The tasks hold the sets, not the finisher, so a finisher that goes away
  // mid-mix leaves them nothing dangling.
  static QCoro::Task<MeetFinishOutcome> runFinish(InFlight inFlight, SpaceWait spaceWait, MeetItem item,
                                                  QString source);
  // Stores the item as waiting for space (a failed write is only logged:
  // the wait holds it) and hands it to the wait.
  static QCoro::Task<MeetFinishOutcome> waitForSpace(SpaceWait spaceWait, MeetItem item, QString source,
                                                     MeetSpaceWait::Room room);
  // waitForSpace, then the finish lets go of the item.
  static QCoro::Task<MeetFinishOutcome> waitForSpaceAndLetGo(InFlight inFlight, SpaceWait spaceWait, MeetItem item,
                                                             QString source, MeetSpaceWait::Room room);
  static QCoro::Task<> runMixForKeeping(InFlight inFlight, std::weak_ptr<MeetSpaceWait> spaceWait, QUuid itemID,
                                        QString source);
  static QCoro::Task<bool> waitWhileFull(std::weak_ptr<MeetSpaceWait> spaceWait, QUuid itemID, QString source);
  struct Mixed {
    double seconds = 0;
    // The mix is on the disk and holds all the tracks do.
    bool tracksMayGo = false;
  };
  // The mixed file's length in seconds, or what went wrong. A track is
  // read for at most `longestSeconds`. The tracks stay: they go only once
  // the row naming the mix is on the disk (removeTracksOnceDurable).
  static QCoro::Task<std::expected<Mixed, QString>> mixTracks(QUuid itemID, QString source,
                                                              std::optional<double> longestSeconds);
  // Puts the database on the disk, then removes the tracks when `mixed`
  // lets them go.
  static QCoro::Task<> removeTracksOnceDurable(QUuid itemID, Mixed mixed);
  // Whether a row in one of `statuses` was overwritten (moved: the row is
  // gone or its status moved on; failed: a database error).
  enum class Stored { written, moved, failed };
  static QCoro::Task<Stored> persist(MeetItem item, QSet<MeetItemStatus> statuses);
  // persist, with the write tried again a few times after a database error.
  static QCoro::Task<Stored> persistRetrying(MeetItem item, QSet<MeetItemStatus> statuses, QString source);

  InFlight inFlight_;
  SpaceWait spaceWait_;
};
