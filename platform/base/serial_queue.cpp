/*
 * Runs closures one at a time, in the order they were queued, on a thread of its own. Callers push
 * work under the state's mutex and wake the thread, which takes the items from the front. Stopping
 * only sets a flag: the loop ends once the flag is set and the queue is empty.
 */
#include "platform/base/serial_queue.h"

#include <pthread.h>

// The thread starts inside the initialiser list with its own reference to the state, so state_ has
// to stay declared before thread_.
SerialQueue::SerialQueue(QString label)
    : label_(std::move(label)), state_(std::make_shared<State>()), thread_(run, state_) {
  // Thread names are limited to 15 bytes; the tail of a label is the telling part.
  QByteArray name = label_.toUtf8().right(15);
  pthread_setname_np(thread_.native_handle(), name.constData());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_one();
  if (isCurrent()) {
    thread_.detach();  // joining itself would throw; run() holds the state
  } else {
    thread_.join();
  }
}

void SerialQueue::async(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mutex);
    state_->work.push_back(std::move(fn));
  }
  state_->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& fn) {
  Q_ASSERT_X(!isCurrent(), "SerialQueue::sync", "called on the queue's own thread; it would wait for itself");
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  async([&] {
    fn();
    std::lock_guard lock(doneMutex);
    done = true;
    // Notified while the lock is held: the waiter owns this condition variable on its stack and
    // cannot return and destroy it until the lock is released.
    doneCv.notify_one();
  });
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
}

void SerialQueue::run(std::shared_ptr<State> state) {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->work.empty(); });
      if (state->work.empty()) return;  // stopping with nothing left
      next = std::move(state->work.front());
      state->work.pop_front();
    }
    // Runs without the lock, so an item may itself call async on this queue.
    next();
  }
}
