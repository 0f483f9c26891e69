// The meeting audio janitor: one sweep over 10,000 session folders, each
// with its database row, as after years of meetings. Every folder is kept
// (recent ready items, a tenth failed, a tenth without a row but written a
// moment ago), so each run walks the same audio root: listing, one row
// lookup per folder, the failed folders' sizes and the newest-entry walk of
// the row-less ones.

#include "bench/fresh_home_main.h"
#include "bench/meeting_fixtures.h"
#include "meetings/record/meet_audio_janitor.h"
#include "meetings/record/meet_disk_usage.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {

constexpr int sessionCount = 10'000;

void makeSessionFolders() {
  static bool made = false;
  if (made) return;
  made = true;
  const QDateTime now = Clock::shared().now();
  for (int i = 0; i < sessionCount; ++i) {
    const QUuid id = QUuid::createUuid();
    const QString folder = MeetPaths::createSessionDirectory(id).value();
    QFile track(MeetPaths::merged(id));
    if (track.open(QIODevice::WriteOnly)) track.write(QByteArray(4096, 'a'));
    if (i % 10 == 9) continue;  // no row: kept by its fresh files
    MeetItem item;
    item.id = id;
    item.createdAt = now.addSecs(-3600);
    item.status = i % 10 == 0 ? MeetItemStatus::failed : MeetItemStatus::ready;
    item.title = QStringLiteral("Weekly sync %1").arg(i);
    item.finishedAt = now.addSecs(-60);
    item.audioPath = MeetPaths::merged(id);
    MeetingFixtures::finished(MeetingDatabase::shared().upsert(item)).value();
  }
}

void BM_JanitorSweepOverTenThousandSessions(benchmark::State& state) {
  makeSessionFolders();
  MeetAudioJanitor janitor;
  for (auto _ : state) {
    QFuture<void> sweep = janitor.sweep();
    while (!sweep.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  if (MeetDiskUsage::failedCount() != sessionCount / 10) state.SkipWithError("the sweep lost folders");
  state.counters["folders"] = sessionCount;
}
BENCHMARK(BM_JanitorSweepOverTenThousandSessions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
