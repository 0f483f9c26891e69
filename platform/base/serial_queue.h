#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

// A labelled serial queue: one thread that runs work items in FIFO order.
// Work sent to it must not touch main-thread state; results go back through
// the returned future or MainQueue.
class SerialQueue {
 public:
  explicit SerialQueue(QString label);
  // Finishes the queued work, then joins. Destroyed by its own work (its
  // last owner released on the queue), it returns at once and the thread
  // finishes the queued work alone.
  ~SerialQueue();

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const QString& label() const { return label_; }

  void async(std::function<void()> fn);

  // Runs `fn` on the queue and blocks until it is done. Never call it from
  // the queue's own thread.
  void sync(const std::function<void()>& fn);

  // Runs `fn` on the queue; the future carries its result.
  template <class F, class R = std::invoke_result_t<F>>
  QFuture<R> submit(F fn) {
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    async([promise, fn = std::move(fn)]() mutable {
      if constexpr (std::is_void_v<R>) {
        fn();
      } else {
        promise->addResult(fn());
      }
      promise->finish();
    });
    return future;
  }

  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  // Shared with the thread, which may outlive this object (see above).
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool stopping = false;
  };
  static void run(std::shared_ptr<State> state);

  QString label_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};
