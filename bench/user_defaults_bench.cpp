// What a dictation's save of the usage counters costs the thread that makes
// it (the window's): the six values (words, minutes saved, words per minute,
// the total duration and today's two) set for later, the file written and
// synced on the defaults' own thread. Each iteration is one burst; the
// writes are waited for after the run. Goal: under 0.1 ms a burst.

#include "bench/fresh_home_main.h"
#include "platform/base/user_defaults.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void BM_UsageCountersBurst(benchmark::State& state) {
  QTemporaryDir folder;
  UserDefaults defaults(QDir(folder.path()).filePath(QStringLiteral("user-defaults.json")));
  // A settings file of a user some months in: a hundred other keys.
  for (int i = 0; i < 100; ++i) defaults.setString(QStringLiteral("setting%1").arg(i), QStringLiteral("value %1").arg(i));
  defaults.flush();
  qint64 count = 0;
  for (auto _ : state) {
    ++count;
    // As a dictation's usage counters are saved: four totals, two days' maps.
    defaults.setLater({{QStringLiteral("words"), QVariant(count)},
                       {QStringLiteral("minutes"), QVariant(double(count) / 3)},
                       {QStringLiteral("wpm"), QVariant(count % 200)},
                       {QStringLiteral("duration"), QVariant(double(count))}});
    defaults.setLater({{QStringLiteral("daily_words"), QVariantMap{{QStringLiteral("2026-12-29"), count}}}});
    defaults.setLater({{QStringLiteral("daily_minutes"), QVariantMap{{QStringLiteral("2026-12-29"), double(count)}}}});
  }
  defaults.flush();
}
BENCHMARK(BM_UsageCountersBurst)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
