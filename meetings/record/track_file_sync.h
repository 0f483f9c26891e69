#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

// Puts a growing track on the disk every couple of seconds. The page cache
// would hold its fragments back for half a minute or more (ext4 allocates
// them only then), all of it lost to a power cut; a sync every 2 s keeps the
// loss to what a kill loses. One thread at a time: the track's writing
// thread, after it flushed, never the capture's or the window's.
class TrackFileSync {
 public:
  static constexpr std::chrono::milliseconds interval{2000};

  // `label` names the track in log lines.
  TrackFileSync(QString path, QString label);

  // Syncs the file's data when `interval` has passed since the last sync
  // (at once the first time, with the folder too, so that the file's entry
  // is there after a power cut). `now` is a Clock::monotonicNow() reading.
  void afterFlush(std::chrono::milliseconds now);

  // Syncs that completed, for tests; any thread.
  int64_t completed() const { return completed_.load(); }

 private:
  void report(const QString& reason);

  QString path_;
  QString label_;
  std::optional<std::chrono::milliseconds> last_;
  bool folderSynced_ = false;
  bool reported_ = false;
  std::atomic<int64_t> completed_{0};
};
