/*
 * In the AddressSanitizer build, pins the first driver that loads, trying the full path before the
 * bare name.
 */
#include "platform/base/leak_check.h"

#include <dlfcn.h>

#include <initializer_list>

void keepGLDriverLoadedForLeakCheck() {
#if defined(__SANITIZE_ADDRESS__)
  for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"}) {
    if (::dlopen(driver, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE)) return;
  }
#endif
}
