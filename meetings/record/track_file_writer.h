#pragma once

#include "meetings/record/track_recording.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>

// Writes one meeting track: blocks of 16000 Hz mono float samples, encoded
// as AAC into a fragmented MPEG-4 file that stays readable up to its last
// fragment while it grows and after a crash. The track follows the wall
// clock from the session start: gaps longer than the pad threshold are
// filled with silence.
//
// Blocks are taken in batches: appending only stores a block, and the
// writer's thread wakes once a batch has gathered (or when finishing or
// settling asks for everything), then hands the whole batch to the encoder
// at once. With the capture's fragment, the batch and the file's fragment,
// what a crash loses stays under two seconds; the file is synced about
// every 2 s, so that a power cut loses little more.
class TrackFileWriter {
 public:
  // How much audio the meeting's captures gather before they hand a block
  // to a writer.
  static constexpr std::chrono::milliseconds captureFragment{200};
  // How much audio a writer gathers before its thread takes it.
  static constexpr std::chrono::milliseconds batch{400};

  struct Outcome {
    double durationSeconds = 0;
    int64_t bytes = 0;
    bool finishedCleanly = false;
    int64_t droppedFrames = 0;
  };

  struct Parameters {
    QString path;
    QString label;  // "mic" or "system", for log lines
    int bitrateKbps = 64;
    double fragmentSeconds = 2;  // longer asks are held to one second
    double terminationWaitSeconds = 3;
    std::chrono::milliseconds sessionStart{0};  // a Clock::monotonicNow() reading
    double padThresholdMs = 500;
    double maxSessionMinutes = 240;
    double silenceThresholdDbfs = -50;
    // The file can no longer be written; `diskFull` when for want of space.
    // Called once, on the writer's own thread.
    std::function<void(bool diskFull)> onWriteStopped;
  };

  // On success the file exists and writing has started. Errors have the
  // domain "TrackFileWriter" (codes -1 to -3) or describe the file's failure.
  static std::expected<std::shared_ptr<TrackFileWriter>, TrackError> open(Parameters parameters);

  ~TrackFileWriter();
  TrackFileWriter(const TrackFileWriter&) = delete;
  TrackFileWriter& operator=(const TrackFileWriter&) = delete;

  // Any thread; returns at once. Blocks are written in call order. A block
  // counts as captured over its length up to now: it follows the one before,
  // after silence only when the track, with it, lies behind the clock by
  // more than the pad threshold (a gap in the stream).
  void append(std::span<const float> samples);
  // The same for a block known to start at `startsAt` (a Clock::
  // monotonicNow() reading), such as the first of a new capture: it goes to
  // that place on the track, after silence up to it, or without what it
  // shares with the audio already there.
  void append(std::span<const float> samples, std::chrono::milliseconds startsAt);
  // A capture's std::chrono::steady_clock time as a Clock::monotonicNow()
  // reading, for the call above.
  static std::chrono::milliseconds clockReading(std::chrono::steady_clock::time_point at);
  // The same for a block that follows the last one after `silenceFrames`
  // of silence, as its capture timed the two, whatever the track's length
  // and the clock say.
  void appendAfterSilence(std::span<const float> samples, int64_t silenceFrames);
  // The same for a block of a capture that times its blocks, starting
  // `gap` after the end of the block before as the capture's own times
  // show it: it follows that block, after silence of the gap's length only
  // when the gap is over the pad threshold (the stream stopped). Not judged
  // by when it arrives: a late read is no gap.
  void appendAfterGap(std::span<const float> samples, std::chrono::microseconds gap);
  // The same for a block of a capture that times every block, captured
  // from `startsAt` (a Clock::monotonicNow() reading): it follows the block
  // before, after silence of the gap its time shows after both the block
  // before's end by its time and the track's end where that is over 20 ms
  // (audio lost, however short), while the track's end then lies within
  // the pad threshold of that time, and goes to it
  // otherwise, after silence up to it or without what the track already
  // holds there. A gap in the stream is padded in place, jitter in the times
  // is not, and a source whose sample clock runs slower or faster than the
  // system's stays within the threshold of its time however long the
  // meeting; not judged by when the block arrives.
  void appendTimed(std::span<const float> samples, std::chrono::milliseconds startsAt);
  // When the last block with sound arrived, a Clock::monotonicNow() reading.
  std::optional<std::chrono::milliseconds> lastSoundAt() const;

  // The normal end of a track.
  QCoro::Task<Outcome> finish();
  // The end of a track while the application quits: blocks for at most the
  // termination wait, then leaves the file to its fragments.
  Outcome finishSync();
  // finishSync in two steps, so that several tracks finish side by side:
  // the first starts finishing and returns at once, the second blocks
  // until the file is finished, the termination wait (counted from the
  // first step) has run out, or `deadline` has come, whichever is first.
  struct SyncFinish;
  std::shared_ptr<SyncFinish> beginFinishSync();
  Outcome awaitFinishSync(const std::shared_ptr<SyncFinish>& finishing,
                          std::optional<std::chrono::steady_clock::time_point> deadline);

  // Mean of the squared samples in double precision; 0 for an empty block.
  static double meanSquare(std::span<const float> samples);

  // Seams for tests. While the input is held the encoder takes nothing and
  // blocks wait (up to the 60 s backlog); finishing takes all of them
  // regardless. The next `count` encoder frames can be refused, and the
  // finishing step held until released (finishSync then times out).
  void holdInputForTesting(bool held);
  void refuseNextWritesForTesting(int count);
  void holdFinishingForTesting(bool held);
  // Blocks until every block appended so far is encoded and what the muxer
  // made of it is in the file: where a recording in real time is a moment
  // after each block. Not while the input is held.
  void settleForTesting();
  // Syncs of the file to the disk so far: one every 2 s of the clock while
  // audio arrives, on the writer's own thread.
  int64_t syncCountForTesting() const;

  struct State;  // the writer's queues, encoder and counters (in the .cpp)

 private:
  explicit TrackFileWriter(std::shared_ptr<State> state);
  void noteSound(std::span<const float> samples);
  void store(std::span<const float> samples, std::chrono::milliseconds now,
             std::optional<std::chrono::milliseconds> startsAt, int64_t silenceBefore = 0,
             std::optional<int64_t> gapBefore = std::nullopt, bool loosely = false);
  std::shared_ptr<State> state_;
};
