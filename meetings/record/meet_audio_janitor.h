#pragma once

#include <QDateTime>
#include <QFuture>
#include <QSet>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class MeetingDatabase;
class SerialQueue;
class Timer;

// Reclaims the disk space of meeting audio: at start() and then every
// `retention.janitorIntervalMinutes` it walks the audio root, asks
// MeetRetentionPolicy about every session folder, removes those that may go
// (clearing their item's audio path), removes stale copies of the meetings
// database, and publishes the failed recordings it keeps to MeetDiskUsage.
//
// It never takes the folder of an item that `protectedItems` names (the
// recording that runs or is parked) or of an import in progress, nor a
// folder without a row whose newest entry is younger than `orphanGrace`
// and was written since this process started (a recording or import whose
// row is not written yet; one instance runs per profile, so nothing older
// is under way), nor one whose row could not be read; a folder without a
// row that holds audio is given a row again rather than removed. The walk
// runs on its own thread; the numbers are published on the main thread.
// Main thread only.
class MeetAudioJanitor {
 public:
  static constexpr std::chrono::hours orphanGrace{1};

  // On the application's meetings database. The process's start is taken
  // here: the shared janitor is made at launch.
  MeetAudioJanitor();
  explicit MeetAudioJanitor(MeetingDatabase& database);
  ~MeetAudioJanitor();
  MeetAudioJanitor(const MeetAudioJanitor&) = delete;
  MeetAudioJanitor& operator=(const MeetAudioJanitor&) = delete;

  static MeetAudioJanitor& shared();

  // Sweeps now and then on a repeating timer (tolerance 60 s) whose interval
  // is read once, here. A second call replaces the timer.
  void start();
  // Starts one sweep and returns at once; the future finishes once its
  // numbers are published (on the main thread). A sweep waits for the one
  // before it.
  QFuture<void> sweep();

  bool isScheduled() const;

  // Items whose folders must stay whatever the database says: set by the
  // session controller. Read on the main thread when a sweep starts.
  std::function<QSet<QUuid>()> protectedItems;
  // Called on the main thread, after the sweep's numbers, for each folder
  // of audio no row claimed that got a row in status mixing: for the same
  // recovery the launch runs, so it is not left mixing until the next start.
  std::function<void(const QUuid&)> onRecovered;

 private:
  MeetingDatabase& database_;
  // The clock's readings when the janitor was made.
  QDateTime startedAt_;
  std::chrono::milliseconds startedMonotonic_;
  std::unique_ptr<Timer> timer_;
  // Set when the janitor goes: a walk under way stops at its next folder.
  std::shared_ptr<std::atomic_bool> stopping_ = std::make_shared<std::atomic_bool>(false);
  std::unique_ptr<SerialQueue> queue_;
};
