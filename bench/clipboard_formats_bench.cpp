// Choosing the format a Wayland clipboard snapshot keeps, for an owner
// offering 10,000 and 40,000 formats (besides the plain-text names): the
// time must grow in step with the number offered. The goal printed beside
// it (goal_ms) is 50 ms for 40,000, the most one step of an insertion may
// take.

#include "bench/fresh_home_main.h"
#include "platform/wayland/wlroots_insertion.h"

#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

QStringList offered(int count) {
  QStringList types;
  for (int i = 0; i < count; ++i) types << QStringLiteral("application/x-format-%1").arg(i);
  // The text names last, as a bridge adds them.
  types << QStringLiteral("TARGETS") << QStringLiteral("UTF8_STRING") << QStringLiteral("text/plain");
  return types;
}

void BM_FormatsToKeep(benchmark::State& state) {
  const QStringList types = offered(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(WlClipboardPasteboard::formatsToKeep(types));
  state.SetLabel(std::to_string(state.range(0)) + " formats");
  state.counters["goal_ms"] = 50.0 * static_cast<double>(state.range(0)) / 40000.0;
}
BENCHMARK(BM_FormatsToKeep)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
