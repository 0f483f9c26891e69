/*
 * Two flags under one mutex pass the turn: writeBlocked raises writeWaiting_, which holds back the
 * next beginStep, and waits while stepping_ is set. Both sides sleep on one condition variable.
 * The file's lock itself is taken elsewhere, by SQLite.
 */
#include "meetings/store/meet_write_turn.h"

#include <thread>

void MeetWriteTurn::beginStep() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, mostWait_, [this] { return !writeWaiting_; });
  // Cleared even after a timed-out wait, so a read that never commits does not delay later steps
  // too.
  writeWaiting_ = false;
  stepping_ = true;
}

void MeetWriteTurn::endStep() {
  {
    std::lock_guard lock(mutex_);
    stepping_ = false;
  }
  changed_.notify_all();
}

bool MeetWriteTurn::writeBlocked(int tries) {
  std::unique_lock lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // SQLite counts tries from 0 for each lock it waits on, so 0 restarts the clock.
  if (tries == 0) waitingSince_ = now;
  if (now - waitingSince_ >= timeout_) {
    writeWaiting_ = false;
    return false;
  }
  writeWaiting_ = true;
  if (stepping_) {
    // Woken as the step ends; the bound lets the time-out be checked.
    changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !stepping_; });
  } else {
    // Another connection holds the lock (the log's copy, another program).
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void MeetWriteTurn::writeEnded() {
  {
    std::lock_guard lock(mutex_);
    writeWaiting_ = false;
  }
  changed_.notify_all();
}

int MeetWriteTurn::busy(void* turn, int tries) { return static_cast<MeetWriteTurn*>(turn)->writeBlocked(tries) ? 1 : 0; }

int MeetWriteTurn::committed(void* turn) {
  static_cast<MeetWriteTurn*>(turn)->writeEnded();
  // Nonzero would turn the commit into a rollback.
  return 0;
}

void MeetWriteTurn::rolledBack(void* turn) { static_cast<MeetWriteTurn*>(turn)->writeEnded(); }
