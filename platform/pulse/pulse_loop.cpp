#include "platform/pulse/pulse_loop.h"

#include <pulse/mainloop-api.h>
#include <pulse/thread-mainloop.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>

// The paced loop's events, as libpulse's own loop keeps them: one freed
// while the loop dispatches is only marked dead, and goes (with its destroy
// callback) once the round is over.
struct PulseLoop::IoEvent {
  PulseLoop* loop;
  int fd;
  pa_io_event_flags_t events;
  pa_io_event_cb_t callback;
  void* userdata;
  pa_io_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

struct PulseLoop::TimeEvent {
  PulseLoop* loop;
  bool enabled = false;
  std::chrono::steady_clock::time_point due;
  timeval when{};  // as given, handed back to the callback
  pa_time_event_cb_t callback;
  void* userdata;
  pa_time_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

struct PulseLoop::DeferEvent {
  PulseLoop* loop;
  bool enabled = true;
  pa_defer_event_cb_t callback;
  void* userdata;
  pa_defer_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

namespace {

// libpulse marks a time on the monotonic clock with this bit of tv_usec
// (pa_context_rttime_new); without it a time is on the wall clock.
constexpr suseconds_t kMonotonicBit = suseconds_t(1) << 30;

std::chrono::steady_clock::time_point dueAt(const timeval& when) {
  if (when.tv_usec & kMonotonicBit) {
    const auto since = std::chrono::seconds(when.tv_sec) + std::chrono::microseconds(when.tv_usec & ~kMonotonicBit);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto monotonicNow = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    return std::chrono::steady_clock::now() + (since - monotonicNow);
  }
  const auto wall = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(when.tv_sec) +
                                                                      std::chrono::microseconds(when.tv_usec)));
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(wall - std::chrono::system_clock::now());
}

short pollFlags(pa_io_event_flags_t events) {
  return short((events & PA_IO_EVENT_INPUT ? POLLIN : 0) | (events & PA_IO_EVENT_OUTPUT ? POLLOUT : 0) |
               (events & PA_IO_EVENT_HANGUP ? POLLHUP : 0) | (events & PA_IO_EVENT_ERROR ? POLLERR : 0));
}

pa_io_event_flags_t eventFlags(short revents) {
  return pa_io_event_flags_t((revents & POLLIN ? PA_IO_EVENT_INPUT : 0) |
                             (revents & POLLOUT ? PA_IO_EVENT_OUTPUT : 0) |
                             (revents & POLLHUP ? PA_IO_EVENT_HANGUP : 0) |
                             (revents & POLLERR ? PA_IO_EVENT_ERROR : 0));
}

}  // namespace

// The table libpulse calls; every call comes with the loop's lock held.
struct PulseLoop::Api {
  static PulseLoop* of(pa_mainloop_api* api) { return static_cast<PulseLoop*>(api->userdata); }
  static IoEvent* of(pa_io_event* e) { return reinterpret_cast<IoEvent*>(e); }
  static TimeEvent* of(pa_time_event* e) { return reinterpret_cast<TimeEvent*>(e); }
  static DeferEvent* of(pa_defer_event* e) { return reinterpret_cast<DeferEvent*>(e); }
  static pa_io_event* handle(IoEvent* e) { return reinterpret_cast<pa_io_event*>(e); }
  static pa_time_event* handle(TimeEvent* e) { return reinterpret_cast<pa_time_event*>(e); }
  static pa_defer_event* handle(DeferEvent* e) { return reinterpret_cast<pa_defer_event*>(e); }

  static pa_io_event* ioNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t callback,
                            void* userdata) {
    PulseLoop* loop = of(api);
    loop->ioEvents_.push_back(std::make_unique<IoEvent>(IoEvent{loop, fd, events, callback, userdata}));
    loop->wakeFromElsewhere();
    return handle(loop->ioEvents_.back().get());
  }
  static void ioEnable(pa_io_event* e, pa_io_event_flags_t events) {
    IoEvent* event = of(e);
    if (event->events == events) return;
    event->events = events;
    event->loop->wakeFromElsewhere();
  }
  static void ioFree(pa_io_event* e) {
    IoEvent* event = of(e);
    event->dead = true;
    event->loop->deadEvents_ = true;
    event->loop->wakeFromElsewhere();
  }
  static void ioSetDestroy(pa_io_event* e, pa_io_event_destroy_cb_t destroy) { of(e)->destroy = destroy; }

