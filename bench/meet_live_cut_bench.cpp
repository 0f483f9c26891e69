// Live meeting pieces: cutting the newest 30 s piece out of a recording
// that grows by 30 s between cuts, as the live session does, 1 minute,
// 1 hour and 4 hours into it, with the windowed mix the session makes. The
// tracks grow in the benchmark while it runs (each grown stretch untimed),
// so every cut reads what was added since the one before; a cut after an
// hour is not timed until the tracks' index has caught up once. Goal: a
// cut late in a long meeting costs at most half again what one a minute in
// does (ratio_to_1min beside ratio_goal).

#include "bench/fresh_home_main.h"
#include "meetings/record/aac_file_encoder.h"
#include "meetings/record/meeting_audio_mixer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

namespace {

constexpr int cutBenchRate = 16000;

QTemporaryDir& cutBenchFolder() {
  static QTemporaryDir dir;
  return dir;
}

// Speech-like sound (noise, softened and swelling four times a second like
// syllables), a second at a time; `seed` tells the tracks apart.
class SpeechLike {
 public:
  explicit SpeechLike(uint32_t seed) : state_(seed), second_(cutBenchRate) {}
  const std::vector<float>& next() {
    for (int i = 0; i < cutBenchRate; ++i) {
      state_ = state_ * 1664525u + 1013904223u;
      const float white = float(int32_t(state_)) / 2147483648.0f;
      smoothed_ += 0.3f * (white - smoothed_);
      const double swell = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * i / cutBenchRate);
      second_[size_t(i)] = float(0.4 * swell) * smoothed_;
    }
    return second_;
  }

 private:
  uint32_t state_;
  float smoothed_ = 0;
  std::vector<float> second_;
};

// Both tracks as the recorder writes them while the meeting goes on:
// fragments of one second, the tracks' quick encoder search, each second
// flushed, and no end written, so a reader finds no index of the fragments
// in the file. One pair for the program, grown by each case in turn.
struct GrowingMeeting {
  QString mic = cutBenchFolder().filePath("mic.m4a");
  QString system = cutBenchFolder().filePath("system.m4a");
  std::unique_ptr<AacFileEncoder> micEncoder;
  std::unique_ptr<AacFileEncoder> systemEncoder;
  SpeechLike micSound{1};
  SpeechLike systemSound{2};
  int seconds = 0;

  GrowingMeeting() {
    auto micOpened = AacFileEncoder::open(AacFileEncoder::Settings{mic, 64, 1, true});
    auto systemOpened = AacFileEncoder::open(AacFileEncoder::Settings{system, 64, 1, true});
    if (micOpened) micEncoder = std::move(*micOpened);
    if (systemOpened) systemEncoder = std::move(*systemOpened);
  }
  bool ready() const { return micEncoder && systemEncoder; }
  void growTo(int total) {
    for (; seconds < total; ++seconds) {
      micEncoder->write(micSound.next());
      systemEncoder->write(systemSound.next());
    }
    micEncoder->flush();
    systemEncoder->flush();
  }
};

GrowingMeeting& growingMeeting() {
  static GrowingMeeting meeting;
  return meeting;
}

// The session's call: the mixer's own task, awaited on the event loop.
std::optional<MixOutcome> cutBenchMix(const QString& mic, const QString& system, double from, double to) {
  std::optional<MixOutcome> outcome;
  auto mixing = MeetingAudioMixer::mix(mic, system, from, to, cutBenchFolder().filePath("chunk_000.m4a"), 64);
  auto done = mixing.then([&outcome](MixOutcome result) { outcome = std::move(result); });
  while (!outcome) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return outcome;
}

// The newest full piece, ending two seconds before the tracks do.
bool cutNewestPiece(GrowingMeeting& meeting) {
  const double end = meeting.seconds - 2;
  const std::optional<MixOutcome> mixed = cutBenchMix(meeting.mic, meeting.system, end - 30, end);
  return mixed && *mixed && std::abs((*mixed)->durationSeconds - 30) <= 0.01;
}

double oneMinuteCutMs = 0;
constexpr double lateCutRatioGoal = 1.5;

// Arg: minutes into the meeting.
void BM_CutGrowingPiece(benchmark::State& state) {
  GrowingMeeting& meeting = growingMeeting();
  if (!meeting.ready()) return state.SkipWithError("the tracks could not be written");
  const int into = int(state.range(0)) * 60;
  if (meeting.seconds > into) return state.SkipWithError("the cases run in order of their length");
  meeting.growTo(into);
  // The cut 30 s before this point, as the session made it.
  if (!cutNewestPiece(meeting)) return state.SkipWithError("the cut failed");
  double milliseconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    meeting.growTo(meeting.seconds + 30);
    state.ResumeTiming();
    const auto began = std::chrono::steady_clock::now();
    if (!cutNewestPiece(meeting)) return state.SkipWithError("the cut failed");
    milliseconds += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  }
  const double perCut = milliseconds / double(state.iterations());
  if (state.range(0) == 1) oneMinuteCutMs = perCut;
  if (oneMinuteCutMs > 0) state.counters["ratio_to_1min"] = perCut / oneMinuteCutMs;
  state.counters["ratio_goal"] = lateCutRatioGoal;
}
BENCHMARK(BM_CutGrowingPiece)->ArgName("minutes")->Arg(1)->Arg(60)->Arg(240)->Iterations(10)->Unit(
    benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
