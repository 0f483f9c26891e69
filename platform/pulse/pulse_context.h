#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PulseLoop;
struct pa_context;
struct pa_operation;
struct pa_stream;

// One libpulse connection on a loop thread of its own (PulseLoop: woken by
// every event, or at a fixed pace). The loop thread starts with the first
// connection, so an unused one costs nothing. Callers hold the loop lock
// (Locker) around every use of the context; the callbacks they register run
// on the loop thread with the lock held and only store results and signal,
// never wait.
class PulseContext {
 public:
  explicit PulseContext(QByteArray applicationName, std::chrono::milliseconds pace = {});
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
    PulseLoop* loop_;
  };

  static constexpr std::chrono::milliseconds defaultTimeout{2000};

  // A ready context, connecting (again) when there is none or it failed;
  // null (and `error` filled) when the server does not answer within
  // `timeout`. Lock held.
  pa_context* readyContextLocked(std::chrono::milliseconds timeout = defaultTimeout, QString* error = nullptr);
  // Drops the context; later calls connect anew. Lock held.
  void disconnectLocked();

  PulseLoop* loop() const { return loop_.get(); }
  bool inLoopThread() const;
  // Lock held; false when `done` did not hold within `timeout`.
  bool waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout = defaultTimeout);
  // Lock held; waits for `op` (which may be null) and releases it. An
  // operation still running at the deadline is cancelled, so its callback
  // never runs afterwards.
  bool waitLocked(pa_operation* op, std::chrono::milliseconds timeout = defaultTimeout);
  // Lock held: everything the server has sent so far is handed to the
  // callbacks before this returns, even on a paced loop between its ticks.
  void catchUpLocked();
  // For callbacks: wakes the waiting caller.
  static void signal(PulseLoop* loop);
  // Detaches every callback of `stream`, disconnects and releases it, and
  // clears the pointer, so no callback of it runs afterwards. Lock held.
  static void releaseStreamLocked(pa_stream*& stream);
  // For a record stream with timing updates: when the frame at its read
  // position was sounded at the source. The stream's latency is that
  // frame's age, negative for a monitor's frame that its sink has rendered
  // and not yet played; it leaves out what waits in the socket, so it is
  // exact once all there was is read. Now while the server's timing is not
  // known yet. Lock held.
  static std::chrono::steady_clock::time_point readPositionTimeLocked(pa_stream* stream);
  // The same, straight from the server's last timing report: the byte it
  // had written by then was sounded the source's latency before (a
  // monitor's is played its sink's latency after), and the read position
  // lies that much audio after it. Exact from the first
  // report (the library's smoothed latency takes a second or more to settle
  // after a start), as long as the stream ran without a break since that
  // report. None while there is no report of audio written, or one this far
  // off is no timing (a clock step). Lock held.
  static std::optional<std::chrono::steady_clock::time_point> reportedReadPositionTimeLocked(pa_stream* stream);

 private:
  QByteArray applicationName_;
  std::unique_ptr<PulseLoop> loop_;
  pa_context* context_ = nullptr;
  QString lastFailure_;  // logged once until a connection succeeds
};