  static void timeRestart(pa_time_event* e, const timeval* when) {
    TimeEvent* event = of(e);
    event->enabled = when != nullptr;
    if (when) {
      event->when = *when;
      event->due = dueAt(*when);
    }
    event->loop->wakeFromElsewhere();
  }
  static pa_time_event* timeNew(pa_mainloop_api* api, const timeval* when, pa_time_event_cb_t callback,
                                void* userdata) {
    PulseLoop* loop = of(api);
    loop->timeEvents_.push_back(std::make_unique<TimeEvent>(TimeEvent{loop, false, {}, {}, callback, userdata}));
    pa_time_event* event = handle(loop->timeEvents_.back().get());
    timeRestart(event, when);
    return event;
  }
  static void timeFree(pa_time_event* e) {
    TimeEvent* event = of(e);
    event->dead = true;
    event->enabled = false;
    event->loop->deadEvents_ = true;
  }
  static void timeSetDestroy(pa_time_event* e, pa_time_event_destroy_cb_t destroy) { of(e)->destroy = destroy; }

  static pa_defer_event* deferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback, void* userdata) {
    PulseLoop* loop = of(api);
    loop->deferEvents_.push_back(std::make_unique<DeferEvent>(DeferEvent{loop, true, callback, userdata}));
    loop->wakeFromElsewhere();
    return handle(loop->deferEvents_.back().get());
  }
  static void deferEnable(pa_defer_event* e, int enabled) {
    DeferEvent* event = of(e);
    event->enabled = enabled != 0;
    if (event->enabled) event->loop->wakeFromElsewhere();
  }
  static void deferFree(pa_defer_event* e) {
    DeferEvent* event = of(e);
    event->dead = true;
    event->enabled = false;
    event->loop->deadEvents_ = true;
  }
  static void deferSetDestroy(pa_defer_event* e, pa_defer_event_destroy_cb_t destroy) { of(e)->destroy = destroy; }

  static void quit(pa_mainloop_api* api, int) {
    PulseLoop* loop = of(api);
    loop->quitting_ = true;
    loop->woken_.notify_all();
    loop->wakeFromElsewhere();
  }
};

PulseLoop::PulseLoop(std::chrono::milliseconds pace) : pace_(std::max(pace, std::chrono::milliseconds(0))) {
  if (pace_.count() == 0) {
    threaded_ = pa_threaded_mainloop_new();
    return;
  }
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  api_ = std::make_unique<pa_mainloop_api>(pa_mainloop_api{
      .userdata = this,
      .io_new = &Api::ioNew,
      .io_enable = &Api::ioEnable,
      .io_free = &Api::ioFree,
      .io_set_destroy = &Api::ioSetDestroy,
      .time_new = &Api::timeNew,
      .time_restart = &Api::timeRestart,
      .time_free = &Api::timeFree,
      .time_set_destroy = &Api::timeSetDestroy,
      .defer_new = &Api::deferNew,
      .defer_enable = &Api::deferEnable,
      .defer_free = &Api::deferFree,
      .defer_set_destroy = &Api::deferSetDestroy,
      .quit = &Api::quit,
  });
}

