/*
 * Turns a process's exit into one queued callback: the pidfd becomes readable, the notifier fires,
 * and the handler goes to the main queue.
 */
#include "platform/process/process_exit_watch.h"

#include "platform/base/main_queue.h"

#include <QSocketNotifier>

#include <sys/syscall.h>
#include <unistd.h>

std::unique_ptr<ProcessExitWatch> ProcessExitWatch::watch(qint64 pid, std::function<void()> onExit) {
  if (pid <= 0) return nullptr;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return nullptr;
  return std::unique_ptr<ProcessExitWatch>(new ProcessExitWatch(fd, std::move(onExit)));
}

ProcessExitWatch::ProcessExitWatch(int fd, std::function<void()> onExit)
    : fd_(fd), notifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)), onExit_(std::move(onExit)) {
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    // A pidfd stays readable once the process has exited, so an enabled notifier would fire again
    // and queue the handler repeatedly.
    notifier_->setEnabled(false);
    // The handler may drop this watch; it runs after the notifier returns.
    MainQueue::async(onExit_);
  });
}

ProcessExitWatch::~ProcessExitWatch() {
  // The notifier goes first, so it never watches a closed descriptor.
  notifier_.reset();
  ::close(fd_);
}
