// On-device transcription of jfk.wav (11 s) through the flat interface with
// whisper.cpp's tiny test model: wall time per recording and the real-time
// factor (decode seconds per second of audio), with and without the
// voice-activity filter.
#include "zoved_bench_paths.h"
#include "recognition/whisper_native.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<float> readJfk() {
  QFile file(QStringLiteral(ZOVED_SHARED_DIR "/audio/jfk.wav"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  const qsizetype data = bytes.indexOf("data");
  if (data < 0) return {};
  std::uint32_t size = 0;
  std::memcpy(&size, bytes.constData() + data + 4, 4);
  std::vector<float> out(std::min<qsizetype>(size, bytes.size() - data - 8) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int16_t s = 0;
    std::memcpy(&s, bytes.constData() + data + 8 + 2 * static_cast<qsizetype>(i), 2);
    out[i] = static_cast<float>(s) / 32768.0F;
  }
  return out;
}

void transcribeJfk(benchmark::State& state, bool withVad) {
  const std::vector<float> samples = readJfk();
  whisper_context* ctx = zoved_whisper_init_from_file(ZOVED_SHARED_DIR "/models/for-tests-ggml-tiny.en.bin");
  if (samples.empty() || ctx == nullptr) {
    state.SkipWithError("test model or jfk.wav missing");
    return;
  }
  zoved_whisper_set_vad_model_path(withVad ? ZOVED_SHARED_DIR "/models/for-tests-silero-v6.2.0-ggml.bin" : nullptr);
  const auto threads = static_cast<std::int32_t>(state.range(0));
  const double audioSeconds = static_cast<double>(samples.size()) / 16000.0;
  double decodeSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::int32_t outcome = 0;
    char* text = zoved_whisper_transcribe(ctx, samples.data(), samples.size(), threads, &outcome);
    std::free(text);
    zoved_whisper_reset_state(ctx);
    decodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["rtf"] = decodeSeconds / static_cast<double>(state.iterations()) / audioSeconds;
  state.counters["passes"] = zoved_whisper_get_last_decode_passes();
  zoved_whisper_free_bridge(ctx);
  zoved_whisper_set_vad_model_path(nullptr);
}

void BM_TranscribeJfk(benchmark::State& state) { transcribeJfk(state, false); }
void BM_TranscribeJfkWithVad(benchmark::State& state) { transcribeJfk(state, true); }

// Threads as the bridge uses them for recordings (half the processors, at
// most 4); one and four bracket that.
BENCHMARK(BM_TranscribeJfk)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TranscribeJfkWithVad)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
