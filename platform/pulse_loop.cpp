#include "platform/pulse_loop.h"

#include <pulse/mainloop.h>
#include <pulse/thread-mainloop.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <utility>

PulseLoop::PulseLoop(std::chrono::milliseconds pace) : pace_(std::max(pace, std::chrono::milliseconds(0))) {
  if (pace_.count() == 0) {
    threaded_ = pa_threaded_mainloop_new();
  } else {
    paced_ = pa_mainloop_new();
    pa_mainloop_set_poll_func(paced_, &PulseLoop::pollPaced, this);
  }
}

PulseLoop::~PulseLoop() {
  stop();
  if (threaded_) pa_threaded_mainloop_free(threaded_);
  if (paced_) pa_mainloop_free(paced_);
}

bool PulseLoop::start() {
  if (started_) return true;
  if (threaded_) {
    started_ = pa_threaded_mainloop_start(threaded_) >= 0;
    return started_;
  }
  // The caller may hold the lock: the thread waits for it before its first
  // look at the server.
  std::lock_guard hold(mutex_);
  quitting_ = false;
  nextTick_ = std::chrono::steady_clock::now() + pace_;
  thread_ = std::thread([this] { run(); });
  threadId_ = thread_.get_id();
  started_ = true;
  return true;
}

void PulseLoop::stop() {
  if (!started_) return;
  if (threaded_) {
    pa_threaded_mainloop_stop(threaded_);
  } else {
    {
      std::lock_guard hold(mutex_);
      quitting_ = true;
      pa_mainloop_quit(paced_, 0);
      woken_.notify_all();
    }
    thread_.join();
  }
  started_ = false;
}

bool PulseLoop::inThread() const {
  if (!started_) return false;
  if (threaded_) return pa_threaded_mainloop_in_thread(threaded_) != 0;
  return std::this_thread::get_id() == threadId_.load();
}

pa_mainloop_api* PulseLoop::api() const {
  return threaded_ ? pa_threaded_mainloop_get_api(threaded_) : pa_mainloop_get_api(paced_);
}

void PulseLoop::lock() {
  if (threaded_) {
    pa_threaded_mainloop_lock(threaded_);
    return;
  }
  mutex_.lock();
  ++callers_;
  woken_.notify_all();
}

void PulseLoop::unlock() {
  if (threaded_) {
    pa_threaded_mainloop_unlock(threaded_);
    return;
  }
  // What the caller asked of the server goes out now, not at the next tick.
  if (--callers_ == 0) {
    serviceWanted_ = true;
    woken_.notify_all();
  }
  mutex_.unlock();
}

void PulseLoop::wait() {
  if (threaded_) {
    pa_threaded_mainloop_wait(threaded_);
    return;
  }
  signalled_.wait(mutex_);
}

void PulseLoop::signal() {
  if (threaded_) {
    pa_threaded_mainloop_signal(threaded_, 0);
    return;
  }
  signalled_.notify_all();
}

void PulseLoop::catchUpLocked() {
  // libpulse's own loop reads as things arrive: nothing waits for it.
  if (threaded_ || !started_) return;
  const uint64_t wanted = ++catchUpsWanted_;
  woken_.notify_all();
  pa_mainloop_wakeup(paced_);
  while (catchUpsDone_ < wanted && !quitting_) signalled_.wait(mutex_);
}

void PulseLoop::setBeforeSleep(std::function<void()> beforeSleep) { beforeSleep_ = std::move(beforeSleep); }

void PulseLoop::run() {
  pthread_setname_np(pthread_self(), "pulse-paced");
  std::lock_guard hold(mutex_);
  int result = 0;
  pa_mainloop_run(paced_, &result);
}

int PulseLoop::pollPaced(pollfd* fds, unsigned long count, int timeout, void* userdata) {
  return static_cast<PulseLoop*>(userdata)->pollPaced(fds, count, timeout);
}

namespace {

// The server stops writing into a socket once a few tens of kilobytes wait
// in it (less than a tick of a monitor's float audio), and goes on once
// they are read. A round of reading that found this much may have stopped
// it, so the tick waits a moment for the rest; otherwise the rest would
// stay in the server's queue, and the stream fall further behind at every
// tick.
constexpr int kNearlyFullBytes = 16 * 1024;
constexpr int kLingerMs = 5;

bool socketNearlyFull(const pollfd* fds, unsigned long count) {
  for (unsigned long i = 0; i < count; ++i) {
    int pending = 0;
    if ((fds[i].revents & POLLIN) && ioctl(fds[i].fd, FIONREAD, &pending) == 0 && pending >= kNearlyFullBytes) {
      return true;
    }
  }
  return false;
}

}  // namespace

// On the loop's thread, lock held once. Between ticks the loop sleeps
// without looking at the server; at a tick it reads until nothing more is
// there (the connection reads one piece per poll), waiting a moment for
// the server to go on where the socket was full, then sleeps to the next.
// Timer events fire at the tick after they fall due.
int PulseLoop::pollPaced(pollfd* fds, unsigned long count, int timeout) {
  const auto serviceWanted = [this] {
    return callers_ > 0 || serviceWanted_ || quitting_ || catchUpsWanted_ > catchUpsDone_;
  };
  if (timeout != 0 && !burst_ && !lingering_ && !serviceWanted()) {
    if (beforeSleep_) beforeSleep_();
    woken_.wait_until(mutex_, nextTick_, serviceWanted);
    // A tick waits for the server so within half the pace (a catch-up as
    // long as it takes): a wide monitor needs several rounds a tick.
    readUntil_ = std::chrono::steady_clock::now() + pace_ / 2;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now >= nextTick_) nextTick_ += pace_ * ((now - nextTick_) / pace_ + 1);
  serviceWanted_ = false;
  const uint64_t catchUp = catchUpsWanted_;
  const bool catchingUp = catchUp > catchUpsDone_;
  // A caller waiting for an answer is served as libpulse's own loop would.
  int waitMs = 0;
  if (callers_ > 0 && !catchingUp) {
    waitMs = timeout;
  } else if (lingering_) {
    waitMs = timeout >= 0 ? std::min(timeout, kLingerMs) : kLingerMs;
  }
  mutex_.unlock();
  const int ready = ::poll(fds, nfds_t(count), waitMs);
  const int pollError = errno;  // libpulse reads it on failure
  mutex_.lock();
  const bool roundBegins = !burst_;
  burst_ = ready > 0;
  lingering_ = false;
  if (burst_) {
    if (roundBegins && socketNearlyFull(fds, count)) lingerWanted_ = true;
  } else if (lingerWanted_) {
    lingerWanted_ = false;
    lingering_ = catchingUp || std::chrono::steady_clock::now() < readUntil_;
  }
  if (ready == 0 && !lingering_ && catchingUp) {
    catchUpsDone_ = catchUp;
    signalled_.notify_all();
  }
  errno = pollError;
  return ready;
}
