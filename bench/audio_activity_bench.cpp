// How long pause mode waits to know whether other audio plays: one
// question to the other-audio detector, from the ask to the answer, on the
// sound server this runs against (the budget is 0.12 s). With no other
// stream the server's stream state answers; with another process playing
// loud noise (volume 65536) the first level above the threshold does; with
// noise too quiet to count (volume 3000, about -80 dBFS) the whole
// listening time passes.

#include "bench/fresh_home_main.h"
#include "audio/system_audio_activity_detector.h"
#include "platform/pulse/audio_processes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

bool ask(SystemAudioActivityDetector& detector) {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<bool> answer;
  detector.isOtherAudioPlaying([&](bool playing) {
    std::lock_guard lock(mutex);
    answer = playing;
    answered.notify_one();
  });
  std::unique_lock lock(mutex);
  answered.wait(lock, [&] { return answer.has_value(); });
  return *answer;
}

void BM_AnswerWithNoOtherStream(benchmark::State& state) {
  SystemAudioActivityDetector detector;
  if (ask(detector)) {
    state.SkipWithError("another process plays here, or no sound server answers");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ask(detector));
}
BENCHMARK(BM_AnswerWithNoOtherStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnswerWithAnotherProcessPlaying(benchmark::State& state) {
  QProcess noise;
  noise.start(QStringLiteral("sh"),
              {QStringLiteral("-c"), QStringLiteral("exec pacat --client-name=zoved-bench-noise --volume=%1 </dev/urandom")
                                         .arg(state.range(0))});
  if (!noise.waitForStarted(5000)) {
    state.SkipWithError("pacat did not start");
    return;
  }
  AudioProcesses processes;
  const auto onServer = [&] {
    const auto streams = processes.otherPlaybackState();
    return streams && std::any_of(streams->begin(), streams->end(), [](const auto& s) { return s.isPlaying(); });
  };
  const QDeadlineTimer deadline(5000);
  while (!onServer()) {
    if (deadline.hasExpired()) {
      state.SkipWithError("the noise never played");
      return;
    }
  }
  SystemAudioActivityDetector detector;
  for (auto _ : state) benchmark::DoNotOptimize(ask(detector));
  noise.kill();
  noise.waitForFinished(5000);
}
BENCHMARK(BM_AnswerWithAnotherProcessPlaying)->Arg(65536)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
