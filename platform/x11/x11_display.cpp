#include "platform/x11/x11_display.h"

#include <QByteArray>

#include <algorithm>
#include <mutex>
#include <set>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>

#undef min
#undef max

namespace {

// Errors are expected; Xlib's default handler would end the process. This
// hook swallows every error on our own connection only, leaving the
// process-wide handler to others.
int ignoreError(Display*, xError*, XExtCodes*, int* returnCode) {
  *returnCode = 0;
  return 1;
}

// Both Xlib's process-wide I/O error handler and the per-display exit
// handler exit by default, so the process-wide one is chained: it returns
// for our connections and hands every other one on.
void ignoreIOErrorExit(Display*, void*) {}

// Both never destroyed: a connection may close during the process's exit
// (a worker thread's last task), after static destruction has begun.
std::mutex& ownDisplaysMutex() {
  static auto* m = new std::mutex;
  return *m;
}

// A multiset: a closed display's address may be reused by another thread's
// new one before the closed one is taken out.
std::multiset<Display*>& ownDisplays() {
  static auto* displays = new std::multiset<Display*>;
  return *displays;
}

XIOErrorHandler previousIOErrorHandler = nullptr;

int handleIOError(Display* display) {
  {
    std::lock_guard lock(ownDisplaysMutex());
    if (ownDisplays().contains(display)) return 0;
  }
  return previousIOErrorHandler ? previousIOErrorHandler(display) : 0;
}

void installIOErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { previousIOErrorHandler = XSetIOErrorHandler(handleIOError); });
}

}  // namespace

X11Display::X11Display() {
  const QByteArray name = qgetenv("DISPLAY");
  if (name.isEmpty()) return;
  installIOErrorHandler();
  display_ = XOpenDisplay(name.constData());
  if (!display_) return;
  {
    std::lock_guard lock(ownDisplaysMutex());
    ownDisplays().insert(display_);
  }
  XSetIOErrorExitHandler(display_, ignoreIOErrorExit, nullptr);
  if (XExtCodes* codes = XAddExtension(display_)) XESetError(display_, codes->extension, ignoreError);
}

std::optional<std::chrono::milliseconds> X11Display::retryDelay(int failedAttempts) {
  // 25 ms doubling up to 800 ms: 10 attempts over about 4 s.
  if (failedAttempts < 1 || failedAttempts > 9) return std::nullopt;
  return std::chrono::milliseconds(std::min(25 << (failedAttempts - 1), 800));
}

X11Display::~X11Display() {
  if (!display_) return;
  XCloseDisplay(display_);
  std::lock_guard lock(ownDisplaysMutex());
  ownDisplays().erase(ownDisplays().find(display_));
}
