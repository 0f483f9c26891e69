// A summary or a chat answer reaching the screen through the markdown view,
// in the shapes a service may send: one long block of many formatted runs,
// texts of very many small blocks (one-letter lines and list items), nested
// lists and table rows, lines without a space, and a long line followed by
// one of Qt's frame markers. The goal is that the window never stalls: a
// 1 ms timer on the window's thread records the longest gap between its
// ticks while the event loop runs, from the change to the view showing all
// of it painted in a scroll area as on the page. "worst_gap_ms" is the
// longest gap of all iterations, "median_gap_ms" the median of each
// iteration's longest; the goal ("goal_ms") is 50 ms for the worst. The
// iteration time is from the new text to the view showing all of it.
// Also a live summary that grows while the service writes it, and a change
// of width and of appearance with a long summary shown.
// Emoji as language models write them (one on every line of a summary,
// flags, zero-width-joined sequences, emoji without spaces): Qt decodes the
// colour emoji font's pictures again at every layout and drawing, 0.3-1 ms
// each, so without the view's emoji objects a 3 KiB summary held the window
// about 100 ms and 8 KiB over a second; the goal is the same 50 ms for
// showing, scrolling, a width and an appearance change.

#include "bench/fresh_home_main.h"
#include "ui/kit/theme.h"
#include "ui/meetings/meet_markdown_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double kGoalMs = 50;
constexpr qint64 kGiveUpMs = 60000;
// Ticks after the text is shown: the deferred layout and paint events run.
constexpr int kTicksAfter = 30;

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

// Runs `change` from the event loop, then the loop until the view shows its
// text painted; the longest gap between two ticks of a 1 ms timer meanwhile,
// in ms, or a negative number when the text was not shown within a minute.
double longestGap(Shown& shown, const std::function<void()>& change) {
  QEventLoop loop;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  qint64 longest = 0;
  int after = -1;
  bool changed = false;
  bool shownWhole = true;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
    if (!changed) return;
    if (after < 0 && !shown.view->isBuilding()) {
      shown.area.repaint();
      after = 0;
    } else if (after >= 0 && ++after >= kTicksAfter) {
      loop.quit();
    } else if (clock.elapsed() > kGiveUpMs) {
      shownWhole = false;
      loop.quit();
    }
  });
  QTimer::singleShot(0, &loop, [&] {
    change();
    changed = true;
  });
  last = clock.nsecsElapsed();
  tick.start();
  loop.exec();
  return shownWhole ? static_cast<double>(longest) / 1e6 : -1;
}

// Each iteration's longest gap; reported as the worst and the median.
class Gaps {
 public:
  // False (the run skipped with an error) when the text was not shown.
  bool measure(benchmark::State& state, Shown& shown, const std::function<void()>& change) {
    const double gap = longestGap(shown, change);
    if (gap < 0) {
      state.SkipWithError("the text was not shown within a minute");
      return false;
    }
    gaps_.push_back(gap);
    return true;
  }
  void report(benchmark::State& state) {
    if (gaps_.empty()) return;
    std::vector<double> sorted = gaps_;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    const double median = sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    state.counters["worst_gap_ms"] = sorted.back();
    state.counters["median_gap_ms"] = median;
    state.counters["goal_ms"] = kGoalMs;
  }

 private:
  std::vector<double> gaps_;
};

QString repeatedTo(const QString& unit, qsizetype size, int version) {
  QString text = QStringLiteral("v%1 ").arg(version);
  text.reserve(size + unit.size());
  while (text.size() + unit.size() <= size) text += unit;
  return text;
}

// Paragraphs of 4,000 characters without a space, each on its own line.
QString unspaced(const QString& unit, qsizetype size, int version) {
  QString text = QStringLiteral("v%1\n").arg(version);
  const QString paragraph = QString(unit).repeated(4000 / unit.size());
  while (text.size() + paragraph.size() < size) text += paragraph + u'\n';
  return text;
}

// `count` flags without a space between them, of twenty countries.
QString flags(int count, int version) {
  static const char* const kCountries[] = {"DE", "FR", "GB", "US", "JP", "IT", "ES", "NL", "SE", "NO",
                                           "PL", "BR", "CA", "IN", "CN", "KR", "MX", "AU", "CH", "AT"};
  QString text = QStringLiteral("v%1 ").arg(version);
  for (int i = 0; i < count; ++i) {
    const char* country = kCountries[i % 20];
    text += QChar::fromUcs4(0x1F1E6 + (country[0] - 'A'));
    text += QChar::fromUcs4(0x1F1E6 + (country[1] - 'A'));
  }
  return text;
}

