#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct pa_mainloop_api;
struct pa_threaded_mainloop;
struct pollfd;

// The thread a libpulse connection runs on, and the lock its users hold.
//
// Without a pace it is libpulse's threaded loop, which wakes for every
// event: what dictation's short capture needs. With a pace it is a loop of
// our own (its own event table, too: libpulse's loop writes its wake-up
// pipe for every change of an event, even from its own thread, several
// system calls for each packet the server sends) that wakes once a tick
// (and at once for a caller that holds the lock and waits, or that has
// just let it go), and then reads everything the server sent since the
// last tick. A stream on it must ask for a
// `maxlength` that holds a tick of audio; a monitor's stream may still ask
// for short fragments, since those only wait in the socket.
class PulseLoop {
 public:
  explicit PulseLoop(std::chrono::milliseconds pace = {});
  // Stops the thread; never call it from that thread.
  ~PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  bool start();
  void stop();
  bool started() const { return started_; }
  bool inThread() const;
  pa_mainloop_api* api() const;

  // Recursive; not from the loop's own thread (its callbacks hold it).
  void lock();
  void unlock();
  // Lock held exactly once: lets it go until signal() (or a spurious wake).
  void wait();
  void signal();
  // Lock held: returns once everything the server has sent so far has been
  // read and handed to its callbacks, ticks or not.
  void catchUpLocked();
  // Paced only; lock held. Runs on the loop's thread, lock held, each time
  // the loop has read all there was and goes to sleep (once a tick, and
  // after serving a caller), so that what a tick read can go on at once
  // and in one piece. It may read a stream's state, but must not wait or
  // start an operation.
  void setBeforeSleep(std::function<void()> beforeSleep);
  // Paced only; lock held. Asked on the loop's thread, lock held, when a
  // round of reading found nothing more: true while a stream knows that
  // the server holds more for it than it has sent. A server stops at a
  // full socket and goes on only once it is read and its process runs
  // again, which on a loaded machine takes longer than any fixed wait; the
  // loop then waits for the server instead of sleeping, within half the
  // pace of the tick (or of the catch-up). Like beforeSleep, it must not
  // wait or start an operation.
  void setReadOn(std::function<bool()> readOn);

 private:
  struct IoEvent;
  struct TimeEvent;
  struct DeferEvent;
  struct Api;

  int pollPaced(pollfd* fds, unsigned long count, int timeout);
  void run();
  void runRound();
  int timeoutMs();
  void purgeDead();
  // An event changed from another thread, which may find the loop in its poll.
  void wakeFromElsewhere();

  const std::chrono::milliseconds pace_;
  pa_threaded_mainloop* threaded_ = nullptr;
  bool started_ = false;

  // The paced loop's event table, under mutex_ (the loop's thread holds it
  // but while it polls).
  std::unique_ptr<pa_mainloop_api> api_;
  std::vector<std::unique_ptr<IoEvent>> ioEvents_;
  std::vector<std::unique_ptr<TimeEvent>> timeEvents_;
  std::vector<std::unique_ptr<DeferEvent>> deferEvents_;
  bool deadEvents_ = false;
  int wakeFd_ = -1;  // an eventfd among the polled ones

  // The paced loop's state, under mutex_.
  std::recursive_mutex mutex_;
  std::condition_variable_any signalled_;  // wait() and signal()
  std::condition_variable_any woken_;      // ends a sleep to the tick
  std::thread thread_;
  std::atomic<std::thread::id> threadId_;
  int callers_ = 0;            // lock holdings by other threads, waits included
  bool serviceWanted_ = false; // a caller let go: its requests go out now
  bool burst_ = false;         // the last poll found something: read on
  bool lingerWanted_ = false;  // this round found the socket nearly full
  bool lingering_ = false;     // the next poll waits a moment for the server
  std::chrono::steady_clock::time_point readUntil_;
  bool quitting_ = false;
  std::function<void()> beforeSleep_;
  std::function<bool()> readOn_;
  bool awaitingServer_ = false;  // the next poll waits for what readOn_ expects
  uint64_t catchUpsWanted_ = 0;
  uint64_t catchUpsDone_ = 0;
  std::chrono::steady_clock::time_point nextTick_;
};
