// A meeting's page opening on a summary a language model wrote: an emoji on
// every line (`- ✅ **Ada** will send the figures 🚀`) and tables whose cells
// break their lines with `&#10;`, 8 KiB (and 3 KiB beside it), through the
// page the Meetings tab shows for one meeting (MeetItemDetailView). Each
// iteration makes the page anew in a window, as a click on the list does,
// with a summary never shown before. The goal is that the window never
// stalls: a 1 ms timer on the window's thread records the longest gap
// between its runs from the page's making to its summary shown in full,
// laid out and painted ("gap_worst_ms", the worst iteration, beside
// "gap_median_ms"), under 50 ms ("goal_ms"). The iteration time is from the
// click to the summary shown in full.

#include "bench/fresh_home_main.h"
#include "bench/language_model_texts.h"
#include "ui/meetings/detail/meet_item_detail_view.h"
#include "ui/meetings/detail/meet_item_summary_pane.h"
#include "ui/meetings/meet_markdown_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr double kGoalMs = 50;
// Ticks after the summary is built: its deferred layout and paint events.
constexpr int kTicksAfter = 30;

MeetItem pageBenchItem(const QString& summary) {
  MeetItem item;
  item.id = QUuid::createUuid();
  item.kind = MeetJobKind::meeting;
  item.createdAt = QDateTime::currentDateTimeUtc();
  item.title = QStringLiteral("Quarterly planning");
  item.durationSeconds = 1800;
  item.status = MeetItemStatus::ready;
  item.summary = summary;
  return item;
}

// The page's summary view is there and holds all of the text, built.
bool pageBenchShown(MeetItemDetailView* page, const QString& summary) {
  if (!page || !page->summaryPane()) return false;
  const MeetMarkdownView* view = page->summaryPane()->summaryView();
  return view && view->markdown() == summary && !view->isBuilding() && !view->blocks().isEmpty();
}

void BM_PageOpensOnLongSummary(benchmark::State& state) {
  QWidget window;
  window.resize(960, 720);
  auto* column = new QVBoxLayout(&window);
  window.show();
  QApplication::processEvents();
  std::vector<double> gaps;
  std::vector<double> shownMs;
  int version = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString summary = LanguageModelTexts::summary(state.range(0) * 1024, ++version);
    state.ResumeTiming();
    MeetItemDetailView* page = nullptr;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 shownAt = -1;
    int after = -1;
    bool late = false;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
      if (!page) return;
      if (after < 0 && pageBenchShown(page, summary)) {
        shownAt = now;
        window.repaint();
        after = 0;
      } else if (after >= 0 && ++after >= kTicksAfter) {
        loop.quit();
      } else if (clock.elapsed() > 60000) {
        late = true;
        loop.quit();
      }
    });
    QTimer::singleShot(0, &loop, [&] {
      page = new MeetItemDetailView(pageBenchItem(summary), [] {}, &window);
      column->addWidget(page);
      page->show();
    });
    clock.start();
    tick.start();
    loop.exec();
    if (late) {
      state.SkipWithError("the summary was not shown within a minute");
      return;
    }
    state.SetIterationTime(double(shownAt) / 1e9);
    gaps.push_back(double(longest) / 1e6);
    shownMs.push_back(double(shownAt) / 1e6);
    state.PauseTiming();
    delete page;
    QApplication::processEvents();
    state.ResumeTiming();
  }
  std::sort(gaps.begin(), gaps.end());
  std::sort(shownMs.begin(), shownMs.end());
  if (!gaps.empty()) {
    state.counters["gap_worst_ms"] = gaps.back();
    state.counters["gap_median_ms"] = gaps[gaps.size() / 2];
    state.counters["shown_median_ms"] = shownMs[shownMs.size() / 2];
  }
  state.counters["goal_ms"] = kGoalMs;
  state.SetLabel(std::to_string(state.range(0)) + " KiB, an emoji on every line, &#10; in table cells");
}
BENCHMARK(BM_PageOpensOnLongSummary)
    ->Arg(8)
    ->Arg(3)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome<QApplication>(argc, argv); }
