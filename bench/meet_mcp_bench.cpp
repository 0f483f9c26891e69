// The meeting tools over 10,000 finished meetings in a real database file,
// measured at the socket as the helper meets them: one request line written
// to the application's MCP socket server and its reply line read back, the
// query service behind it doing the database reads, corrections, budget and
// encoding. list_meetings (first page and a later one by cursor),
// search_meetings (a rare word, a common word, a speaker's name) and
// get_meeting (the first part of a transcript and a later part). Target:
// 20 ms per call.

#include "bench/fresh_home_main.h"
#include "bench/meeting_fixtures.h"
#include "meetings/mcp/meet_mcp_query_service.h"
#include "meetings/mcp/meet_mcp_socket_server.h"
#include "platform/app_paths.h"
#include "tests/meetings/mcp/mcp_socket_client.h"

#include <QDir>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr int storedMeetings = 10'000;
constexpr int utterancesPerMeeting = 150;  // about six minutes of speech
const qint64 firstSecond = 1'700'000'000;

using MeetingFixtures::finished;
using MeetingFixtures::vocabulary;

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
  MeetItem item = MeetingFixtures::weeklySync(index, firstSecond);
  const MeetTranscript transcript = transcriptFor(index, random);
  item.transcript = transcript.plainText();
  item.transcriptJSON = QString::fromUtf8(transcript.encode().value_or(QByteArray()));
  return item;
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
          .maxCallsPerMinute = 1'000'000'000,  // the benchmark's own pace
          .requestTimeoutMs = 30'000,
          .defaultOn = true};
}

class AdmitEveryPeer : public MeetMCPPeerVerifier {
 public:
  std::optional<std::string> refusal(int) const override { return std::nullopt; }
};

// The application's socket server with the query service behind it (the
// access rules left out), and one greeted connection to it.
class SocketRig {
 public:
  SocketRig()
      : server_(QDir(AppPaths::applicationSupportDir()).filePath(QStringLiteral("mcp/zoved.sock")),
                std::make_shared<AdmitEveryPeer>(), bounds, [this](MeetMCPWire::Op op, const MeetMCPWire::Args& args) {
                  return answer(op, args);
                }) {
    if (!server_.start()) std::abort();
    if (!client_.connect(QDir(AppPaths::applicationSupportDir()).filePath(QStringLiteral("mcp/zoved.sock")).toStdString()))
      std::abort();
    MeetMCPWire::Args hello;
    hello.wireVersion = MeetMCPWire::version;
    if (!call(MeetMCPWire::Op::hello, hello)) std::abort();
  }

  // The reply's result, or none when the call was refused or failed.
  std::optional<nlohmann::json> call(MeetMCPWire::Op op, const MeetMCPWire::Args& args) {
    const MeetMCPWire::Request request{nextID_++, std::string(MeetMCPWire::rawValue(op)), args};
    if (!client_.sendLine(MeetMCPWire::encode(MeetMCPWire::toJSON(request)))) return std::nullopt;
    const std::optional<std::string> line = client_.readLine(std::chrono::seconds(30));
    if (!line) return std::nullopt;
    const auto head = MeetMCPWire::decodeResponse(*line);
    if (!head || !head->ok) return std::nullopt;
    lastBytes_ = line->size();
    return MeetMCPWire::resultObject(*line);
  }
  std::size_t lastBytes() const { return lastBytes_; }

 private:
  MeetMCPAnswer answer(MeetMCPWire::Op op, const MeetMCPWire::Args& args) {
    const auto result = MeetMCPQueryService(source_, bounds(), QTimeZone("Europe/Berlin")).respond(op, args);
    if (result) return *result;
    if (const auto* refusal = std::get_if<MeetMCPError>(&result.error())) return std::unexpected(*refusal);
    return std::unexpected(MeetMCPError::internal());
  }

  MeetingDatabaseItemSource source_{MeetingDatabase::shared()};
  MeetMCPSocketServer server_;
  McpSocketClient client_;
  std::int64_t nextID_ = 1;
  std::size_t lastBytes_ = 0;
};

SocketRig& rig() {
  filledDatabase();
  // Kept to the end of the process: its thread outlives the benchmarks.
  static SocketRig* socket = new SocketRig;
  return *socket;
}

nlohmann::json call(MeetMCPWire::Op op, const MeetMCPWire::Args& args, benchmark::State& state) {
  auto result = rig().call(op, args);
  if (!result) {
    state.SkipWithError("call refused or failed");
    return {};
  }
  return std::move(*result);
}

std::string cursorOf(const nlohmann::json& result, bool transcript) {
  if (!result.is_object()) return {};
  const auto& holder = transcript ? result.value("transcript", nlohmann::json::object()) : result;
  return holder.value("next_cursor", std::string());
}

void runCalls(benchmark::State& state, MeetMCPWire::Op op, const MeetMCPWire::Args& args) {
  rig();
  for (auto _ : state) call(op, args, state);
  state.counters["reply_bytes"] = double(rig().lastBytes());
}

void BM_ListFirstPage(benchmark::State& state) { runCalls(state, MeetMCPWire::Op::listMeetings, {}); }
BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListNextPage(benchmark::State& state) {
  MeetMCPWire::Args args;
  args.cursor = cursorOf(call(MeetMCPWire::Op::listMeetings, {}, state), false);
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
  args.cursor = cursorOf(call(MeetMCPWire::Op::getMeeting, args, state), true);
  if (args.cursor->empty()) state.SkipWithError("the long transcript has one part");
  runCalls(state, MeetMCPWire::Op::getMeeting, args);
}
BENCHMARK(BM_GetMeetingLaterPart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
