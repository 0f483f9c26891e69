// The meetings database at 10,000 finished meetings with transcripts and
// summaries: a page of the meetings list (newest and deep by its cursor), a
// search page as the query service asks for it (a rare word, a common word,
// a word in every seventh meeting, a speaker's name, a text too short for the
// search index) with its count, one item read, and one meeting deleted.

#include "bench/fresh_home_main.h"
#include "bench/meeting_fixtures.h"
#include "meetings/store/meeting_database.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr int storedMeetings = 10'000;
constexpr int transcriptWords = 900;  // about six minutes of speech
const qint64 firstSecond = 1'700'000'000;
const QList<MeetJobKind> bothKinds = {MeetJobKind::meeting, MeetJobKind::transcriber};

using MeetingFixtures::finished;
using MeetingFixtures::vocabulary;

QString transcriptFor(int index, QRandomGenerator& random) {
  QStringList words;
  words.reserve(transcriptWords);
  for (int i = 0; i < transcriptWords; ++i) words.append(vocabulary()[int(random.bounded(vocabulary().size()))]);
  // One meeting in 500 talks about the rare topic.
  if (index % 500 == 0) words[transcriptWords / 2] = QStringLiteral("kubernetes");
  // Too many for an index-free scan to stop early, too few to fill a page
  // from the newest meetings.
  if (index % 7 == 0) words[transcriptWords / 3] = QStringLiteral("terraform");
  return words.join(QLatin1Char(' '));
}

MeetItem meetingAt(int index, QRandomGenerator& random) {
  MeetItem item = MeetingFixtures::weeklySync(index, firstSecond);
  item.audioPath = QStringLiteral("/tmp/meet/%1/mixed.m4a").arg(index);
  item.transcript = transcriptFor(index, random);
  item.promptID = QStringLiteral("builtin.general");
  item.promptName = QStringLiteral("General");
  item.promptText = QStringLiteral("Summarise the meeting.");
  return item;
}

struct Filled {
  QList<MeetItem> newest;  // the first page, for cursors and reads
};

// The stored meetings, filled once per program.
const Filled& filledDatabase() {
  static const Filled filled = [] {
    MeetingDatabase& db = MeetingDatabase::shared();
    QRandomGenerator random(25);
    QFuture<MeetingDatabaseResult<void>> last;
    for (int i = 0; i < storedMeetings; ++i) {
      const MeetItem meeting = meetingAt(i, random);
      last = db.upsert(meeting);
      if (i % 100 == 0) db.setSpeakerName(meeting.id, QStringLiteral("speaker_0"), QStringLiteral("Ann Rivera %1").arg(i));
    }
    if (!finished(last)) std::abort();
    auto newest = finished(db.fetchPage(MeetJobKind::meeting, 50));
    if (!newest || newest->size() != 50) std::abort();
    return Filled{*newest};
  }();
  return filled;
}

void BM_FetchNewestPage(benchmark::State& state) {
  MeetingDatabase& db = MeetingDatabase::shared();
  filledDatabase();
  for (auto _ : state) {
    const auto page = finished(db.fetchPage(MeetJobKind::meeting, 50));
    if (!page || page->size() != 50) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_FetchNewestPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchPageDeepInTheList(benchmark::State& state) {
  MeetingDatabase& db = MeetingDatabase::shared();
  filledDatabase();
  // Halfway down the list.
  const QDateTime middle = QDateTime::fromSecsSinceEpoch(firstSecond + storedMeetings / 2 * 600, QTimeZone::utc());
  const MeetPageCursor cursor{middle, QUuid()};
  for (auto _ : state) {
    const auto page = finished(db.fetchPage(MeetJobKind::meeting, 50, cursor));
    if (!page || page->size() != 50) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_FetchPageDeepInTheList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchItem(benchmark::State& state) {
  MeetingDatabase& db = MeetingDatabase::shared();
  const QUuid id = filledDatabase().newest[25].id;
  for (auto _ : state) {
    if (!finished(db.fetchItem(id)).value_or(std::nullopt)) state.SkipWithError("not found");
  }
}
BENCHMARK(BM_FetchItem)->Unit(benchmark::kMillisecond)->UseRealTime();

// A search page of 20 and its count, as the query service pages: the rare
// word has to scan every transcript; the common word stops after a page.
void searchPage(benchmark::State& state, const QString& text, int expectedMin) {
  MeetingDatabase& db = MeetingDatabase::shared();
  filledDatabase();
  for (auto _ : state) {
    const auto rows = finished(db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, text, 20));
    const auto count = finished(db.countReady(bothKinds, std::nullopt, std::nullopt, text));
    if (!rows || !count || *count < expectedMin) state.SkipWithError("search failed");
  }
}

void BM_SearchRareWord(benchmark::State& state) { searchPage(state, QStringLiteral("kubernetes"), 20); }
BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchCommonWord(benchmark::State& state) { searchPage(state, QStringLiteral("budget"), storedMeetings); }
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchWordInEverySeventhMeeting(benchmark::State& state) {
  searchPage(state, QStringLiteral("terraform"), storedMeetings / 7);
}
BENCHMARK(BM_SearchWordInEverySeventhMeeting)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchSpeakerName(benchmark::State& state) { searchPage(state, QStringLiteral("Ann Rivera 9900"), 1); }
BENCHMARK(BM_SearchSpeakerName)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two characters hold no trigram: every text is read, as before the index.
void BM_SearchTwoCharacters(benchmark::State& state) { searchPage(state, QStringLiteral("zq"), 0); }
BENCHMARK(BM_SearchTwoCharacters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadyPageWithoutText(benchmark::State& state) {
  MeetingDatabase& db = MeetingDatabase::shared();
  filledDatabase();
  for (auto _ : state) {
    const auto rows = finished(db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, std::nullopt, 20));
    if (!rows || rows->size() != 20) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_ReadyPageWithoutText)->Unit(benchmark::kMillisecond)->UseRealTime();

// One meeting deleted from the 10,000: the row, then the search index
// rewritten without its text and the WAL emptied. Last, as it leaves the
// index in one segment; the meeting is stored again between iterations.
void BM_DeleteMeeting(benchmark::State& state) {
  MeetingDatabase& db = MeetingDatabase::shared();
  filledDatabase();
  QRandomGenerator random(27);
  for (auto _ : state) {
    state.PauseTiming();
    const MeetItem meeting = meetingAt(storedMeetings + 1, random);
    if (!finished(db.upsert(meeting))) state.SkipWithError("not stored");
    state.ResumeTiming();
    if (!finished(db.deleteItem(meeting.id))) state.SkipWithError("not deleted");
  }
}
BENCHMARK(BM_DeleteMeeting)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
