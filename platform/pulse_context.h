#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

struct pa_context;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;

// One libpulse connection on a threaded main loop of its own. The loop
// thread starts with the first connection, so an unused one costs nothing.
// Callers hold the loop lock (Locker) around every use of the context; the
// callbacks they register run on the loop thread with the lock held and
// only store results and signal, never wait.
class PulseContext {
 public:
  explicit PulseContext(QByteArray applicationName);
  // Disconnects and joins the loop thread; never call it from that thread.
  ~PulseContext();
  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;

  class Locker {
   public:
    explicit Locker(PulseContext& context);
    ~Locker();
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  static constexpr std::chrono::milliseconds defaultTimeout{2000};

  // A ready context, connecting (again) when there is none or it failed;
  // null (and `error` filled) when the server does not answer within
  // `timeout`. Lock held.
  pa_context* readyContextLocked(std::chrono::milliseconds timeout = defaultTimeout, QString* error = nullptr);
  // Drops the context; later calls connect anew. Lock held.
  void disconnectLocked();

  pa_threaded_mainloop* loop() const { return loop_; }
  bool inLoopThread() const;
  // Lock held; false when `done` did not hold within `timeout`.
  bool waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout = defaultTimeout);
  // Lock held; waits for `op` (which may be null) and releases it. An
  // operation still running at the deadline is cancelled, so its callback
  // never runs afterwards.
  bool waitLocked(pa_operation* op, std::chrono::milliseconds timeout = defaultTimeout);
  // For callbacks: wakes the waiting caller.
  static void signal(pa_threaded_mainloop* loop);
  // Detaches every callback of `stream`, disconnects and releases it, and
  // clears the pointer, so no callback of it runs afterwards. Lock held.
  static void releaseStreamLocked(pa_stream*& stream);

 private:
  QByteArray applicationName_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
  QString lastFailure_;  // logged once until a connection succeeds
};
