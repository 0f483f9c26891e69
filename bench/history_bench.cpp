// The transcript history at 100,000 stored dictations: one page of the
// History list (the newest page and one deep in the list, by its cursor),
// the Home preview, paste-last's newest text, and storing one more dictation.

#include "bench/fresh_home_main.h"
#include "history/transcript_history_database.h"

#include <QTimeZone>

#include <benchmark/benchmark.h>

namespace {

// Entries lie one second apart from firstSecond, so the fill ends at 1,700,099,999. The deep
// cursor and the first inserted time are both worked out from these two constants.
constexpr int storedEntries = 100'000;
const qint64 firstSecond = 1'700'000'000;

// Blocks until the future is done, so an iteration times the whole operation and not just the call
// that starts it.
template <class T>
T finished(QFuture<T> future) {
  future.waitForFinished();
  return future.result();
}

TranscriptEntry entryAt(qint64 second) {
  return TranscriptEntry{.id = QUuid::createUuid(),
                         .createdAt = QDateTime::fromSecsSinceEpoch(second, QTimeZone::utc()),
                         .text = QStringLiteral("Let's move the weekly sync to Thursday afternoon, number %1.").arg(second),
                         .sourceAppBundleId = QStringLiteral("org.gnome.TextEditor"),
                         .sourceAppName = QStringLiteral("Text Editor"),
                         .wordCount = 10,
                         .durationSeconds = 4.5};
}

// The stored history, filled once per program.
TranscriptHistoryDatabase& filledHistory() {
  // The static initializer runs once, in whichever benchmark comes first. Each benchmark calls
  // this before its timing loop, so the fill is never measured.
  static const bool filled = [] {
    TranscriptHistoryDatabase& db = TranscriptHistoryDatabase::shared();
    QFuture<TranscriptHistoryResult<void>> last;
    // The appends are started without waiting in between; the last one's result alone decides
    // `filled`.
    for (int i = 0; i < storedEntries; ++i) last = db.append(entryAt(firstSecond + i));
    return finished(last).has_value();
  }();
  if (!filled) std::abort();
  return TranscriptHistoryDatabase::shared();
}

void BM_FetchNewestPage(benchmark::State& state) {
  TranscriptHistoryDatabase& db = filledHistory();
  for (auto _ : state) benchmark::DoNotOptimize(finished(db.fetchPage(50, std::nullopt)));
}
// Wall time, because the thread sleeps while it waits and its processor time would leave out work
// done on other threads.
BENCHMARK(BM_FetchNewestPage)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FetchPageDeepInTheList(benchmark::State& state) {
  TranscriptHistoryDatabase& db = filledHistory();
  // The middle of the fill, 1,700,050,000: 50,000 entries are older, far more than a page needs.
  const QDateTime cursor = QDateTime::fromSecsSinceEpoch(firstSecond + storedEntries / 2, QTimeZone::utc());
  for (auto _ : state) {
    const auto page = finished(db.fetchPage(50, cursor));
    if (!page || page->size() != 50) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_FetchPageDeepInTheList)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FetchHomePreview(benchmark::State& state) {
  TranscriptHistoryDatabase& db = filledHistory();
  for (auto _ : state) benchmark::DoNotOptimize(finished(db.fetchRecent(5)));
}
BENCHMARK(BM_FetchHomePreview)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LatestText(benchmark::State& state) {
  TranscriptHistoryDatabase& db = filledHistory();
  for (auto _ : state) benchmark::DoNotOptimize(finished(db.latestText()));
}
BENCHMARK(BM_LatestText)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_InsertOne(benchmark::State& state) {
  TranscriptHistoryDatabase& db = filledHistory();
  // The first second after the fill, 1,700,100,000. Inserted entries stay, so this benchmark is
  // registered after the ones that read.
  qint64 second = firstSecond + storedEntries;
  for (auto _ : state) {
    if (!finished(db.append(entryAt(second++)))) state.SkipWithError("insert failed");
  }
}
BENCHMARK(BM_InsertOne)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// The folders are set before a benchmark body first reaches the shared database.
int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
