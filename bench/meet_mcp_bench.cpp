// The meeting tools over 10,000 finished meetings in a real database file:
// list_meetings (first page and a later one by cursor), search_meetings (a
// rare word, a common word, a speaker's name) and get_meeting (the first part
// of a transcript and a later part), each one whole call of the query
// service: database reads, corrections, budget and encoding. Target: 20 ms
// per call.

#include "bench/fresh_home_main.h"
#include "meetmcp/meet_mcp_query_service.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr int storedMeetings = 10'000;
constexpr int utterancesPerMeeting = 150;  // about six minutes of speech
const qint64 firstSecond = 1'700'000'000;

template <class T>
T finished(QFuture<T> future) {
  future.waitForFinished();
  return future.result();
}

const QStringList& vocabulary() {
  static const QStringList words = QStringLiteral(
                                       "we should move the release to next week because the build is not ready yet "
                                       "and the customer asked for more time on the budget review so let us plan "
                                       "another call with design marketing and support about the roadmap")
                                       .split(QLatin1Char(' '));
  return words;
}

MeetTranscript transcriptFor(int index, QRandomGenerator& random) {
  MeetTranscript transcript;
  for (int u = 0; u < utterancesPerMeeting; ++u) {
    QStringList words;
    for (int w = 0; w < 6; ++w) words.append(vocabulary()[int(random.bounded(vocabulary().size()))]);
    // One meeting in 500 talks about the rare topic.
    if (index % 500 == 0 && u == utterancesPerMeeting / 2) words[3] = QStringLiteral("kubernetes");
    transcript.utterances.append(MeetUtterance{.id = u,
                                               .speaker = QStringLiteral("speaker_%1").arg(u % 3),
                                               .text = words.join(QLatin1Char(' ')),
                                               .start = u * 2.4,
                                               .end = u * 2.4 + 2});
  }
  return transcript;
}

MeetItem meetingAt(int index, QRandomGenerator& random) {
  const QDateTime created = QDateTime::fromSecsSinceEpoch(firstSecond + index * 600, QTimeZone::utc());
  const MeetTranscript transcript = transcriptFor(index, random);
  return MeetItem{.id = QUuid::createUuid(),
                  .kind = index % 4 == 0 ? MeetJobKind::transcriber : MeetJobKind::meeting,
                  .createdAt = created,
                  .status = MeetItemStatus::ready,
                  .title = QStringLiteral("Weekly sync %1").arg(index),
                  .durationSeconds = 360,
                  .sourceFilename = std::nullopt,
                  .audioPath = std::nullopt,
                  .remoteJobID = QStringLiteral("job-%1").arg(index),
                  .transcript = transcript.plainText(),
                  .transcriptJSON = QString::fromUtf8(transcript.encode().value_or(QByteArray())),
                  .summary = QStringLiteral("## Decisions\n- The release moves a week.\n- Budget review on Friday."),
                  .failureReason = std::nullopt,
                  .finishedAt = created.addSecs(400),
                  .stopReason = std::nullopt,
                  .promptID = std::nullopt,
                  .promptName = std::nullopt,
                  .promptText = std::nullopt,
                  .audioUploaded = true,
                  .lastError = std::nullopt};
}

struct Filled {
  QUuid newestID;
};

// The stored meetings, filled once per program; a long meeting is the newest.
const Filled& filledDatabase() {
  static const Filled filled = [] {
    MeetingDatabase& db = MeetingDatabase::shared();
    QRandomGenerator random(26);
    QFuture<MeetingDatabaseResult<void>> last;
    MeetItem meeting;
    for (int i = 0; i < storedMeetings; ++i) {
      meeting = meetingAt(i, random);
      last = db.upsert(meeting);
      if (i % 100 == 0) db.setSpeakerName(meeting.id, QStringLiteral("speaker_0"), QStringLiteral("Ann Rivera %1").arg(i));
      if (i % 10 == 0) db.setWordCorrection(meeting.id, QStringLiteral("roadmap"), QStringLiteral("road map"));
    }
    if (!finished(last)) std::abort();
    // An hour-long meeting of 1,500 utterances, newest of all.
    MeetTranscript longTranscript;
    for (int k = 0; k < 10; ++k) longTranscript.utterances.append(transcriptFor(k + 1, random).utterances);
    for (qsizetype u = 0; u < longTranscript.utterances.size(); ++u) {
      longTranscript.utterances[u].id = u;
      longTranscript.utterances[u].start = double(u) * 2.4;
    }
    meeting = meetingAt(storedMeetings, random);
    meeting.transcriptJSON = QString::fromUtf8(longTranscript.encode().value_or(QByteArray()));
    if (!finished(db.upsert(meeting))) std::abort();
    return Filled{meeting.id};
  }();
  return filled;
}

