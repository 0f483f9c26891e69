#pragma once

#include <functional>

// The main thread's event loop, as a queue of work items.
class MainQueue {
 public:
  // Runs `fn` on the main thread after the current event has been handled.
  static void async(std::function<void()> fn);
  static bool isMainThread();
};