PulseLoop::~PulseLoop() {
  stop();
  if (threaded_) pa_threaded_mainloop_free(threaded_);
  if (api_) {
    // What is left goes as libpulse's loop lets its events go when freed.
    for (auto& event : ioEvents_) event->dead = true;
    for (auto& event : timeEvents_) event->dead = true;
    for (auto& event : deferEvents_) event->dead = true;
    deadEvents_ = true;
    purgeDead();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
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
      woken_.notify_all();
      wakeFromElsewhere();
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
  return threaded_ ? pa_threaded_mainloop_get_api(threaded_) : api_.get();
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
  // What a stream expects of the server it waits for so long at most.
  readUntil_ = std::chrono::steady_clock::now() + pace_ / 2;
  woken_.notify_all();
  wakeFromElsewhere();
  while (catchUpsDone_ < wanted && !quitting_) signalled_.wait(mutex_);
}

void PulseLoop::setBeforeSleep(std::function<void()> beforeSleep) { beforeSleep_ = std::move(beforeSleep); }

void PulseLoop::setReadOn(std::function<bool()> readOn) { readOn_ = std::move(readOn); }

void PulseLoop::wakeFromElsewhere() {
  if (std::this_thread::get_id() == threadId_.load() || wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void PulseLoop::run() {
  pthread_setname_np(pthread_self(), "pulse-paced");
  std::lock_guard hold(mutex_);
  while (!quitting_) runRound();
}

int PulseLoop::timeoutMs() {
  if (std::ranges::any_of(deferEvents_, [](const auto& event) { return event->enabled; })) return 0;
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& event : timeEvents_) {
    if (event->enabled && (!next || event->due < *next)) next = event->due;
  }
  if (!next) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
  return int(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

void PulseLoop::purgeDead() {
  if (!deadEvents_) return;
  deadEvents_ = false;
  // A destroy callback may free or make events itself: each goes out of the
  // table before its callback runs.
  const auto purge = [this](auto& events) {
    for (size_t i = 0; i < events.size();) {
      if (!events[i]->dead) {
        ++i;
        continue;
      }
      auto event = std::move(events[i]);
      events.erase(events.begin() + ptrdiff_t(i));
      if (event->destroy) event->destroy(api_.get(), Api::handle(event.get()), event->userdata);
    }
  };
  purge(ioEvents_);
  purge(timeEvents_);
  purge(deferEvents_);
}

// One round as libpulse's loop makes it: deferred events alone while any
// is on, else a poll, then the timers that fell due and the ready files.
// Events made during the round wait for the next.
void PulseLoop::runRound() {
  purgeDead();
  if (std::ranges::any_of(deferEvents_, [](const auto& event) { return event->enabled; })) {
    for (size_t i = 0, count = deferEvents_.size(); i < count && !quitting_; ++i) {
      DeferEvent* event = deferEvents_[i].get();
      if (event->enabled && !event->dead) event->callback(api_.get(), Api::handle(event), event->userdata);
    }
    return;
  }
  std::vector<pollfd> fds;
  std::vector<IoEvent*> polled;
  fds.reserve(ioEvents_.size() + 1);
  polled.reserve(ioEvents_.size());
  for (const auto& event : ioEvents_) {
    if (event->dead) continue;
    fds.push_back(pollfd{event->fd, pollFlags(event->events), 0});
    polled.push_back(event.get());
  }
  fds.push_back(pollfd{wakeFd_, POLLIN, 0});
  const int ready = pollPaced(fds.data(), fds.size(), timeoutMs());
  if (quitting_) return;
  if (ready > 0 && fds.back().revents) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
  }
  const auto now = std::chrono::steady_clock::now();
  for (size_t i = 0, count = timeEvents_.size(); i < count && !quitting_; ++i) {
    TimeEvent* event = timeEvents_[i].get();
    if (!event->enabled || event->dead || event->due > now) continue;
    // Once only, unless the callback restarts it.
    event->enabled = false;
    event->callback(api_.get(), Api::handle(event), &event->when, event->userdata);
  }
  if (ready <= 0) return;
  for (size_t i = 0; i < polled.size() && !quitting_; ++i) {
    IoEvent* event = polled[i];
    if (!fds[i].revents || event->dead) continue;
    event->callback(api_.get(), Api::handle(event), event->fd, eventFlags(fds[i].revents),
                    event->userdata);
  }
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
  if (timeout != 0 && !burst_ && !lingering_ && !awaitingServer_ && !serviceWanted()) {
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
  } else if (awaitingServer_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(readUntil_ - now).count();
    const int untilDeadline = int(std::clamp<int64_t>(left, 1, INT32_MAX));
    waitMs = timeout >= 0 ? std::min(timeout, untilDeadline) : untilDeadline;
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
  awaitingServer_ = false;
  if (burst_) {
    if (roundBegins && socketNearlyFull(fds, count)) lingerWanted_ = true;
  } else if (lingerWanted_) {
    lingerWanted_ = false;
    lingering_ = catchingUp || std::chrono::steady_clock::now() < readUntil_;
  }
  // All there was is read, and a stream knows the server holds more: it
  // waits for the server's process to run, however long that takes on a
  // busy machine, as long as the tick lasts.
  if (!burst_ && !lingering_ && readOn_ && std::chrono::steady_clock::now() < readUntil_ && readOn_()) {
    awaitingServer_ = true;
  }
  if (ready == 0 && !lingering_ && !awaitingServer_ && catchingUp) {
    catchUpsDone_ = catchUp;
    signalled_.notify_all();
  }
  errno = pollError;
  return ready;
}