MeetConfigSnapshot::MCP bounds() {
  return {.listPageSize = 20,
          .searchPageSize = 10,
          .responseChars = 40'000,
          .searchMaxQueryChars = 500,
          .maxCallsPerMinute = 60,
          .requestTimeoutMs = 30'000,
          .defaultOn = true};
}

// One tool call as the controller makes it: a fresh service per call.
std::string call(MeetingDatabaseItemSource& source, MeetMCPWire::Op op, const MeetMCPWire::Args& args,
                 benchmark::State& state) {
  const auto result = MeetMCPQueryService(source, bounds(), QTimeZone("Europe/Berlin")).respond(op, args);
  if (!result) {
    state.SkipWithError("call refused or failed");
    return {};
  }
  return *result;
}

std::string cursorOf(const std::string& bytes, bool transcript) {
  const auto json = nlohmann::json::parse(bytes);
  const auto& holder = transcript ? json.at("transcript") : json;
  return holder.value("next_cursor", std::string());
}

void runCalls(benchmark::State& state, MeetMCPWire::Op op, const MeetMCPWire::Args& args) {
  filledDatabase();
  MeetingDatabaseItemSource source(MeetingDatabase::shared());
  std::size_t bytes = 0;
  for (auto _ : state) bytes = call(source, op, args, state).size();
  state.counters["reply_bytes"] = double(bytes);
}

void BM_ListFirstPage(benchmark::State& state) { runCalls(state, MeetMCPWire::Op::listMeetings, {}); }
BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListNextPage(benchmark::State& state) {
  filledDatabase();
  MeetingDatabaseItemSource source(MeetingDatabase::shared());
  MeetMCPWire::Args args;
  args.cursor = cursorOf(call(source, MeetMCPWire::Op::listMeetings, {}, state), false);
  runCalls(state, MeetMCPWire::Op::listMeetings, args);
}
BENCHMARK(BM_ListNextPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void search(benchmark::State& state, const char* text) {
  MeetMCPWire::Args args;
  args.query = text;
  runCalls(state, MeetMCPWire::Op::searchMeetings, args);
}

void BM_SearchRareWord(benchmark::State& state) { search(state, "kubernetes"); }
BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchCommonWord(benchmark::State& state) { search(state, "budget"); }
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchSpeakerName(benchmark::State& state) { search(state, "Ann Rivera 9900"); }
BENCHMARK(BM_SearchSpeakerName)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetMeetingFirstPart(benchmark::State& state) {
  MeetMCPWire::Args args;
  args.id = filledDatabase().newestID.toString(QUuid::WithoutBraces).toStdString();
  runCalls(state, MeetMCPWire::Op::getMeeting, args);
}
BENCHMARK(BM_GetMeetingFirstPart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetMeetingLaterPart(benchmark::State& state) {
  MeetMCPWire::Args args;
  args.id = filledDatabase().newestID.toString(QUuid::WithoutBraces).toStdString();
  MeetingDatabaseItemSource source(MeetingDatabase::shared());
  args.cursor = cursorOf(call(source, MeetMCPWire::Op::getMeeting, args, state), true);
  if (args.cursor->empty()) state.SkipWithError("the long transcript has one part");
  runCalls(state, MeetMCPWire::Op::getMeeting, args);
}
BENCHMARK(BM_GetMeetingLaterPart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
