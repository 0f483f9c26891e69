#pragma once

#include <QByteArray>

#include <chrono>
#include <functional>
#include <optional>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

// One libpulse connection on a threaded main loop of its own. The loop
// thread starts with the first connection, so an unused client costs nothing.
// Callers hold the loop lock (Locker) around every use of the context; the
// callbacks they register only store results and signal, never wait.
class PulseClient {
 public:
  explicit PulseClient(QByteArray applicationName);
  ~PulseClient();
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  class Locker {
   public:
    explicit Locker(PulseClient& client);
    ~Locker();
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // A ready context, connecting (again) when there is none or it failed;
  // null when the server does not answer in time. Lock held.
  pa_context* readyContextLocked();
  // Drops the context; later calls connect anew. Lock held.
  void disconnectLocked();

  pa_threaded_mainloop* loop() const { return loop_; }
  // Lock held; false when `done` did not hold within `timeout`.
  bool waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout = defaultTimeout);
  // Lock held; waits for `op` (which may be null) and releases it. An
  // operation still running at the deadline is cancelled.
  bool waitLocked(pa_operation* op, std::chrono::milliseconds timeout = defaultTimeout);
  // For callbacks: wakes the waiting caller.
  static void signal(pa_threaded_mainloop* loop);

  static constexpr std::chrono::milliseconds defaultTimeout{2000};

 private:
  QByteArray applicationName_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

// Mute of the default output device (the default PulseAudio sink). Calls
// block the caller for at most a few seconds, on any thread.
class AudioOutput {
 public:
  AudioOutput();
  ~AudioOutput();

  // None when the server or the default sink cannot be reached.
  std::optional<bool> isDefaultOutputMuted();
  // False when the server or the default sink cannot be reached.
  bool setDefaultOutputMuted(bool muted);

  static AudioOutput& shared();

 private:
  std::optional<QByteArray> defaultSinkNameLocked(pa_context* context);

  PulseClient client_;
};
