#pragma once

// In the AddressSanitizer build, loads the display's software GL driver for
// good. The system's GL library loads it and unloads it again at exit; what
// it keeps until then would be reported as leaked from an unloaded module,
// which no suppression can match, instead of by its library
// (tests/support/lsan.supp). Does nothing in other builds. Call before the
// application object is made.
void keepGLDriverLoadedForLeakCheck();
