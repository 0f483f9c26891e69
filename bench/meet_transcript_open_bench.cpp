// Opening a 5,000-utterance meeting as a user does: its page (header and
// summary), then its Transcript pane, read from the saved JSON, until the
// first rows are on screen; how many rows that built, and the memory the
// open page holds. Then the same meeting with a three-hour recording, for a
// user who may play it: the player reads the whole file for its length,
// and the window must stay responsive meanwhile.

#include "account/user_session_manager.h"
#include "bench/fresh_home_main.h"
#include "meetings/record/aac_file_encoder.h"
#include "meetings/store/meet_transcript_document.h"
#include "ui/meetings/detail/meet_item_detail_view.h"
#include "ui/meetings/detail/meet_item_page_model.h"
#include "ui/meetings/detail/meet_transcript_column.h"
#include "ui/meetings/detail/meet_transcript_pane.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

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
  MeetItemDetailView* view = nullptr;
  MeetItemPageModel* page = nullptr;
  MeetTranscriptPane* pane = nullptr;
  double pageMs = 0;        // the meeting's page on screen, on its summary
  double transcriptMs = 0;  // then the Transcript pane's first rows
};

// As a user opens a meeting: its page comes up on the summary, with the
// saved transcript (JSON) in the item as the store reads it, and the user
// picks the Transcript pane; done once its first rows are on screen.
OpenPane openOnTranscript(const QString& transcriptJSON, std::optional<QString> audioPath = std::nullopt) {
  OpenPane open;
  QElapsedTimer timer;
  timer.start();
  open.window = std::make_unique<QWidget>();
  open.window->resize(960, 640);
  MeetItem item;
  item.id = QUuid::createUuid();
  item.createdAt = QDateTime::currentDateTimeUtc();
  item.title = QStringLiteral("Quarterly planning");
  item.status = MeetItemStatus::ready;
  item.audioPath = std::move(audioPath);
  item.transcriptJSON = transcriptJSON;
  item.summary = QStringLiteral("## Decisions\n- Ship the staged rollout\n- Review on Friday\n");
  auto* column = new QVBoxLayout(open.window.get());
  open.view = new MeetItemDetailView(item, [] {}, open.window.get());
  column->addWidget(open.view);
  open.window->show();
  QApplication::processEvents();
  open.pageMs = double(timer.nsecsElapsed()) / 1e6;
  open.page = &open.view->model();
  timer.restart();
  open.page->selectPane(MeetItemPageModel::Pane::transcript);
  const auto rowsOnScreen = [&] {
    open.pane = open.view->transcriptPane();
    return open.pane && open.pane->column() && !open.pane->column()->builtRows().empty();
  };
  QElapsedTimer limit;
  limit.start();
  while (!rowsOnScreen() && limit.elapsed() < 30000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  open.transcriptMs = double(timer.nsecsElapsed()) / 1e6;
  return open;
}

QString longMeetingJSON() {
  const std::optional<QByteArray> json = longMeeting().transcript().encode();
  return json ? QString::fromUtf8(*json) : QString();
}

void BM_OpenLongMeetingOnTranscript(benchmark::State& state) {
  const QString document = longMeetingJSON();
  qint64 rows = 0;
  long grown = 0;
  double pageMs = 0;
  double transcriptMs = 0;
  for (auto _ : state) {
    const long before = residentKilobytes();
    const qint64 rowsBefore = MeetTranscriptDiagnostics::rowsBuilt();
    OpenPane open = openOnTranscript(document);
    state.PauseTiming();
    pageMs = std::max(pageMs, open.pageMs);
    transcriptMs = std::max(transcriptMs, open.transcriptMs);
    rows = MeetTranscriptDiagnostics::rowsBuilt() - rowsBefore;
    grown = std::max(grown, residentKilobytes() - before);
    if (!open.pane->column() || open.pane->column()->builtRows().empty()) state.SkipWithError("no rows on screen");
    open.window.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["page_ms"] = pageMs;
  state.counters["transcript_ms"] = transcriptMs;
  state.counters["rows_built"] = double(rows);
  state.counters["lines"] = kUtterances;
  state.counters["rss_growth_kB"] = double(grown);
  state.counters["rss_kB"] = double(residentKilobytes());
}
BENCHMARK(BM_OpenLongMeetingOnTranscript)->Unit(benchmark::kMillisecond);

// Three hours as the recorder writes them (half-second fragments), kept in
// the temporary folder across runs: encoding them takes a while.
QString threeHourRecording() {
  const QString path = QDir::temp().filePath(QStringLiteral("zoved-bench-3h-v1.m4a"));
  if (QFile::exists(path)) return path;
  const QString partial = path + QStringLiteral(".part");
  QFile::remove(partial);
  auto encoder = AacFileEncoder::open({.path = partial, .bitrateKbps = 32, .fragmentSeconds = 0.5});
  if (!encoder) return {};
  std::vector<float> minute(size_t(60 * AacFileEncoder::sampleRate));
  for (size_t i = 0; i < minute.size(); ++i) minute[i] = float((i / 40) % 2 ? 0.2 : -0.2);
  for (int m = 0; m < 180; ++m) (*encoder)->write(minute);
  if (!(*encoder)->finish() || !QFile::rename(partial, path)) return {};
  return path;
}

void BM_OpenMeetingWithThreeHourRecording(benchmark::State& state) {
  const QString recording = threeHourRecording();
  if (recording.isEmpty()) {
    state.SkipWithError("could not write the recording");
    return;
  }
  // Playback is offered to admins; the page then loads the player.
  UserSessionManager::shared().updateUserRole(UserRole::admin);
  const QString document = longMeetingJSON();
  double longestBlock = 0;
  double playerReady = 0;
  for (auto _ : state) {
    OpenPane open = openOnTranscript(document, recording);
    state.PauseTiming();
    if (!open.pane->column() || open.pane->column()->builtRows().empty()) state.SkipWithError("no rows on screen");
    // The event loop's longest gap until the player is there.
    QElapsedTimer since;
    since.start();
    QElapsedTimer beat;
    beat.start();
    QTimer heart;
    heart.setInterval(1);
    QObject::connect(&heart, &QTimer::timeout, [&] {
      longestBlock = std::max(longestBlock, double(beat.nsecsElapsed()) / 1e6);
      beat.restart();
    });
    heart.start();
    while (!open.page->player() && since.elapsed() < 30000) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    heart.stop();
    longestBlock = std::max(longestBlock, double(beat.nsecsElapsed()) / 1e6);
    playerReady = std::max(playerReady, double(since.nsecsElapsed()) / 1e6);
    if (!open.page->player()) state.SkipWithError("no player");
    open.window.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  UserSessionManager::shared().updateUserRole(UserRole::user);
  state.counters["longest_block_ms"] = longestBlock;
  state.counters["player_ready_ms"] = playerReady;
}
BENCHMARK(BM_OpenMeetingWithThreeHourRecording)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome<QApplication>(argc, argv); }
