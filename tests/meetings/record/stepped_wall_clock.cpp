/*
 * Replaces the C library's wall-clock reads with ones shifted by a single shared offset.
 * gettimeofday and time both read through clock_gettime, so the shift is applied in one place.
 * step and reset change only the offset, which takes effect at the next read.
 */
#include "tests/meetings/record/stepped_wall_clock.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<int64_t> offsetNs{0};

using ClockGettime = int (*)(clockid_t, timespec*);

// The C library's own, found once; the system call while it is being found
// (the lookup may read the clock itself).
int realClockGettime(clockid_t clock, timespec* now) {
  static std::atomic<ClockGettime> real{nullptr};
  static thread_local bool finding = false;
  ClockGettime function = real.load(std::memory_order_acquire);
  // Threads may race through this lookup; each stores the same function, so no lock is needed.
  if (!function && !finding) {
    finding = true;
    function = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    finding = false;
    real.store(function, std::memory_order_release);
  }
  if (!function) return int(syscall(SYS_clock_gettime, clock, now));
  return function(clock, now);
}

bool isWallClock(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_TAI;
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* now) noexcept {
  const int result = realClockGettime(clock, now);
  const int64_t offset = offsetNs.load(std::memory_order_relaxed);
  if (result != 0 || offset == 0 || !isWallClock(clock)) return result;
  // Division truncates toward zero, so the remainder keeps the offset's sign and one carry or
  // borrow suffices. With 10 s 200'000'000 ns and an offset of -1.5 s, ns is -300'000'000, giving
  // 8 s 700'000'000 ns.
  const int64_t ns = int64_t(now->tv_nsec) + offset % 1'000'000'000;
  now->tv_sec += time_t(offset / 1'000'000'000 + (ns < 0 ? -1 : ns >= 1'000'000'000 ? 1 : 0));
  now->tv_nsec = long(ns < 0 ? ns + 1'000'000'000 : ns >= 1'000'000'000 ? ns - 1'000'000'000 : ns);
  return result;
}

extern "C" int gettimeofday(struct timeval* __restrict now, void* __restrict zone) noexcept {
  if (zone) {
    auto* z = static_cast<struct timezone*>(zone);
    z->tz_minuteswest = 0;
    z->tz_dsttime = 0;
  }
  timespec wall{};
  if (clock_gettime(CLOCK_REALTIME, &wall) != 0) return -1;
  now->tv_sec = wall.tv_sec;
  now->tv_usec = suseconds_t(wall.tv_nsec / 1000);
  return 0;
}

extern "C" time_t time(time_t* out) noexcept {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  if (out) *out = wall.tv_sec;
  return wall.tv_sec;
}

namespace SteppedWallClock {

void step(std::chrono::microseconds step) {
  // Steps add up: 2 s and then -500 ms leave the clock 1.5 s ahead.
  offsetNs.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(step).count());
}

void reset() { offsetNs.store(0); }

}  // namespace SteppedWallClock
