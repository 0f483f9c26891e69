/*
 * Pulls up to two tracks block by block, sums them into an AAC encoder, and runs this work and the
 * measuring of files on threads that can be joined. mixSync is the core: each round takes one
 * block from each TrackSource, which adds the window and full-sized blocks to MeetTrackReader. The
 * functions returning a Task put their arguments into a closure, which onOwnThread hands to
 * WorkThreads and whose result comes back through a QPromise. The WorkThreads singleton is the
 * shared state: a mix looks at its stopping flag once per block, and stopAll joins the threads
 * that remain.
 */
#include "meetings/record/meeting_audio_mixer.h"

#include "meetings/record/aac_file_encoder.h"
#include "meetings/record/meet_track_reader.h"
#include "platform/base/log.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const Log& mixerLog() {
  static const Log l(QStringLiteral("meet.mixer"));
  return l;
}

constexpr int mixRate = MeetTrackReader::sampleRate;

// One track, optionally restricted to a window, handed out in blocks.
class TrackSource {
 public:
  // None when the track cannot be opened or has nothing at the window's start.
  static std::unique_ptr<TrackSource> open(const QString& path, std::optional<std::pair<double, double>> window,
                                           int64_t limitFrames) {
    std::optional<MeetTrackReader::Window> frames;
    if (window) {
      // A window of 2.5 to 4 s gives start 40000 and length 24000, so frames [40000, 64000). One
      // that ends before it starts gets length 0.
      const int64_t start = std::llround(double(mixRate) * std::max(window->first, 0.0));
      const int64_t length = std::llround(double(mixRate) * std::max(window->second - window->first, 0.0));
      frames = MeetTrackReader::Window{start, start + length};
    }
    auto reader = MeetTrackReader::open(path, limitFrames, frames);
    if (!reader) return nullptr;
    auto source = std::unique_ptr<TrackSource>(new TrackSource(std::move(*reader)));
    if (frames) {
      // The reader takes a seek only before its first read, so this has to precede the probing
      // read below.
      if (!source->reader_->seek(frames->from)) return nullptr;
      source->remaining_ = frames->to - frames->from;
    }
    // A file with no sample at the start (empty, or ending before the
    // window) is no track at all.
    source->leftover_.resize(MeetingAudioMixer::blockFrames);
    // The probe consumes real samples. They stay in leftover_ and next hands them out first;
    // dropping them would shift this track against the other. The probe may reach past the
    // window's end, which does no harm because next counts against remaining_.
    auto first = source->reader_->read(source->leftover_);
    if (!first || *first == 0) return nullptr;
    source->leftover_.resize(size_t(*first));
    return source;
  }

  // The next block, empty at the end of the track or of the window.
  std::expected<std::span<const float>, QString> next() {
    if (atEnd_) return std::span<const float>{};
    int64_t wanted = MeetingAudioMixer::blockFrames;
    if (remaining_) {
      if (*remaining_ < 1) {
        atEnd_ = true;
        return std::span<const float>{};
      }
      wanted = std::min(*remaining_, wanted);
    }
    // The returned span points into this buffer, so the previous block is no longer valid once
    // next is called again.
    block_.resize(size_t(wanted));
    int64_t filled = 0;
    if (leftoverOffset_ < leftover_.size()) {
      const int64_t take = std::min<int64_t>(wanted, int64_t(leftover_.size() - leftoverOffset_));
      std::copy_n(leftover_.begin() + int64_t(leftoverOffset_), take, block_.begin());
      leftoverOffset_ += size_t(take);
      filled = take;
    }
    // One read may give fewer samples than asked. Filling up matters for alignment: a block is
    // short only where the track or window ends, so block n of both tracks starts at the same
    // sample index.
    while (filled < wanted) {
      auto read = reader_->read(std::span<float>(block_).subspan(size_t(filled)));
      if (!read) return std::unexpected(read.error());
      if (*read == 0) {
        // What was filled before the end still goes out as a short block; the call after it
        // returns the empty one.
        atEnd_ = true;
        break;
      }
      filled += *read;
    }
    delivered_ += filled;
    if (remaining_) *remaining_ -= filled;
    return std::span<const float>(block_.data(), size_t(filled));
  }

  int64_t delivered() const { return delivered_; }

 private:
  explicit TrackSource(std::unique_ptr<MeetTrackReader> reader) : reader_(std::move(reader)) {}

  std::unique_ptr<MeetTrackReader> reader_;
  std::optional<int64_t> remaining_;
  std::vector<float> leftover_;
  size_t leftoverOffset_ = 0;
  std::vector<float> block_;
  int64_t delivered_ = 0;
  bool atEnd_ = false;
};

// The reader's limit for a recording of at most `seconds`.
int64_t limitFramesFor(std::optional<double> seconds) {
  // Written as a negated comparison so that NaN, as well as a negative length, falls back to the
  // default.
  if (!seconds || !(*seconds >= 0)) return MeetTrackReader::defaultLimitFrames;
  const double frames = std::ceil(*seconds * mixRate);
  // Compared as doubles, before the conversion, so a huge length cannot overflow int64_t. 1.5 s
  // gives 24000 frames; 90000 s would give 1440000000, over the default of 1382400000, and is held
  // to that.
  return frames < double(MeetTrackReader::defaultLimitFrames) ? int64_t(frames) : MeetTrackReader::defaultLimitFrames;
}

