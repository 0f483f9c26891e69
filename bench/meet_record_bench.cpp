// Meeting recording: the track writer's encoding speed (a multiple of real
// time), mixing two one-hour tracks with the mixer's peak memory, and
// measuring a four-hour track as the live session and recovery do.

#include "bench/fresh_home_main.h"
#include "meetings/record/aac_file_encoder.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/record/track_file_writer.h"
#include "platform/clock.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr int rate = 16000;

std::vector<float> toneSecond(double hz, double amplitude) {
  std::vector<float> second(rate);
  for (int i = 0; i < rate; ++i) second[size_t(i)] = float(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return second;
}

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

// A fragmented track of `seconds` of a tone, written once per program.
QString trackOf(const QString& name, int seconds, double hz) {
  const QString path = folder().filePath(name);
  if (QFileInfo::exists(path)) return path;
  auto encoder = AacFileEncoder::open(AacFileEncoder::Settings{path, 64, 2});
  if (!encoder) return {};
  const std::vector<float> second = toneSecond(hz, 0.3);
  for (int i = 0; i < seconds; ++i) (*encoder)->write(second);
  (*encoder)->finish();
  return path;
}

long maxResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// 50 s of audio per track (inside the writer's 60 s backlog), appended at
// once and finished: how many times faster than real time a track is written.
void BM_TrackWriterEncoding(benchmark::State& state) {
  const std::vector<float> second = toneSecond(440, 0.5);
  constexpr int seconds = 50;
  double audio = 0;
  double wall = 0;
  for (auto _ : state) {
    TrackFileWriter::Parameters parameters;
    parameters.path = folder().filePath("writer.m4a");
    parameters.label = "mic";
    parameters.terminationWaitSeconds = 600;
    parameters.sessionStart = Clock::shared().monotonicNow();
    const auto start = std::chrono::steady_clock::now();
    auto writer = TrackFileWriter::open(parameters);
    if (!writer) {
      state.SkipWithError("the writer did not open");
      return;
    }
    for (int i = 0; i < seconds; ++i) (*writer)->append(second);
    const TrackFileWriter::Outcome outcome = (*writer)->finishSync();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    audio += outcome.durationSeconds;
  }
  state.counters["x_real_time"] = audio / wall;
}
BENCHMARK(BM_TrackWriterEncoding)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole-track mix of a one-hour meeting; the counter is how far the
// mix raised the process's peak resident memory (its blocks are fixed, so
// it should not grow with the meeting's length).
void BM_MixOneHour(benchmark::State& state) {
  const QString mic = trackOf("hour-mic.m4a", 3600, 440);
  const QString system = trackOf("hour-system.m4a", 3600, 660);
  const long before = maxResidentKilobytes();
  for (auto _ : state) {
    const MixOutcome mixed = MeetingAudioMixer::mixSync(mic, system, folder().filePath("merged.m4a"), 64);
    if (!mixed) {
      state.SkipWithError("the mix failed");
      return;
    }
  }
  state.counters["peak_rss_growth_kB"] = double(maxResidentKilobytes() - before);
  state.counters["peak_rss_kB"] = double(maxResidentKilobytes());
}
BENCHMARK(BM_MixOneHour)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The length of a four-hour track, from its packets.
void BM_MeasureFourHourTrack(benchmark::State& state) {
  const QString track = trackOf("four-hours.m4a", 4 * 3600, 440);
  for (auto _ : state) benchmark::DoNotOptimize(MeetingAudioMixer::measuredSeconds(track));
}
BENCHMARK(BM_MeasureFourHourTrack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
