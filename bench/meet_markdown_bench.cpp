// What the summary views and the PDF export do with a meeting summary of
// about 20 KB: read its blocks (a text seen for the first time, and one the
// cache already holds) and style them into a text document. And the inline
// reading of 1 MB texts shaped to make a careless parser quadratic: a
// service's summary or a chat answer may be that long and arrives on the
// GUI thread, so each should stay well under 50 ms. And the PDF the
// exporter makes of that summary: from the chosen file to the written one,
// as the user waits for it.

#include "bench/fresh_home_main.h"
#include "meetings/chat/meet_markdown_inline.h"
#include "ui/meetings/meet_markdown_styling.h"
#include "ui/meetings/meet_summary_pdf_exporter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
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

// One block of `kSize` characters at most (no line breaks) in the given shape.
QString hostile(int shape, qsizetype kSize) {
  QString text;
  text.reserve(kSize + 64);
  const auto repeat = [&](const QString& unit, qsizetype size) {
    while (text.size() + unit.size() <= size) text += unit;
  };
  switch (shape) {
    case 0:  // every "]" could start a link address that never closes
      repeat(QStringLiteral("[]("), kSize);
      break;
    case 1:  // emphasis nested as deep as the text allows
      repeat(QStringLiteral("*a "), kSize / 2);
      repeat(QStringLiteral(" a*"), kSize);
      break;
    case 2:  // an entity that never ends, at every character
      repeat(QStringLiteral("&"), kSize);
      break;
    case 3:  // backtick runs of ever new lengths, none closed
      for (qsizetype k = 1; text.size() + k + 1 <= kSize; ++k) text += QString(k, u'`') + u'a';
      break;
    case 4:  // autolinks that never close
      repeat(QStringLiteral("<a"), kSize);
      break;
    case 5:  // deep brackets, each closed by a link that cancels the rest
      repeat(QStringLiteral("["), kSize / 2);
      repeat(QStringLiteral("[a](b)"), kSize);
      break;
    case 6:  // bracketed titles that never close
      repeat(QStringLiteral("[](x ("), kSize);
      break;
    default:  // a closer of one kind behind many openers of the other
      repeat(QStringLiteral("_a "), kSize / 2);
      repeat(QStringLiteral("a* "), kSize);
      break;
  }
  return text;
}

// The second argument is the size in KiB: a quarter megabyte beside the
// megabyte shows the time grows with the text, not its square.
void BM_InlineHostile(benchmark::State& state) {
  const QString text = hostile(static_cast<int>(state.range(0)), state.range(1) * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(MeetMarkdownInline::parse(text));
  static const char* const names[] = {"link openers", "nested emphasis", "ampersands", "backtick runs",
                                      "autolink openers", "brackets", "bracketed titles", "mixed emphasis"};
  state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_InlineHostile)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {256, 1024}})
    ->Unit(benchmark::kMillisecond);

// A 20 KB summary's blocks read inline, as each view does.
void BM_InlineSummary(benchmark::State& state) {
  const QList<MeetMarkdownStyler::Block> blocks = MeetMarkdownStyler::blocks(summary(0));
  for (auto _ : state) {
    for (const MeetMarkdownStyler::Block& block : blocks) {
      benchmark::DoNotOptimize(MeetMarkdownInline::parse(block.text));
      for (const QString& cell : block.cells) benchmark::DoNotOptimize(MeetMarkdownInline::parse(cell));
    }
  }
}
BENCHMARK(BM_InlineSummary)->Unit(benchmark::kMicrosecond);

// The exporter's road for the 20 KB summary once the file is chosen (the
// save dialog's acceptance leads there): the layout and the writing of the
// file on the exporter's worker. The time is from the choice to the
// exporter's report that the file is written.
void BM_ExportSummaryPDF(benchmark::State& state) {
  QTemporaryDir dir;
  QWidget window;
  window.resize(600, 400);
  window.show();
  MeetItem item;
  item.id = QUuid::createUuid();
  item.title = QStringLiteral("Quarterly planning");
  item.createdAt = QDateTime::currentDateTimeUtc();
  item.summary = summary(0);
  qint64 bytes = 0;
  int exports = 0;
  for (auto _ : state) {
    const QString path = dir.filePath(QStringLiteral("summary-%1.pdf").arg(++exports));
    QElapsedTimer timer;
    bool ok = false;
    bool ended = false;
    QEventLoop loop;
    timer.start();
    MeetSummaryPDFExporter::exportSummaryTo(item, path, &window,
                                            {{},
                                             [&](bool written) {
                                               ok = written;
                                               ended = true;
                                               loop.quit();
                                             }});
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (!ended) loop.exec();
    const qint64 elapsed = timer.nsecsElapsed();
    if (!ok) {
      state.SkipWithError("the PDF was not written");
      return;
    }
    state.SetIterationTime(static_cast<double>(elapsed) / 1e9);
    bytes = QFileInfo(path).size();
  }
  state.counters["pdf_KiB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_ExportSummaryPDF)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome<QApplication>(argc, argv); }
