#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Takes turns at the file's one write lock between the erasing's steps (one
// thread, back to back) and the database's own writes. SQLite's busy wait
// polls at growing intervals: a write that found a step holding the lock
// would mostly find the next one holding it at each poll, and wait for
// hundreds of steps. Here a write that waits is woken when the step ends, and
// the next step waits until that write's transaction has ended.
class MeetWriteTurn {
 public:
  // `mostWait` bounds a step's wait: a busy read also asks for the turn and
  // never ends a write transaction. `timeout` bounds a write's whole wait.
  explicit MeetWriteTurn(std::chrono::milliseconds mostWait = std::chrono::seconds(1),
                         std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : mostWait_(mostWait), timeout_(timeout) {}

  // The erasing thread, around each step.
  void beginStep();
  void endStep();

  // For sqlite3_busy_handler on the database's connection (`turn` is this):
  // waits for the step under way, or a millisecond when none holds the lock;
  // 0 (give up) once the write has waited `timeout` in all.
  static int busy(void* turn, int tries);
  // For sqlite3_commit_hook and sqlite3_rollback_hook there: the write's
  // transaction has ended, so the next step may begin.
  static int committed(void* turn);
  static void rolledBack(void* turn);

 private:
  bool writeBlocked(int tries);
  void writeEnded();

  const std::chrono::milliseconds mostWait_;
  const std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stepping_ = false;
  bool writeWaiting_ = false;
  std::chrono::steady_clock::time_point waitingSince_;
};
