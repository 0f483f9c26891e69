// The meetings database at 10,000 finished meetings of realistic English
// (bench/meeting_corpus.h): a page of the meetings list (newest, deep by its
// cursor, and the first after a start, which opens the file), one item read, every shape of search as the query service
// asks for it (a page of 20 and its count: a rare word, a common word, two
// characters common and matched by none, phrases of the commonest trigrams
// held by most meetings and by none, a speaker's name), and deleting one
// meeting with what a search waits for right after it and the searches,
// reads and writes during the erase pass that follows (two passes each, of
// about 10 s). Goal: 20 ms for any search, read and delete.

#include "bench/fresh_home_main.h"
#include "bench/meeting_corpus.h"
#include "mcpwire/meet_mcp_wire.h"
#include "meetings/store/meeting_store.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using MeetingCorpus::seededDatabase;
using MeetingCorpus::storedMeetings;
using MeetingFixtures::finished;

const QList<MeetJobKind> bothKinds = {MeetJobKind::meeting, MeetJobKind::transcriber};

void goal(benchmark::State& state) { state.counters["goal_ms"] = 20; }

// The median and the worst of the times taken, with the goal.
void reportTimes(benchmark::State& state, std::vector<double> milliseconds) {
  std::sort(milliseconds.begin(), milliseconds.end());
  if (!milliseconds.empty()) {
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["worst_ms"] = milliseconds.back();
  }
  goal(state);
}

