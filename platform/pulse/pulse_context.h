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
struct pa_sample_spec;
struct pa_stream;
struct pa_timing_info;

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

 private:
  QByteArray applicationName_;
  std::unique_ptr<PulseLoop> loop_;
  pa_context* context_ = nullptr;
  QString lastFailure_;  // logged once until a connection succeeds
};

// The server's timing reports of one record stream, each placed on the
// monotonic clock when it arrives. libpulse stamps a report on the wall
// clock, which a time service or the user may step at any moment: a report
// aged on it moved every block it timed by the step, and the gap to the
// next report's blocks was padded with as much silence. A report whose
// round trip a step may have spanned is not taken; the one before it keeps
// timing the stream, which runs on without a break. Every call with the
// loop lock held; the stream's callbacks run on the loop thread.
class PulseRecordTiming {
 public:
  // Follows `stream`'s timing updates (its latency-update callback, which
  // releaseStreamLocked detaches); forgets any report taken before.
  void attachLocked(pa_stream* stream);
  // Forgets the reports so far: the stream was paused, and the indexes
  // they place belong to another stretch of time.
  void forgetLocked();
  // The stream paused or resumed (its source suspended, the stream corked):
  // forgets the reports so far and takes none until one shows audio written
  // after what the stream holds now. A report from before the pause timed
  // what follows it as if it came straight after the audio before it, and
  // one made while the source was starting again said it began at once.
  void pausedLocked(pa_stream* stream);
  // Paused, and no report of audio written since has come.
  bool awaitingReportLocked() const { return takesAfter_.has_value(); }
  // A report showing that the stream delivered less audio than the time
  // since the last one by over `stallAfter` counts as a pause, as above: a
  // source stalled without a word (its own source stopped), and the
  // audio after it came too early by that much.
  static constexpr std::chrono::milliseconds stallAfter{100};
  void pausesOnStallLocked() { pausesOnStall_ = true; }
  // When the frame at the stream's read position was sounded at the
  // source: the byte the server had written when it reported was sounded
  // the source's latency before (a monitor's is played its sink's latency
  // after), and the read position lies that much audio after it. Exact
  // from the first report (the library's smoothed latency takes a second
  // or more to settle after a start), as long as the stream ran without a
  // break since that report. None while no report of audio written was
  // taken, or when the values lie beyond any buffer a record stream has.
  std::optional<std::chrono::steady_clock::time_point> readPositionTimeLocked(pa_stream* stream);

  // The longest a report may have taken to reach the library and still be
  // taken: the paced loops read it a tick late, and a process held up
  // reads it later still.
  static constexpr std::chrono::seconds longestTransport{1};

  // What a report says: when the byte at `writeIndex` was sounded.
  struct Anchor {
    std::chrono::steady_clock::time_point soundedAt;
    int64_t writeIndex = 0;
  };
  // The anchor of `report`, which arrived at `arrived`; none when its values
  // lie beyond any buffer a record stream has, or it says nothing was
  // written yet. The server's values are checked before any arithmetic.
  static std::optional<Anchor> anchorOf(const pa_timing_info& report, std::chrono::steady_clock::time_point arrived);
  // When the byte at `readIndex` was sounded, by `anchor`; none when it
  // lies beyond any buffer a record stream has.
  static std::optional<std::chrono::steady_clock::time_point> soundedAt(const Anchor& anchor, int64_t readIndex,
                                                                        const pa_sample_spec& spec);

 private:
  static void onTimingUpdate(pa_stream* stream, void* userdata);
  void noteReportLocked(pa_stream* stream);
  // Whether the wall clock moved against the monotonic one since the last
  // look (a step, not a time service's slow slew); looks again.
  bool wallClockSteppedLocked(std::chrono::steady_clock::time_point now);

  std::optional<Anchor> anchor_;  // of the last report taken
  // After a pause: the write index a report must pass to be taken.
  std::optional<int64_t> takesAfter_;
  bool pausesOnStall_ = false;
  // Wall minus monotonic time (µs) at the last look, and when that was.
  bool looked_ = false;
  std::optional<int64_t> wallAheadUs_;
  std::chrono::steady_clock::time_point lookedAt_;
  std::optional<std::chrono::steady_clock::time_point> steppedAt_;
};
