// What the summary views and the PDF export do with a meeting summary of
// about 20 KB: read its blocks (a text seen for the first time, and one the
// cache already holds) and style them into a text document.

#include "bench/fresh_home_main.h"
#include "ui/meetings/meet_markdown_styling.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <benchmark/benchmark.h>

namespace {

QString summary(int version) {
  QString text = QStringLiteral("# Quarterly planning %1\n").arg(version);
  int section = 0;
  while (text.size() < 20 * 1024) {
    ++section;
    text += QStringLiteral("## Topic %1\n").arg(section);
    text += QStringLiteral("The group discussed **the rollout** of `service-%1` and agreed on *a staged plan* "
                           "with ~~two~~ three checkpoints; notes are in [the doc](https://docs.example.com/%1).\n")
                .arg(section);
    text += QStringLiteral("- Owner: **Ada** for the first stage\n  - backup: Ben\n1. Draft the checklist\n"
                           "2) Review it on Thursday\n| Item | Owner | Due |\n|---|---|---|\n"
                           "| Checklist | Ada | Friday |\n> Open: does support need a macro?\n---\n");
  }
  return text;
}

void styleInto(const QString& markdown) {
  QTextDocument document;
  QTextCursor cursor(&document);
  MeetMarkdownStyler::insertAttributed(cursor, markdown, MeetMarkdownStyler::Look::print());
  benchmark::DoNotOptimize(document.characterCount());
}

// Every iteration a text never seen: parsing and styling.
void BM_StyleSummaryFirst(benchmark::State& state) {
  int version = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString text = summary(++version);
    state.ResumeTiming();
    styleInto(text);
  }
  state.SetLabel(std::to_string(summary(0).size() / 1024) + " K characters");
}
BENCHMARK(BM_StyleSummaryFirst)->Unit(benchmark::kMillisecond);

// The same text again: its blocks come from the cache, only the styling runs.
void BM_StyleSummaryCached(benchmark::State& state) {
  const QString text = summary(0);
  MeetMarkdownStyler::blocks(text);
  for (auto _ : state) styleInto(text);
}
BENCHMARK(BM_StyleSummaryCached)->Unit(benchmark::kMillisecond);

void BM_SummaryBlocksCached(benchmark::State& state) {
  const QString text = summary(0);
  MeetMarkdownStyler::blocks(text);
  for (auto _ : state) benchmark::DoNotOptimize(MeetMarkdownStyler::blocks(text));
}
BENCHMARK(BM_SummaryBlocksCached)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome<QGuiApplication>(argc, argv); }