// The threads of mixes and measures, joined before the process's statics
// go: they use the reader's indexes and logs, FFmpeg and Qt. Never
// destroyed itself, so a thread may still look at it during the exit.
class WorkThreads {
 public:
  static WorkThreads& shared() {
    static WorkThreads* threads = new WorkThreads;
    return *threads;
  }

  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

  // Runs `work` on a new thread; once stopping, here and now.
  void run(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    // The flag is tested under the mutex stopAll holds while setting it. So a new thread is either
    // in threads_ before stopAll takes the list, or is not started at all.
    if (stopping()) {
      // Inline work may take long, and the mutex is not recursive: holding it would block count
      // and stopAll, and deadlock work that calls run.
      lock.unlock();
      work();
      return;
    }
    if (!hooked_) {
      hooked_ = true;
      // From the QCoreApplication's destructor: main has not returned yet.
      qAddPostRoutine([] { WorkThreads::shared().stopAll(); });
    }
    std::erase_if(threads_, [](Running& r) {
      // Finished threads are collected when the next one starts. Each must be joined before its
      // entry goes, since destroying a joinable std::thread terminates the process; `done` is the
      // last thing a thread sets, so this join hardly waits.
      if (!r.done->load()) return false;
      r.thread.join();
      return true;
    });
    // Shared with the thread rather than kept in the entry itself, because entries move when the
    // vector grows or is swapped.
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back(Running{std::thread([work = std::move(work), done]() mutable {
                                 work();
                                 work = nullptr;  // what it holds goes while the process is whole
                                 done->store(true);
                               }),
                               done});
  }

  void stopAll() {
    std::vector<Running> running;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      // The list is taken out under the lock and joined outside it, so a running thread can still
      // call run or count. A second call finds the list empty.
      running.swap(threads_);
    }
    for (Running& r : running) r.thread.join();
  }

  int count() {
    std::lock_guard lock(mutex_);
    // A thread that has finished but is not joined yet is not counted.
    return int(std::count_if(threads_.begin(), threads_.end(), [](const Running& r) { return !r.done->load(); }));
  }

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Running> threads_;
  std::atomic<bool> stopping_{false};
  bool hooked_ = false;
};

// `work()` on a thread of its own, awaited without blocking the caller's.
template <class R, class F>
QCoro::Task<R> onOwnThread(F work) {
  // QPromise can only be moved, while std::function needs a copyable callable, hence the shared
  // pointer.
  auto promise = std::make_shared<QPromise<R>>();
  // Taken before the work is handed over: once the threads are stopping, run executes it inline
  // and the future is already finished when awaited.
  QFuture<R> future = promise->future();
  promise->start();
  WorkThreads::shared().run([promise, work = std::move(work)] {
    promise->addResult(work());
    promise->finish();
  });
  R result = co_await future;
  co_return result;
}

QCoro::Task<MixOutcome> runDetached(QString mic, QString system, QString output, int bitrateKbps,
                                    std::optional<std::pair<double, double>> window,
                                    std::optional<double> longestSeconds) {
  // The closure holds copies, since this function returns before the thread is done with them.
  return onOwnThread<MixOutcome>([mic, system, output, bitrateKbps, window, longestSeconds] {
    return MeetingAudioMixer::mixSync(mic, system, output, bitrateKbps, window, longestSeconds);
  });
}

}  // namespace

