#pragma once

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// One connection to the PulseAudio server with a threaded main loop of its
// own. Every callback of the connection runs on that loop's thread with the
// loop lock held; other threads take `Lock` before touching the connection.
class PulseContext {
 public:
  // Connects and waits, up to `timeout`, until the server has answered.
  // nullptr (and `error` filled) when it cannot connect.
  static std::unique_ptr<PulseContext> connect(const char* clientName, std::chrono::milliseconds timeout,
                                               QString* error = nullptr);
  // Disconnects and joins the loop thread; never call it from that thread.
  ~PulseContext();

  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  bool inLoopThread() const;
  // False once the server has gone away or refused the connection.
  bool isReady() const { return ready_.load(); }

  class Lock {
   public:
    explicit Lock(const PulseContext& c) : loop_(c.mainloop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Completion of one request; the request's callback calls finish() on the
  // loop thread, the caller waits without the loop lock.
  class Waiter {
   public:
    void finish();

   private:
    friend class PulseContext;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool finished_ = false;
  };

  // Waits (without holding the loop lock) until `waiter` finishes, the
  // connection fails or `timeout` passes, then releases `op`; an unfinished
  // request is cancelled, so its callback never runs afterwards. Takes
  // ownership of `op`; a null `op` is a failed request.
  bool await(pa_operation* op, Waiter& waiter, std::chrono::milliseconds timeout);
  // Waits, without the loop lock, until `waiter` finishes, the connection
  // fails or `timeout` passes; true when it finished.
  bool wait(Waiter& waiter, std::chrono::milliseconds timeout);

 private:
  PulseContext() = default;
  static void onStateChanged(pa_context* c, void* userdata);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<bool> ready_{false};
  std::atomic<bool> failed_{false};
  // Wakes waiters when the connection fails.
  std::mutex stateMutex_;
  std::condition_variable stateCv_;
};
