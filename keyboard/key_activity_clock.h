#pragma once

// The one clock of the typing statistics: monotonic seconds that keep
// counting while the computer sleeps (CLOCK_BOOTTIME).
namespace KeyActivityClock {
double now();
}
