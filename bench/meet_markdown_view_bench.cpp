// A summary or a chat answer reaching the screen through the markdown view,
// in the shapes a service may send: one long block of many formatted runs,
// and long texts of nested lists or table rows. The goal is that the window
// never stalls: the longest stretch the GUI thread spends without returning
// to its event loop ("stall_ms") stays under 50 ms ("goal_ms"). The iteration time is from the new text to
// the view showing all of it, laid out in a scroll area as on the page.
// Also a live summary that grows while the service writes it, and a change
// of width and of appearance with a long summary shown.

#include "bench/fresh_home_main.h"
#include "ui/kit/theme.h"
#include "ui/meetings/meet_markdown_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

constexpr double kGoalMs = 50;

// The longest stretch the GUI thread spent in one go: each timed call
// stands for one pass of the event loop, which runs every pending event
// before it waits again.
class StallMeter {
 public:
  void start() { longest_ = 0; }
  template <class F>
  void time(F&& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    longest_ = std::max(longest_, timer.nsecsElapsed());
  }
  double longestMs() const { return static_cast<double>(longest_) / 1e6; }

 private:
  qint64 longest_ = 0;
};

// The view in a scroll area at the page's width, on screen.
struct Shown {
  Shown() {
    area.setWidgetResizable(true);
    view = new MeetMarkdownView();
    area.setWidget(view);
    area.resize(760, 900);
    area.show();
    QCoreApplication::processEvents();
  }
  QScrollArea area;
  MeetMarkdownView* view = nullptr;
};

// Runs the event loop until the view shows its text laid out and painted;
// false after a minute.
bool settle(Shown& shown, StallMeter& meter) {
  QElapsedTimer limit;
  limit.start();
  while (shown.view->isBuilding()) {
    meter.time([] { QCoreApplication::processEvents(); });
    if (limit.elapsed() > 60000) return false;
    QThread::msleep(1);
  }
  for (int pass = 0; pass < 3; ++pass) meter.time([] { QCoreApplication::processEvents(); });
  meter.time([&] { shown.area.repaint(); });
  return true;
}

QString repeatedTo(const QString& unit, qsizetype size, int version) {
  QString text = QStringLiteral("v%1 ").arg(version);
  text.reserve(size + unit.size());
  while (text.size() + unit.size() <= size) text += unit;
  return text;
}

QString shape(int kind, qsizetype size, int version) {
  switch (kind) {
    case 0:
      return repeatedTo(QStringLiteral("*a* b "), size, version);
    case 1:
      return repeatedTo(QStringLiteral("`a` b "), size, version);
    case 2:
      return repeatedTo(QStringLiteral("- item **one**\n  - under it\n    - deeper `code`\n1. numbered\n"), size,
                        version);
    default:
      return repeatedTo(QStringLiteral("| Item | **Owner** | Due |\n"), size, version);
  }
}

const char* const kShapeNames[] = {"*a* b", "`a` b", "nested lists", "table rows"};

void report(benchmark::State& state, double stall) {
  state.counters["stall_ms"] = benchmark::Counter(stall, benchmark::Counter::kAvgIterations);
  state.counters["goal_ms"] = kGoalMs;
}

// One timed change: `change` runs, then the view settles; its longest
// stretch away from the event loop is added to `stall`. False (the run
// skipped with an error) when the text was not shown within a minute.
template <typename Change>
bool timedChange(benchmark::State& state, Shown& shown, StallMeter& meter, double& stall, Change change) {
  meter.start();
  meter.time(change);
  if (!settle(shown, meter)) {
    state.SkipWithError("the text was not shown within a minute");
    return false;
  }
  stall += meter.longestMs();
  return true;
}

// A new text of the shape and size (KiB), every iteration one never seen.
void BM_ViewShowsText(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const qsizetype size = state.range(1) * 1024;
  Shown shown;
  StallMeter meter;
  int version = 0;
  double stall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString text = shape(kind, size, ++version);
    state.ResumeTiming();
    if (!timedChange(state, shown, meter, stall, [&] { shown.view->setMarkdown(text); })) return;
  }
  report(state, stall);
  state.SetLabel(std::string(kShapeNames[kind]) + ", " + std::to_string(state.range(1)) + " KiB");
}
BENCHMARK(BM_ViewShowsText)
    ->Args({0, 12})
    ->Args({0, 24})
    ->Args({1, 24})
    ->Args({1, 240})
    ->Args({2, 240})
    ->Args({3, 240})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// A summary being written: each update adds a sentence to a text of about
// 20 KiB, as `summary_so_far` arrives.
void BM_LiveSummaryGrows(benchmark::State& state) {
  Shown shown;
  StallMeter meter;
  QString text = shape(2, 10 * 1024, 0) + shape(0, 10 * 1024, 0);
  shown.view->setMarkdown(text);
  settle(shown, meter);
  double stall = 0;
  for (auto _ : state) {
    text += QStringLiteral("\nThe group agreed on **a staged plan** with `three` checkpoints.");
    if (!timedChange(state, shown, meter, stall, [&] { shown.view->setMarkdown(text); })) return;
  }
  report(state, stall);
}
BENCHMARK(BM_LiveSummaryGrows)->Iterations(20)->Unit(benchmark::kMillisecond);

// The window is made narrower or wider with 240 KiB of nested lists shown.
void BM_WidthChange(benchmark::State& state) {
  Shown shown;
  StallMeter meter;
  shown.view->setMarkdown(shape(2, 240 * 1024, 0));
  if (!settle(shown, meter)) {
    state.SkipWithError("the text was not shown within a minute");
    return;
  }
  bool narrow = false;
  double stall = 0;
  for (auto _ : state) {
    narrow = !narrow;
    if (!timedChange(state, shown, meter, stall, [&] { shown.area.resize(narrow ? 560 : 760, 900); })) return;
  }
  report(state, stall);
}
BENCHMARK(BM_WidthChange)->Iterations(2)->Unit(benchmark::kMillisecond);

// The appearance turns from light to dark or back with 24 KiB of `*a* b` shown.
void BM_AppearanceChange(benchmark::State& state) {
  Shown shown;
  StallMeter meter;
  Theme::shared().setAppearanceOverride(Appearance::Light);
  shown.view->setMarkdown(shape(0, 24 * 1024, 0));
  settle(shown, meter);
  bool dark = false;
  double stall = 0;
  for (auto _ : state) {
    dark = !dark;
    const auto turn = [&] { Theme::shared().setAppearanceOverride(dark ? Appearance::Dark : Appearance::Light); };
    if (!timedChange(state, shown, meter, stall, turn)) return;
  }
  report(state, stall);
  Theme::shared().setAppearanceOverride(std::nullopt);
}
BENCHMARK(BM_AppearanceChange)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome<QApplication>(argc, argv); }