enum Shape {
  kEmphasis,
  kCode,
  kNestedLists,
  kTableRows,
  kLetterItems,
  kLetterLines,
  kMarkedLine,
  kEmptyLinks,
  kBrackets,
  kEmptyImages,
  kEmojiLines,
  kFlags,
  kJoinedEmoji,
  kUnspacedEmoji,
};

const char* const kShapeNames[] = {"*a* b",          "`a` b", "nested lists",  "table rows",   "one-letter items",
                                   "one-letter lines", "a line without spaces and U+FDD0", "[]( paragraphs",
                                   "[[[ paragraphs",   "![]( paragraphs", "an emoji on every line",
                                   "2,000 flags",      "ZWJ sequences",   "emoji without spaces"};

// `size` is in characters; the one-letter shapes are 8,000 blocks at 0.
QString shape(int kind, qsizetype size, int version) {
  switch (kind) {
    case kEmphasis:
      return repeatedTo(QStringLiteral("*a* b "), size, version);
    case kCode:
      return repeatedTo(QStringLiteral("`a` b "), size, version);
    case kNestedLists:
      return repeatedTo(QStringLiteral("- item **one**\n  - under it\n    - deeper `code`\n1. numbered\n"), size,
                        version);
    case kTableRows:
      return repeatedTo(QStringLiteral("| Item | **Owner** | Due |\n"), size, version);
    case kLetterItems:
      return repeatedTo(QStringLiteral("- a\n"), size ? size : 8000 * 4, version);
    case kLetterLines:
      return repeatedTo(QStringLiteral("a\n"), size ? size : 8000 * 2, version);
    case kMarkedLine:
      return QStringLiteral("v%1\n").arg(version) + QStringLiteral("abcdefgh").repeated(size / 8) +
             QStringLiteral("\uFDD0end");
    case kEmptyLinks:
      return unspaced(QStringLiteral("[]("), size, version);
    case kBrackets:
      return unspaced(QStringLiteral("[[["), size, version);
    case kEmojiLines:
      return repeatedTo(QStringLiteral("- \u2705 **Ada** takes the report to the board by Friday \U0001F680\n"), size,
                        version);
    case kFlags:
      return flags(2000, version);
    case kJoinedEmoji:
      return repeatedTo(QStringLiteral("\U0001F469\u200D\U0001F4BB \U0001F468\U0001F3FD\u200D\U0001F680 "), size,
                        version);
    case kUnspacedEmoji:
      return unspaced(QStringLiteral("\U0001F600\U0001F389\U0001F680\u2705"), size, version);
    default:
      return unspaced(QStringLiteral("![]("), size, version);
  }
}

std::string label(int kind, qsizetype kib) {
  return std::string(kShapeNames[kind]) + (kib ? ", " + std::to_string(kib) + " KiB" : std::string());
}

// A new text of the shape and size (KiB; 0: the shape's own), every
// iteration one never seen.
void BM_ViewShowsText(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const qsizetype size = state.range(1) * 1024;
  Shown shown;
  Gaps gaps;
  int version = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString text = shape(kind, size, ++version);
    state.ResumeTiming();
    if (!gaps.measure(state, shown, [&] { shown.view->setMarkdown(text); })) return;
  }
  gaps.report(state);
  state.SetLabel(label(kind, state.range(1)));
}
BENCHMARK(BM_ViewShowsText)
    ->Args({kEmphasis, 12})
    ->Args({kEmphasis, 24})
    ->Args({kCode, 24})
    ->Args({kCode, 240})
    ->Args({kNestedLists, 24})
    ->Args({kNestedLists, 240})
    ->Args({kTableRows, 240})
    ->Args({kLetterItems, 0})
    ->Args({kLetterLines, 0})
    ->Args({kLetterLines, 240})
    ->Args({kMarkedLine, 64})
    ->Args({kMarkedLine, 128})
    ->Args({kEmptyLinks, 4})
    ->Args({kBrackets, 4})
    ->Args({kEmptyImages, 4})
    ->Args({kBrackets, 24})
    ->Args({kEmojiLines, 3})
    ->Args({kEmojiLines, 8})
    ->Args({kFlags, 0})
    ->Args({kJoinedEmoji, 64})
    ->Args({kUnspacedEmoji, 32})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A summary being written: each update adds a line to a text of the shape
