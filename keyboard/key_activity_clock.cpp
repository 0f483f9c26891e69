#include "keyboard/key_activity_clock.h"

#include <time.h>

namespace KeyActivityClock {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace KeyActivityClock
