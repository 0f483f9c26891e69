// Live meeting pieces: cutting one 30 s piece out of a four-hour recording
// still being written, near its start and near its end, with the windowed
// mix the live session makes. A cut late in a long meeting should cost
// about what an early one does. The first cut of each track also indexes
// its fragments; the ones after read only what the recording added since.

#include "bench/fresh_home_main.h"
#include "meetings/record/aac_file_encoder.h"
#include "meetings/record/meeting_audio_mixer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace {

constexpr int cutBenchRate = 16000;
constexpr int fourHours = 4 * 3600;

QTemporaryDir& cutBenchFolder() {
  static QTemporaryDir dir;
  return dir;
}

// A fragmented track of `seconds` of speech-like sound (noise, softened
// and swelling four times a second like syllables) as the recorder leaves
// it while the meeting goes on: fragments of one second, the tracks' quick
// encoder search, and no end written, so a reader finds no index of the
// fragments in the file. Made once per program; `seed` tells the tracks
// apart.
QString cutBenchTrack(const QString& name, int seconds, uint32_t seed) {
  const QString path = cutBenchFolder().filePath(name);
  if (QFileInfo::exists(path)) return path;
  auto encoder = AacFileEncoder::open(AacFileEncoder::Settings{path, 64, 1, true});
  if (!encoder) return {};
  std::vector<float> second(cutBenchRate);
  uint32_t state = seed;
  float smoothed = 0;
  for (int s = 0; s < seconds; ++s) {
    for (int i = 0; i < cutBenchRate; ++i) {
      state = state * 1664525u + 1013904223u;
      const float white = float(int32_t(state)) / 2147483648.0f;
      smoothed += 0.3f * (white - smoothed);
      const double swell = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * i / cutBenchRate);
      second[size_t(i)] = float(0.4 * swell) * smoothed;
    }
    (*encoder)->write(second);
  }
  (*encoder)->flush();
  return path;  // the encoder goes without finishing the file
}

// The session's call: the mixer's own task, awaited on the event loop.
std::optional<MixOutcome> cutBenchMix(const QString& mic, const QString& system, double from, double to) {
  std::optional<MixOutcome> outcome;
  auto mixing = MeetingAudioMixer::mix(mic, system, from, to, cutBenchFolder().filePath("chunk_000.m4a"), 64);
  auto done = mixing.then([&outcome](MixOutcome result) { outcome = std::move(result); });
  while (!outcome) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return outcome;
}

void cutPieceAt(benchmark::State& state, double start) {
  const QString mic = cutBenchTrack("mic.m4a", fourHours, 1);
  const QString system = cutBenchTrack("system.m4a", fourHours, 2);
  if (mic.isEmpty() || system.isEmpty()) {
    state.SkipWithError("the tracks could not be written");
    return;
  }
  for (auto _ : state) {
    const std::optional<MixOutcome> mixed = cutBenchMix(mic, system, start, start + 30);
    if (!mixed || !*mixed || std::abs((*mixed)->durationSeconds - 30) > 0.01) {
      state.SkipWithError("the cut failed");
      return;
    }
  }
}

// A piece early in the meeting.
void BM_CutPieceNearTheStart(benchmark::State& state) { cutPieceAt(state, 28); }
BENCHMARK(BM_CutPieceNearTheStart)->Unit(benchmark::kMillisecond)->UseRealTime();

// The last full piece of a four-hour meeting.
void BM_CutPieceNearTheEnd(benchmark::State& state) { cutPieceAt(state, fourHours - 32); }
BENCHMARK(BM_CutPieceNearTheEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
