/* Steps the wall clock of the process it is preloaded into, as a time
 * service or the user setting the date would, and leaves the monotonic
 * clocks alone. The offset, in nanoseconds, is read from the file named by
 * ZOVED_ACCEPT_CLOCK_FILE (at most every 2 ms, when the wall clock is read);
 * writing a new number there steps the clock by the difference.
 *
 *   cc -shared -fPIC -O2 -o clockshift.so clockshift.c -ldl
 *   ZOVED_ACCEPT_CLOCK_FILE=/tmp/offset LD_PRELOAD=./clockshift.so program
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

static clock_gettime_fn real_clock_gettime;
static const char* offset_file;
static _Atomic long long offset_ns;
static _Atomic long long next_read_ns;

static int raw_clock(clockid_t clock, struct timespec* ts) {
  /* Before the constructor ran (another library's constructor asking). */
  if (!real_clock_gettime) return (int)syscall(SYS_clock_gettime, clock, ts);
  return real_clock_gettime(clock, ts);
}

__attribute__((constructor)) static void clockshift_init(void) {
  real_clock_gettime = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
  offset_file = getenv("ZOVED_ACCEPT_CLOCK_FILE");
}

static long long current_offset(void) {
  if (!offset_file) return 0;
  struct timespec now;
  if (raw_clock(CLOCK_MONOTONIC, &now) != 0) return atomic_load(&offset_ns);
  const long long at = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
  long long due = atomic_load(&next_read_ns);
  /* One reader at a time; the others take the offset read last. */
  if (at >= due && atomic_compare_exchange_strong(&next_read_ns, &due, at + 2000000LL)) {
    const int saved = errno;
    const int fd = open(offset_file, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char text[32];
      const ssize_t got = read(fd, text, sizeof text - 1);
      close(fd);
      if (got > 0) {
        text[got] = '\0';
        char* end = NULL;
        const long long value = strtoll(text, &end, 10);
        if (end != text) atomic_store(&offset_ns, value);
      }
    }
    errno = saved;
  }
  return atomic_load(&offset_ns);
}

static void shift(struct timespec* ts) {
  const long long offset = current_offset();
  long long nsec = ts->tv_nsec + offset % 1000000000LL;
  long long sec = ts->tv_sec + offset / 1000000000LL;
  if (nsec < 0) {
    nsec += 1000000000LL;
    sec -= 1;
  } else if (nsec >= 1000000000LL) {
    nsec -= 1000000000LL;
    sec += 1;
  }
  ts->tv_sec = (time_t)sec;
  ts->tv_nsec = (long)nsec;
}

int clock_gettime(clockid_t clock, struct timespec* ts) {
  const int result = raw_clock(clock, ts);
  if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) shift(ts);
  return result;
}

/* glibc declares tv non-null; POSIX lets a caller ask for the zone only. */
#pragma GCC diagnostic ignored "-Wnonnull-compare"
int gettimeofday(struct timeval* restrict tv, void* restrict tz) {
  struct timespec ts;
  if (raw_clock(CLOCK_REALTIME, &ts) != 0) return -1;
  shift(&ts);
  if (tv) {
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
  }
  if (tz) {
    struct timezone* zone = tz;
    zone->tz_minuteswest = 0;
    zone->tz_dsttime = 0;
  }
  return 0;
}

time_t time(time_t* out) {
  struct timespec ts;
  if (raw_clock(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
  shift(&ts);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

int timespec_get(struct timespec* ts, int base) {
  if (base != TIME_UTC || raw_clock(CLOCK_REALTIME, ts) != 0) return 0;
  shift(ts);
  return base;
}