// (KiB; 0: the shape's own), as `summary_so_far` arrives; the text before
// stays and only the new line is styled, in place.
void BM_LiveSummaryGrows(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Shown shown;
  Gaps gaps;
  QString text = kind == kNestedLists ? shape(kNestedLists, 10 * 1024, 0) + shape(kEmphasis, 10 * 1024, 0)
                                      : shape(kind, state.range(1) * 1024, 0);
  if (!gaps.measure(state, shown, [&] { shown.view->setMarkdown(text); })) return;
  Gaps updates;
  for (auto _ : state) {
    text += QStringLiteral("\nThe group agreed on **a staged plan** with `three` checkpoints.");
    if (!updates.measure(state, shown, [&] { shown.view->setMarkdown(text); })) return;
  }
  updates.report(state);
  state.SetLabel(kind == kNestedLists ? std::string("lists and *a* b, 20 KiB") : label(kind, state.range(1)));
}
BENCHMARK(BM_LiveSummaryGrows)
    ->Args({kNestedLists, 20})
    ->Args({kLetterItems, 0})
    ->Args({kLetterLines, 0})
    ->Args({kEmptyLinks, 4})
    ->Args({kBrackets, 4})
    ->Args({kMarkedLine, 64})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The window is made narrower or wider with a text of the shape shown.
void BM_WidthChange(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Shown shown;
  Gaps gaps;
  if (!gaps.measure(state, shown, [&] { shown.view->setMarkdown(shape(kind, state.range(1) * 1024, 0)); })) return;
  Gaps changes;
  bool narrow = false;
  for (auto _ : state) {
    narrow = !narrow;
    if (!changes.measure(state, shown, [&] { shown.area.resize(narrow ? 560 : 760, 900); })) return;
  }
  changes.report(state);
  state.SetLabel(label(kind, state.range(1)));
}
BENCHMARK(BM_WidthChange)
    ->Args({kNestedLists, 240})
    ->Args({kLetterItems, 0})
    ->Args({kBrackets, 4})
    ->Args({kEmptyImages, 4})
    ->Args({kEmojiLines, 8})
    ->Args({kFlags, 0})
    ->Args({kJoinedEmoji, 64})
    ->Args({kUnspacedEmoji, 32})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// The page is scrolled down a screen at a time with a text of the shape
// shown.
void BM_Scroll(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Shown shown;
  Gaps gaps;
  if (!gaps.measure(state, shown, [&] { shown.view->setMarkdown(shape(kind, state.range(1) * 1024, 0)); })) return;
  Gaps steps;
  QScrollBar* bar = shown.area.verticalScrollBar();
  for (auto _ : state) {
    const int to = bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep();
    if (!steps.measure(state, shown, [&] { bar->setValue(to); })) return;
  }
  steps.report(state);
  state.SetLabel(label(kind, state.range(1)));
}
BENCHMARK(BM_Scroll)
    ->Args({kEmojiLines, 8})
    ->Args({kFlags, 0})
    ->Args({kJoinedEmoji, 64})
    ->Args({kUnspacedEmoji, 32})
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

// The appearance turns from light to dark or back with a text of the shape shown.
void BM_AppearanceChange(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Shown shown;
  Gaps gaps;
  Theme::shared().setAppearanceOverride(Appearance::Light);
  if (!gaps.measure(state, shown, [&] { shown.view->setMarkdown(shape(kind, state.range(1) * 1024, 0)); })) return;
  Gaps turns;
  bool dark = false;
  for (auto _ : state) {
    dark = !dark;
    const auto turn = [&] { Theme::shared().setAppearanceOverride(dark ? Appearance::Dark : Appearance::Light); };
    if (!turns.measure(state, shown, turn)) return;
  }
  turns.report(state);
  state.SetLabel(label(kind, state.range(1)));
  Theme::shared().setAppearanceOverride(std::nullopt);
}
BENCHMARK(BM_AppearanceChange)
    ->Args({kEmphasis, 24})
    ->Args({kLetterItems, 0})
    ->Args({kNestedLists, 24})
    ->Args({kEmptyLinks, 4})
    ->Args({kBrackets, 4})
    ->Args({kEmptyImages, 4})
    ->Args({kEmojiLines, 3})
    ->Args({kEmojiLines, 8})
    ->Args({kFlags, 0})
    ->Args({kJoinedEmoji, 64})
    ->Args({kUnspacedEmoji, 32})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome<QApplication>(argc, argv); }
