/*
 * Runs functions one at a time, in the order they were queued, on a thread of its own; destruction
 * waits until the queued work is done.
 */
#include "platform/serial_queue.h"

#include <pthread.h>

SerialQueue::SerialQueue(QString label) : label_(std::move(label)) {
  thread_ = std::thread([this] { run(); });
  // Thread names are limited to 15 bytes; the tail of a label is the telling part.
  QByteArray name = label_.toUtf8().right(15);
  pthread_setname_np(thread_.native_handle(), name.constData());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialQueue::async(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(fn));
  }
  wake_.notify_one();
}

// Not to be called from the queue's own thread: it would wait for work that can only run after it
// returns.
void SerialQueue::sync(const std::function<void()>& fn) {
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  async([&] {
    fn();
    std::lock_guard lock(doneMutex);
    done = true;
    // Notified with the lock held: sync() cannot return, and destroy doneCv on its stack, before
    // this call is over.
    doneCv.notify_one();
  });
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
}

void SerialQueue::run() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      if (work_.empty()) return;  // stopping with nothing left
      next = std::move(work_.front());
      work_.pop_front();
    }
    next();
  }
}
