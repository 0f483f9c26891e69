// What a dictation's save of the usage counters costs the thread that makes
// it: six settings writes in a row (words, minutes saved, words per minute,
// the total duration and today's two), each in the file when its call
// returns, their syncs to the disk on the defaults' own thread. Each
// iteration is one burst; the file's syncs are waited for after the run.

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
    for (int i = 0; i < 6; ++i) defaults.setInteger(QStringLiteral("counter%1").arg(i), count + i);
  }
  defaults.flush();
}
BENCHMARK(BM_UsageCountersBurst)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
