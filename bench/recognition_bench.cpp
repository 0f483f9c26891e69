// On-device transcription of jfk.wav (11 s) through the flat interface with
// whisper.cpp's tiny test model: wall time per recording and the real-time
// factor (decode seconds per second of audio), with and without the
// voice-activity filter, on an idle machine and with every processor kept
// busy by spinning threads. ggml's workers spin while they wait for one
// another, so a thread count that is fast when idle can collapse when the
// processors are shared; the loaded cases show that contention.
#include "zoved_bench_paths.h"
#include "recognition/whisper_native.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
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

constexpr const char* tinyEnModel = ZOVED_SHARED_DIR "/models/for-tests-ggml-tiny.en.bin";
constexpr const char* vadModel = ZOVED_SHARED_DIR "/models/for-tests-silero-v6.2.0-ggml.bin";

int processors() { return std::max(1U, std::thread::hardware_concurrency()); }

// Threads that spin until destroyed, as other busy programs would.
class BusyLoad {
 public:
  explicit BusyLoad(int threads) {
    for (int i = 0; i < threads; ++i) {
      workers_.emplace_back([this] {
        std::uint64_t n = 0;
        while (!stop_.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++n);
      });
    }
  }
  ~BusyLoad() {
    stop_.store(true);
    for (std::thread& t : workers_) t.join();
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

// Arguments: decode threads, spinning threads.
void transcribeJfk(benchmark::State& state, bool withVad) {
  const std::vector<float> samples = readJfk();
  whisper_context* ctx = zoved_whisper_init_from_file(tinyEnModel);
  if (samples.empty() || ctx == nullptr) {
    state.SkipWithError("test model or jfk.wav missing");
    return;
  }
  zoved_whisper_set_vad_model_path(withVad ? vadModel : nullptr);
  const auto threads = static_cast<std::int32_t>(state.range(0));
  const double audioSeconds = static_cast<double>(samples.size()) / 16000.0;
  double decodeSeconds = 0;
  {
    const BusyLoad load(static_cast<int>(state.range(1)));
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      std::int32_t outcome = 0;
      char* text = zoved_whisper_transcribe(ctx, samples.data(), samples.size(), threads, &outcome);
      std::free(text);
      zoved_whisper_reset_state(ctx);
      decodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      benchmark::DoNotOptimize(outcome);
    }
  }
  state.counters["rtf"] = decodeSeconds / static_cast<double>(state.iterations()) / audioSeconds;
  state.counters["passes"] = zoved_whisper_get_last_decode_passes();
  zoved_whisper_free_bridge(ctx);
  zoved_whisper_set_vad_model_path(nullptr);
}

void BM_TranscribeJfk(benchmark::State& state) { transcribeJfk(state, false); }
void BM_TranscribeJfkWithVad(benchmark::State& state) { transcribeJfk(state, true); }

// The voice-activity step alone, as it runs before every cloud upload, with
// its own thread count (zoved_whisper_vad_threads). Argument: spinning
// threads.
void BM_VadJfk(benchmark::State& state) {
  const std::vector<float> samples = readJfk();
  zoved_whisper_set_vad_model_path(vadModel);
  float* kept = nullptr;
  std::int32_t keptCount = 0;
  // The first call loads the model; only the filtering is timed.
  if (samples.empty() ||
      zoved_whisper_vad_filter(samples.data(), static_cast<std::int32_t>(samples.size()), &kept, &keptCount) != 1) {
    state.SkipWithError("voice-activity model or jfk.wav missing");
    zoved_whisper_set_vad_model_path(nullptr);
    return;
  }
  std::free(kept);
  {
    const BusyLoad load(static_cast<int>(state.range(0)));
    for (auto _ : state) {
      zoved_whisper_vad_filter(samples.data(), static_cast<std::int32_t>(samples.size()), &kept, &keptCount);
      std::free(kept);
    }
  }
  state.counters["vad_threads"] = zoved_whisper_vad_threads();
  state.counters["kept_s"] = keptCount / 16000.0;
  zoved_whisper_set_vad_model_path(nullptr);
}

// Recordings and the warm-up use half the processors, at most 4; one and
// every processor bracket that. Each runs idle and with every processor
// spinning.
void decodeArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "load"});
  for (const int load : {0, processors()}) {
    for (const int threads : {1, 4, processors()}) b->Args({threads, load});
  }
}

BENCHMARK(BM_TranscribeJfk)->Apply(decodeArgs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TranscribeJfkWithVad)
    ->ArgNames({"threads", "load"})
    ->Args({4, 0})
    ->Args({4, processors()})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_VadJfk)->ArgName("load")->Arg(0)->Arg(processors())->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
