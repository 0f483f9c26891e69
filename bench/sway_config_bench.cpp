// Reading the keys out of sway's config (CompositorBindings::swayBindings),
// on the thread that asks sway: sway's own example config with Zoved's
// lines, and configs of a few hundred bytes to 16 MB (the most sway's
// answer is read to) that would grow to gigabytes as they are expanded:
// `set` lines doubling a value, 64 kB of nested blocks, 16 MB of lines
// each naming a value of nearly the longest line. goal_ms is the bound
// each is held to.

#include "bench/fresh_home_main.h"
#include "platform/wayland/compositor_bindings.h"

#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

namespace {

QString exampleConfig() {
  QFile file(QStringLiteral("/etc/sway/config"));
  QString config = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  return config + QStringLiteral("bindsym --no-repeat Ctrl+Alt+d exec zoved --dictation start\n"
                                 "bindsym --release Ctrl+Alt+d exec zoved --dictation stop\n"
                                 "bindsym --no-repeat Ctrl+Alt+v exec zoved --paste-last\n");
}

QString doublingConfig() {
  QString config = QStringLiteral("set $a0 xxxxxxxxx\n");
  for (int i = 1; i < 30; ++i) config += QStringLiteral("set $a%1 $a%2$a%2\n").arg(i).arg(i - 1);
  return config + QStringLiteral("bindsym Ctrl+F9 exec zoved --paste-last $a29\n");
}

QString nestedConfig() {
  QString config = QStringLiteral("bindsym {\n");
  while (config.size() < 64 * 1024) config += QStringLiteral("--no-repeat {\n");
  config += QStringLiteral("Ctrl+F9 exec zoved --paste-last\n");
  for (qsizetype open = config.count(QLatin1Char('{')); open > 0; --open) config += QStringLiteral("}\n");
  return config;
}

QString manyLongLinesConfig() {
  QString config = QStringLiteral("set $v ") + QString(CompositorBindings::longestSwayLine - 40, QLatin1Char('v')) +
                   QLatin1Char('\n');
  for (int i = 0; config.size() < 16 * 1024 * 1024; ++i) config += QStringLiteral("bindsym Ctrl+%1 exec $v\n").arg(i);
  return config;
}

template <QString (*config)(), int goalMs>
void BM_SwayBindings(benchmark::State& state) {
  const QString text = config();
  for (auto _ : state) benchmark::DoNotOptimize(CompositorBindings::swayBindings(text));
  state.SetLabel(std::to_string(text.size()) + " characters");
  state.counters["goal_ms"] = goalMs;
}
BENCHMARK(BM_SwayBindings<exampleConfig, 5>)->Name("BM_SwayBindings/example")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwayBindings<doublingConfig, 5>)->Name("BM_SwayBindings/doubling_set")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwayBindings<nestedConfig, 20>)->Name("BM_SwayBindings/nested_64kB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwayBindings<manyLongLinesConfig, 400>)->Name("BM_SwayBindings/long_lines_16MB")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