// The first read after a start: a new instance on the file, whose first
// operation opens it, as the Meetings tab's first page does.
void BM_FirstPageAfterStart(benchmark::State& state) {
  seededDatabase();
  std::vector<double> milliseconds;
  for (auto _ : state) {
    auto db = std::make_unique<MeetingDatabase>(MeetingCorpus::seededFile());
    QElapsedTimer timer;
    timer.start();
    const auto page = finished(db->fetchPage(MeetJobKind::meeting, MeetingStore::pageSize));
    milliseconds.push_back(double(timer.nsecsElapsed()) / 1e6);
    if (!page || page->size() != MeetingStore::pageSize) state.SkipWithError("short page");
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  reportTimes(state, std::move(milliseconds));
}
BENCHMARK(BM_FirstPageAfterStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FetchNewestPage(benchmark::State& state) {
  MeetingDatabase& db = seededDatabase();
  for (auto _ : state) {
    const auto page = finished(db.fetchPage(MeetJobKind::meeting, 50));
    if (!page || page->size() != 50) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_FetchNewestPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchPageDeepInTheList(benchmark::State& state) {
  MeetingDatabase& db = seededDatabase();
  const MeetPageCursor cursor{MeetingCorpus::createdAt(storedMeetings / 2), QUuid()};
  for (auto _ : state) {
    const auto page = finished(db.fetchPage(MeetJobKind::meeting, 50, cursor));
    if (!page || page->size() != 50) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_FetchPageDeepInTheList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchItem(benchmark::State& state) {
  MeetingDatabase& db = seededDatabase();
  const auto newest = finished(db.fetchPage(MeetJobKind::meeting, 30));
  if (!newest || newest->size() < 30) return state.SkipWithError("short page");
  for (auto _ : state) {
    if (!finished(db.fetchItem(newest->at(25).id)).value_or(std::nullopt)) state.SkipWithError("not found");
  }
}
BENCHMARK(BM_FetchItem)->Unit(benchmark::kMillisecond)->UseRealTime();

// A search page of 20 and its count, as the query service asks for them
// (one call; the count stops past the cap), with the median and the worst.
void searchPage(benchmark::State& state, const QString& text, qint64 expectedMin) {
  MeetingDatabase& db = seededDatabase();
  qint64 counted = 0;
  qsizetype rows = 0;
  bool inPart = false;
  std::vector<double> milliseconds;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const auto found =
        finished(db.searchReady(bothKinds, std::nullopt, std::nullopt, text, 20, MeetMCPWire::searchCountCap));
    milliseconds.push_back(double(timer.nsecsElapsed()) / 1e6);
    if (!found || found->count.value_or(0) < expectedMin) state.SkipWithError("search failed");
    if (!found) continue;
    rows = found->rows.size();
    counted = found->count.value_or(0);
    inPart = found->searchedThrough.has_value();
  }
  state.counters["rows"] = double(rows);
  state.counters["count"] = double(counted);
  if (inPart) state.counters["searched_in_part"] = 1;
  reportTimes(state, std::move(milliseconds));
}

void BM_SearchRareWord(benchmark::State& state) { searchPage(state, MeetingCorpus::rareWord, storedMeetings / 500); }
BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchCommonWord(benchmark::State& state) { searchPage(state, MeetingCorpus::rankedWords()[20], 100); }
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchTwoCommonCharacters(benchmark::State& state) { searchPage(state, QStringLiteral("th"), 100); }
BENCHMARK(BM_SearchTwoCommonCharacters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchTwoCharactersNoneHas(benchmark::State& state) { searchPage(state, QStringLiteral("zq"), 0); }
BENCHMARK(BM_SearchTwoCharactersNoneHas)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every trigram of them is in nearly every meeting; the first phrase in
// most, the others in none.
void BM_SearchCommonTrigramPhrase(benchmark::State& state) { searchPage(state, QStringLiteral("the the the"), 0); }
BENCHMARK(BM_SearchCommonTrigramPhrase)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchAbsentCommonPhrase(benchmark::State& state) { searchPage(state, QStringLiteral("we agreed that we"), 0); }
BENCHMARK(BM_SearchAbsentCommonPhrase)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchAbsentRepeatedWord(benchmark::State& state) {
  searchPage(state, QStringLiteral("the the the the the the the the the"), 0);
}
BENCHMARK(BM_SearchAbsentRepeatedWord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchSpeakerName(benchmark::State& state) {
  searchPage(state, MeetingCorpus::speakerName(9'900), 1);
}
BENCHMARK(BM_SearchSpeakerName)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadyPageWithoutText(benchmark::State& state) {
  MeetingDatabase& db = seededDatabase();
  for (auto _ : state) {
    const auto rows = finished(db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, std::nullopt, 20));
    if (!rows || rows->size() != 20) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_ReadyPageWithoutText)->Unit(benchmark::kMillisecond)->UseRealTime();

// One meeting deleted from the 10,000 (stored again between iterations, a
// long one, as it holds the most text). DeleteMeeting is the delete itself;
// SearchRightAfterDelete is a rare-word search sent just after the delete,
// which waits for whatever the delete holds the database for.
MeetItem meetingToDelete(bool twoHours = true) {
  static MeetingCorpus::WordSource words(77);
  MeetItem meeting = MeetingCorpus::meetingAt(twoHours ? MeetingCorpus::longMeetingEvery / 2 : 1, words);
  meeting.id = QUuid::createUuid();
  return meeting;
}

// Between iterations the deleted text is left to be erased (erase_ms: the
// whole pass, which runs while nothing else waits). Arg: 1 deletes a
// two-hour meeting, 0 one of about six minutes.
void BM_DeleteMeeting(benchmark::State& state) {
  MeetingDatabase& db = seededDatabase();
  double erasing = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const MeetItem meeting = meetingToDelete(state.range(0) != 0);
    if (!finished(db.upsert(meeting))) state.SkipWithError("not stored");
    state.ResumeTiming();
    if (!finished(db.deleteItem(meeting.id))) state.SkipWithError("not deleted");
    state.PauseTiming();
    QElapsedTimer timer;
    timer.start();
    db.whenDeletedTextErased().waitForFinished();
    erasing += double(timer.elapsed());
    state.ResumeTiming();
  }
  state.counters["erase_ms"] = erasing / double(state.iterations());
  goal(state);
}
BENCHMARK(BM_DeleteMeeting)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_SearchRightAfterDelete(benchmark::State& state) {
  MeetingDatabase& db = seededDatabase();
  for (auto _ : state) {
    state.PauseTiming();
    const MeetItem meeting = meetingToDelete();
    if (!finished(db.upsert(meeting))) state.SkipWithError("not stored");
    auto deleted = db.deleteItem(meeting.id);
    state.ResumeTiming();
    const auto page = finished(db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, MeetingCorpus::rareWord, 20));
    if (!page) state.SkipWithError("search failed");
    state.PauseTiming();
    if (!finished(deleted)) state.SkipWithError("not deleted");
    db.whenDeletedTextErased().waitForFinished();
    state.ResumeTiming();
  }
  goal(state);
}
BENCHMARK(BM_SearchRightAfterDelete)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Searches, reads and writes while the deleted text of a two-hour meeting is
// being erased: in turn a rare-word search page with its count (as the query
// service asks for it), one item read and one write of an item's audio (as a
// recording meeting makes, touching no index), every 10 ms from the delete to
// the end of the pass, each timed from sending to its answer. median_ms and
// worst_ms: the searches and reads together, then each kind's own (a write
// waits for an erasing step's transaction); erase_ms: the whole pass.
void BM_SearchWhileErasing(benchmark::State& state) {
  MeetingDatabase& db = seededDatabase();
  const auto newest = finished(db.fetchPage(MeetJobKind::meeting, 30));
  if (!newest || newest->size() < 30) return state.SkipWithError("short page");
  const MeetItem written = newest->at(20);
  std::vector<double> searches, reads, writes;
  double erasing = 0;
  for (auto _ : state) {
    const MeetItem meeting = meetingToDelete();
    if (!finished(db.upsert(meeting)) || !finished(db.deleteItem(meeting.id))) state.SkipWithError("not deleted");
    QElapsedTimer pass;
    pass.start();
    QFuture<void> erased = db.whenDeletedTextErased();
    for (int round = 0; !erased.isFinished(); ++round) {
      QElapsedTimer timer;
      timer.start();
      if (round % 3 == 0) {
        const auto found = finished(db.searchReady(bothKinds, std::nullopt, std::nullopt, MeetingCorpus::rareWord, 20,
                                                   MeetMCPWire::searchCountCap));
        if (!found) state.SkipWithError("search failed");
      } else if (round % 3 == 1) {
        if (!finished(db.fetchItem(newest->at(25).id)).value_or(std::nullopt)) state.SkipWithError("not found");
      } else if (!finished(db.setAudio(written.id, written.audioPath.value_or(QString()),
                                       written.durationSeconds.value_or(0)))) {
        state.SkipWithError("not written");
      }
      std::vector<double>& times = round % 3 == 0 ? searches : round % 3 == 1 ? reads : writes;
      times.push_back(double(timer.nsecsElapsed()) / 1e6);
      QThread::msleep(10);
    }
    erased.waitForFinished();
    erasing += double(pass.elapsed());
  }
  const auto report = [&state](std::vector<double> times, const std::string& prefix) {
    std::sort(times.begin(), times.end());
    if (times.empty()) return;
    state.counters[prefix + "median_ms"] = times[times.size() / 2];
    state.counters[prefix + "worst_ms"] = times.back();
  };
  std::vector<double> answered = searches;
  answered.insert(answered.end(), reads.begin(), reads.end());
  state.counters["queries"] = double(answered.size());
  report(answered, "");
  report(searches, "search_");
  report(reads, "read_");
  report(writes, "write_");
  state.counters["erase_ms"] = erasing / double(state.iterations());
  goal(state);
}
BENCHMARK(BM_SearchWhileErasing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