namespace MeetingAudioMixer {

std::optional<double> measuredSeconds(const QString& path, std::optional<double> longestSeconds) {
  const std::optional<int64_t> frames = MeetTrackReader::measureFrames(path, limitFramesFor(longestSeconds));
  if (!frames) return std::nullopt;
  return double(*frames) / double(mixRate);
}

QCoro::Task<std::optional<double>> measure(QString path, std::optional<double> longestSeconds) {
  return onOwnThread<std::optional<double>>([path, longestSeconds] { return measuredSeconds(path, longestSeconds); });
}

QCoro::Task<std::optional<double>> measureHeld(QString path) {
  return onOwnThread<std::optional<double>>([path]() -> std::optional<double> {
    // No limit applies here, as durations are added up without regard to where the timestamps
    // place the packets.
    const std::optional<int64_t> frames = MeetTrackReader::heldFrames(path);
    if (!frames) return std::nullopt;
    return double(*frames) / double(mixRate);
  });
}

void stopWork() { WorkThreads::shared().stopAll(); }

int runningWork() { return WorkThreads::shared().count(); }

QCoro::Task<MixOutcome> mix(QString mic, QString system, QString output, int bitrateKbps,
                            std::optional<double> longestSeconds) {
  return runDetached(std::move(mic), std::move(system), std::move(output), bitrateKbps, std::nullopt, longestSeconds);
}

QCoro::Task<MixOutcome> mix(QString mic, QString system, double from, double to, QString output, int bitrateKbps) {
  // A windowed mix passes no longest length, so the reader's default limit holds.
  return runDetached(std::move(mic), std::move(system), std::move(output), bitrateKbps, std::pair{from, to},
                     std::nullopt);
}

void sumInto(std::span<float> out, std::span<const float> a, std::span<const float> b) {
  // `out` is cleared first and must not overlap `a` or `b`. Clipping comes after both are added:
  // 0.8 and 0.7 give 1.5, which becomes 1.
  std::fill(out.begin(), out.end(), 0.0f);
  const size_t na = std::min(a.size(), out.size());
  const size_t nb = std::min(b.size(), out.size());
  for (size_t i = 0; i < na; ++i) out[i] += a[i];
  for (size_t i = 0; i < nb; ++i) out[i] += b[i];
  for (float& s : out) s = std::max(std::min(s, 1.0f), -1.0f);
}

MixOutcome mixSync(const QString& mic, const QString& system, const QString& output, int bitrateKbps,
                   std::optional<std::pair<double, double>> window, std::optional<double> longestSeconds) {
  const int64_t limitFrames = limitFramesFor(longestSeconds);
  std::unique_ptr<TrackSource> micSource = TrackSource::open(mic, window, limitFrames);
  std::unique_ptr<TrackSource> systemSource = TrackSource::open(system, window, limitFrames);
  // A track that fails to open for whatever reason counts as missing; the mix goes on with the
  // other one alone.
  if (!micSource && !systemSource) return std::unexpected(MixError{MixError::Kind::bothTracksMissing, {}});

  auto encoder = AacFileEncoder::open(AacFileEncoder::Settings{output, bitrateKbps, 0});
  if (!encoder) return std::unexpected(MixError{MixError::Kind::outputFailed, encoder.error().detail});
  QString writeFailure;
  (*encoder)->onFailure = [&writeFailure](const QString& reason) {
    // The first reason is kept, as later ones may only follow from it. The loop looks at this
    // string after each write to learn of a failure.
    if (writeFailure.isEmpty()) writeFailure = reason;
  };

  std::vector<float> mixed;
  mixed.reserve(blockFrames);
  int64_t written = 0;
  for (;;) {
    std::span<const float> a;
    std::span<const float> b;
    if (micSource) {
      auto block = micSource->next();
      if (!block) return std::unexpected(MixError{MixError::Kind::readFailed, block.error()});
      a = *block;
    }
    if (systemSource) {
      auto block = systemSource->next();
      if (!block) return std::unexpected(MixError{MixError::Kind::readFailed, block.error()});
      b = *block;
    }
    // The longer block sets the length, and sumInto treats the rest of the shorter as silence.
    // Zero means that both tracks have ended.
    const size_t count = std::max(a.size(), b.size());
    if (count == 0) break;
    // Looked at once per block, about 1.02 s of audio, which bounds how long stopAll waits for a
    // mix. It comes after the end check, so a mix that has read everything still finishes its
    // file.
    if (WorkThreads::shared().stopping()) {
      encoder->reset();
      QFile::remove(output);
      return std::unexpected(MixError{MixError::Kind::readFailed, QStringLiteral("stopped")});
    }
    mixed.resize(count);
    sumInto(mixed, a, b);
    (*encoder)->write(mixed);
    if (!writeFailure.isEmpty()) return std::unexpected(MixError{MixError::Kind::outputFailed, writeFailure});
    written += int64_t(count);
  }

  // A zero-length window gets here: the probe found audio, so the source opened, but next gave out
  // nothing.
  if (written == 0) {
    encoder->reset();
    QFile::remove(output);
    return std::unexpected(MixError{MixError::Kind::emptyOutput, {}});
  }
  if (!(*encoder)->finish()) {
    return std::unexpected(MixError{MixError::Kind::outputFailed,
                                    writeFailure.isEmpty() ? QStringLiteral("could not finish the file") : writeFailure});
  }
  // The encoder is let go before the size is taken, so nothing here still holds the file open for
  // writing.
  encoder->reset();

  const QFileInfo info(output);
  const int64_t bytes = info.exists() ? info.size() : 0;
  MixResult result;
  result.outputPath = output;
  result.durationSeconds = double(written) / mixRate;
  result.bytes = bytes;
  // These count what next handed out, not the file's length. With 16000 mic frames and 48000
  // system frames the mix lasts 3 s, micSeconds is 1 and systemSeconds is 3.
  result.usedMicTrack = micSource && micSource->delivered() > 0;
  result.usedSystemTrack = systemSource && systemSource->delivered() > 0;
  result.micSeconds = micSource ? double(micSource->delivered()) / mixRate : 0;
  result.systemSeconds = systemSource ? double(systemSource->delivered()) / mixRate : 0;
  mixerLog().info(QStringLiteral("meet mix done: %1s, %2 bytes, mic=%3 sys=%4")
                      .arg(QString::number(result.durationSeconds, 'f', 1))
                      .arg(bytes)
                      .arg(result.usedMicTrack ? 1 : 0)
                      .arg(result.usedSystemTrack ? 1 : 0));
  return result;
}

}  // namespace MeetingAudioMixer
