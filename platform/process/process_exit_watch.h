#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QSocketNotifier;

// Tells the main thread once when a process ends (a pidfd that becomes
// readable). Dropping the watch stops it. Main thread only.
class ProcessExitWatch {
 public:
  // None when the process is already gone or cannot be watched.
  static std::unique_ptr<ProcessExitWatch> watch(qint64 pid, std::function<void()> onExit);
  ~ProcessExitWatch();

  ProcessExitWatch(const ProcessExitWatch&) = delete;
  ProcessExitWatch& operator=(const ProcessExitWatch&) = delete;

 private:
  ProcessExitWatch(int fd, std::function<void()> onExit);

  int fd_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> onExit_;
};
