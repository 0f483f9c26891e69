// Opening a 5,000-utterance meeting on its Transcript pane: the time until
// the first rows are on screen, how many rows that built, and the memory the
// open pane holds.

#include "bench/fresh_home_main.h"
#include "meetings/store/meet_transcript_document.h"
#include "ui/meetings/detail/meet_item_page_model.h"
#include "ui/meetings/detail/meet_transcript_column.h"
#include "ui/meetings/detail/meet_transcript_pane.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int kUtterances = 5000;

MeetTranscriptDocument longMeeting() {
  MeetTranscript transcript;
  transcript.utterances.reserve(kUtterances);
  for (int i = 0; i < kUtterances; ++i) {
    MeetUtterance utterance;
    utterance.id = i + 1;
    utterance.speaker = QStringLiteral("SPEAKER_%1").arg(i % 4, 2, 10, QLatin1Char('0'));
    utterance.text = QStringLiteral("Utterance %1: we went over the rollout plan, the open questions and who "
                                    "follows up on each of them before Friday.")
                         .arg(i);
    utterance.start = i * 7.5;
    utterance.end = utterance.start + 7;
    transcript.utterances.append(utterance);
  }
  return MeetTranscriptDocument(std::move(transcript), true);
}

// Resident memory of the process now, in kB.
long residentKilobytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return 0;
}

struct OpenPane {
  std::unique_ptr<QWidget> window;
  MeetItemPageModel* page = nullptr;
  MeetTranscriptPane* pane = nullptr;
};

OpenPane openOnTranscript(const MeetTranscriptDocument& document) {
  OpenPane open;
  open.window = std::make_unique<QWidget>();
  open.window->resize(760, 640);
  MeetItem item;
  item.id = QUuid::createUuid();
  item.status = MeetItemStatus::ready;
  open.page = new MeetItemPageModel(item, [] {}, open.window.get());
  open.page->setTranscriptDocumentForTesting(document);
  auto* column = new QVBoxLayout(open.window.get());
  open.pane = new MeetTranscriptPane(*open.page, open.window.get());
  column->addWidget(open.pane);
  open.window->show();
  QApplication::processEvents();
  return open;
}

void BM_OpenLongMeetingOnTranscript(benchmark::State& state) {
  const MeetTranscriptDocument document = longMeeting();
  qint64 rows = 0;
  long grown = 0;
  for (auto _ : state) {
    const long before = residentKilobytes();
    const qint64 rowsBefore = MeetTranscriptDiagnostics::rowsBuilt();
    OpenPane open = openOnTranscript(document);
    state.PauseTiming();
    rows = MeetTranscriptDiagnostics::rowsBuilt() - rowsBefore;
    grown = std::max(grown, residentKilobytes() - before);
    if (!open.pane->column() || open.pane->column()->builtRows().empty()) state.SkipWithError("no rows on screen");
    open.window.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["rows_built"] = double(rows);
  state.counters["lines"] = kUtterances;
  state.counters["rss_growth_kB"] = double(grown);
  state.counters["rss_kB"] = double(residentKilobytes());
}
BENCHMARK(BM_OpenLongMeetingOnTranscript)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome<QApplication>(argc, argv); }
