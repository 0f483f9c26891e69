#pragma once

#include <chrono>

// The wall clock of this process as every library in it reads it
// (clock_gettime, gettimeofday and time are this test program's own, ahead
// of the C library's), moved by steps the tests set, the way a time service
// or the user sets the system clock. The monotonic clocks stay as they are;
// the sound server's clock too.
namespace SteppedWallClock {

// Moves the wall clock by `step` from where it reads now.
void step(std::chrono::microseconds step);
// Back to the system's own time.
void reset();

// Resets when it goes, for a test that steps.
struct Reset {
  Reset() = default;
  Reset(const Reset&) = delete;
  Reset& operator=(const Reset&) = delete;
  ~Reset() { reset(); }
};

}  // namespace SteppedWallClock
