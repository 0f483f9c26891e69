// The Meetings tab's list over many loaded items: how long the list takes to
// come on screen, how long a scroll step takes, and how many row widgets the
// list holds while it does; and the tab's first read after a start over the
// 10,000 meetings of bench/meeting_corpus.h.

#include "bench/fresh_home_main.h"
#include "bench/meeting_corpus.h"
#include "meetings/store/meeting_store.h"
#include "platform/base/shared_instances.h"
#include "ui/meetings/meet_item_row.h"
#include "ui/meetings/meetings_tab_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Finished meetings newest first, with now and then a failed one whose row
// is taller (its reason strip) and a cancelled one with a stop reason.
QList<MeetItem> loadedMeetings(int count) {
  QList<MeetItem> items;
  items.reserve(count);
  const qint64 newest = QDateTime(QDate(2026, 3, 9), QTime(17, 0), QTimeZone::utc()).toSecsSinceEpoch();
  for (int i = 0; i < count; ++i) {
    MeetItem item;
    item.id = QUuid::createUuid();
    item.kind = MeetJobKind::meeting;
    item.createdAt = QDateTime::fromSecsSinceEpoch(newest - qint64(i) * 3600, QTimeZone::utc());
    item.title = QStringLiteral("Weekly sync %1").arg(count - i);
    item.durationSeconds = 1800 + i % 600;
    item.status = MeetItemStatus::ready;
    if (i % 17 == 5) {
      item.status = MeetItemStatus::failed;
      item.failureReason = QStringLiteral("meet_upload_failed");
    } else if (i % 23 == 7) {
      item.status = MeetItemStatus::cancelled;
      item.stopReason = QStringLiteral("meet_call_ended");
    }
    items << item;
  }
  return items;
}

void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

std::unique_ptr<MeetingsTabView> shownTab(const QList<MeetItem>& items) {
  MeetingsTabView::Fixture fixture;
  fixture.rows = items;
  auto view = std::make_unique<MeetingsTabView>(fixture);
  view->resize(960, 640);
  view->show();
  settle();
  return view;
}

// From nothing to the list on screen with its rows laid out.
void BM_ShowTwoThousandMeetings(benchmark::State& state) {
  const QList<MeetItem> items = loadedMeetings(int(state.range(0)));
  qsizetype widgets = 0;
  for (auto _ : state) {
    auto view = shownTab(items);
    state.PauseTiming();
    widgets = view->findChildren<MeetItemRow*>().size();
    view.reset();
    settle();
    state.ResumeTiming();
  }
  state.counters["row_widgets"] = double(widgets);
  state.counters["items"] = double(items.size());
}
BENCHMARK(BM_ShowTwoThousandMeetings)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step of a scroll through the whole list, down and back up, with the
// check for rows that came into view.
void BM_ScrollStepThroughTwoThousandMeetings(benchmark::State& state) {
  const auto view = shownTab(loadedMeetings(int(state.range(0))));
  QScrollBar* bar = view->scrollArea()->verticalScrollBar();
  const int step = 240;
  int direction = 1;
  for (auto _ : state) {
    int next = bar->value() + direction * step;
    if (next > bar->maximum() || next < 0) {
      direction = -direction;
      next = bar->value() + direction * step;
    }
    bar->setValue(next);
    settle();
  }
  state.counters["row_widgets"] = double(view->findChildren<MeetItemRow*>().size());
  state.counters["range_px"] = double(bar->maximum());
}
BENCHMARK(BM_ScrollStepThroughTwoThousandMeetings)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The store's first page after a start (a database opened anew, as the
// application's first read opens it) until its rows are there, and the
// longest the GUI thread went without turning its event loop meanwhile.
void BM_FirstReadAfterStart(benchmark::State& state) {
  const QString path = MeetingDatabase::defaultPath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile::remove(path);
  if (!QFile::link(MeetingCorpus::seededFile(), path)) return state.SkipWithError("no link to the corpus");
  std::vector<double> reads;
  double longestStall = 0;
  for (auto _ : state) {
    SharedInstances::install(std::make_unique<MeetingDatabase>());
    QEventLoop loop;
    QElapsedTimer read;
    QElapsedTimer beat;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longestStall = std::max(longestStall, double(beat.nsecsElapsed()) / 1e6);
      beat.restart();
    });
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    ticker.start();
    beat.start();
    read.start();
    MeetingStore& store = SharedInstances::install(std::make_unique<MeetingStore>());
    QObject::connect(&store, &MeetingStore::meetingRowsChanged, [&] { reads.push_back(double(read.nsecsElapsed()) / 1e6); });
    QObject::connect(&store, &MeetingStore::reloadFinished, &loop, &QEventLoop::quit);
    loop.exec();
    if (store.meetingRows().size() != MeetingStore::pageSize) state.SkipWithError("short page");
  }
  std::sort(reads.begin(), reads.end());
  if (!reads.empty()) {
    state.counters["median_ms"] = reads[reads.size() / 2];
    state.counters["worst_ms"] = reads.back();
  }
  state.counters["goal_ms"] = 20;
  state.counters["gui_stall_ms"] = longestStall;
  state.counters["gui_stall_goal_ms"] = 50;
}
BENCHMARK(BM_FirstReadAfterStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome<QApplication>(argc, argv); }
