// The meeting tools over 10,000 finished meetings of realistic English
// (bench/meeting_corpus.h), as an AI application meets them: the built
// zoved-mcp started as a child process and sent one tools/call line on its
// standard input, which it passes over its Unix socket to the application's
// socket server (with the real peer check) and the query service behind it;
// the time is until its answer line is read back. list_meetings (first page
// and a later one by cursor), search_meetings in every shape (a rare word, a
// common word, two characters, phrases of common words that no meeting
// holds, a speaker's name) and get_meeting (the first part of two-hour
// transcripts each read for the first time, and a later part). Each prints the median call and the worst
// beside the goal: 20 ms per call.

#include "bench/fresh_home_main.h"
#include "bench/meeting_corpus.h"
#include "meetings/mcp/meet_mcp_controller.h"
#include "meetings/mcp/meet_mcp_helper_verifier.h"
#include "meetings/mcp/meet_mcp_item_source.h"
#include "meetings/mcp/meet_mcp_query_service.h"
#include "meetings/mcp/meet_mcp_socket_server.h"

#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace {

using nlohmann::json;
using MeetingCorpus::seededDatabase;

MeetConfigSnapshot::MCP bounds() {
  return {.listPageSize = 20,
          .searchPageSize = 10,
          .responseChars = 40'000,
          .searchMaxQueryChars = 500,
          .maxCallsPerMinute = 1'000'000'000,  // the benchmark's own pace
          .requestTimeoutMs = 30'000,
          .defaultOn = true};
}

// The built helper as a child process on two pipes.
class Helper {
 public:
  Helper() {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = ZOVED_MCP_HELPER_PATH;
    char* argv[] = {program.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Helper() {
    ::close(input_);
    ::close(output_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // The answer to one request, or none.
  std::optional<json> ask(const json& message) {
    const std::string line = message.dump() + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = ::write(input_, line.data() + sent, line.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      sent += std::size_t(n);
    }
    for (;;) {
      if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
        lastBytes_ = newline;
        json reply = json::parse(buffered_.substr(0, newline), nullptr, false);
        buffered_.erase(0, newline + 1);
        if (reply.is_discarded()) return std::nullopt;
        return reply;
      }
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, 30'000) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffered_.append(chunk, std::size_t(n));
    }
  }
  std::size_t lastBytes() const { return lastBytes_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  std::size_t lastBytes_ = 0;
};

// The application's socket server with the query service behind it (the
// sign-in and settings gates left out), and the helper, greeted.
class Rig {
 public:
  Rig()
      : server_(MeetMCPController::socketPath(),
                std::make_shared<MeetMCPHelperVerifier>(QStringLiteral(ZOVED_MCP_HELPER_PATH)), bounds,
                [this](MeetMCPWire::Op op, const MeetMCPWire::Args& args) { return answer(op, args); }) {
    if (!server_.start()) std::abort();
    const auto hello = helper_.ask({{"jsonrpc", "2.0"},
                                    {"id", nextID_++},
                                    {"method", "initialize"},
                                    {"params", {{"protocolVersion", "2025-06-18"}}}});
    if (!hello || !hello->contains("result")) std::abort();
  }

  // The tool's structured answer, or none when it failed.
  std::optional<json> call(const std::string& tool, json arguments) {
    const auto reply = helper_.ask({{"jsonrpc", "2.0"},
                                    {"id", nextID_++},
                                    {"method", "tools/call"},
                                    {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}});
    if (!reply || !reply->contains("result")) return std::nullopt;
    const json& result = (*reply)["result"];
    if (result.value("isError", true)) return std::nullopt;
    return result.value("structuredContent", json::object());
  }
  std::size_t lastBytes() const { return helper_.lastBytes(); }

 private:
  MeetMCPAnswer answer(MeetMCPWire::Op op, const MeetMCPWire::Args& args) {
    const auto result = MeetMCPQueryService(source_, bounds(), QTimeZone("Europe/Berlin")).respond(op, args);
    if (result) return *result;
    if (const auto* refusal = std::get_if<MeetMCPError>(&result.error())) return std::unexpected(*refusal);
    return std::unexpected(MeetMCPError::internal());
  }

  MeetingDatabaseItemSource source_{seededDatabase()};
  MeetMCPSocketServer server_;
  Helper helper_;
  int nextID_ = 1;
};

Rig& rig() {
  // Kept to the end of the process: its thread outlives the benchmarks.
  static Rig* made = new Rig;
  return *made;
}

json call(const std::string& tool, const json& arguments, benchmark::State& state) {
  auto result = rig().call(tool, arguments);
  if (!result) {
    state.SkipWithError("call refused or failed");
    return json::object();
  }
  return std::move(*result);
}

// The median and the worst of the calls timed, with the goal.
void reportCalls(benchmark::State& state, std::vector<double> milliseconds) {
  if (milliseconds.empty()) return;
  std::sort(milliseconds.begin(), milliseconds.end());
  state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
  state.counters["worst_ms"] = milliseconds.back();
  state.counters["goal_ms"] = 20;
}

void runCalls(benchmark::State& state, const std::string& tool, const json& arguments) {
  rig();
  json last;
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    last = call(tool, arguments, state);
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  }
  state.counters["reply_bytes"] = double(rig().lastBytes());
  reportCalls(state, std::move(milliseconds));
  if (last.contains("total_matches")) state.counters["total_matches"] = last["total_matches"].get<double>();
  if (last.contains("searched_until")) state.counters["searched_in_part"] = 1;
}

void BM_ListFirstPage(benchmark::State& state) { runCalls(state, "list_meetings", json::object()); }
BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListNextPage(benchmark::State& state) {
  const json first = call("list_meetings", json::object(), state);
  runCalls(state, "list_meetings", {{"cursor", first.value("next_cursor", std::string())}});
}
BENCHMARK(BM_ListNextPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void search(benchmark::State& state, const QString& text) {
  runCalls(state, "search_meetings", {{"query", text.toStdString()}});
}

void BM_SearchRareWord(benchmark::State& state) { search(state, MeetingCorpus::rareWord); }
BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchCommonWord(benchmark::State& state) { search(state, MeetingCorpus::rankedWords()[20]); }
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchTwoCharacters(benchmark::State& state) { search(state, QStringLiteral("th")); }
BENCHMARK(BM_SearchTwoCharacters)->Unit(benchmark::kMillisecond)->UseRealTime();

// Phrases of common words that no meeting of the corpus holds, each of
// whose letter groups is in nearly every meeting: the index alone would
// read most of itself.
void BM_SearchAbsentCommonPhrase(benchmark::State& state) { search(state, QStringLiteral("we agreed that we")); }
BENCHMARK(BM_SearchAbsentCommonPhrase)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchAbsentRepeatedWord(benchmark::State& state) {
  search(state, QStringLiteral("the the the the the the the the the"));
}
BENCHMARK(BM_SearchAbsentRepeatedWord)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every part of such a search, by its cursors, to the oldest meeting: each
// call is timed.
void BM_SearchAbsentCommonPhraseEveryPart(benchmark::State& state) {
  rig();
  std::vector<double> milliseconds;
  int calls = 0;
  for (auto _ : state) {
    json arguments = {{"query", "we agreed that we"}};
    calls = 0;
    for (;;) {
      const auto began = std::chrono::steady_clock::now();
      const json result = call("search_meetings", arguments, state);
      milliseconds.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
      ++calls;
      if (!result.contains("next_cursor") || calls > 1'000) break;
      arguments["cursor"] = result["next_cursor"];
    }
  }
  state.counters["calls"] = calls;
  reportCalls(state, std::move(milliseconds));
}
BENCHMARK(BM_SearchAbsentCommonPhraseEveryPart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SearchSpeakerName(benchmark::State& state) { search(state, MeetingCorpus::speakerName(9'900)); }
BENCHMARK(BM_SearchSpeakerName)->Unit(benchmark::kMillisecond)->UseRealTime();

// The newest two-hour meetings, newest first.
std::vector<std::string> longMeetingIDs(benchmark::State& state, int count) {
  std::vector<std::string> ids;
  const auto page = MeetingFixtures::finished(
      seededDatabase().fetchReadyRows({MeetJobKind::meeting, MeetJobKind::transcriber}, std::nullopt, std::nullopt,
                                      std::nullopt, MeetingCorpus::longMeetingEvery * count));
  if (page) {
    for (const MeetReadyRow& row : *page) {
      if (row.durationSeconds && *row.durationSeconds > 3600 && int(ids.size()) < count)
        ids.push_back(row.id.toString(QUuid::WithoutBraces).toStdString());
    }
  }
  if (int(ids.size()) < count) state.SkipWithError("too few long meetings among the newest");
  return ids;
}

std::string longMeetingID(benchmark::State& state) {
  const std::vector<std::string> ids = longMeetingIDs(state, 1);
  return ids.empty() ? std::string() : ids.front();
}

// The first part of a meeting read for the first time: the meetings taken
// in turn are more than the service keeps ready between calls.
void BM_GetMeetingFirstPart(benchmark::State& state) {
  rig();
  const std::vector<std::string> ids = longMeetingIDs(state, 12);
  if (ids.empty()) return;
  std::vector<double> milliseconds;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    call("get_meeting", {{"id", ids[next++ % ids.size()]}}, state);
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  }
  state.counters["reply_bytes"] = double(rig().lastBytes());
  reportCalls(state, std::move(milliseconds));
}
BENCHMARK(BM_GetMeetingFirstPart)->Unit(benchmark::kMillisecond)->UseRealTime();

// A later part, after the first, of the same meeting.
void BM_GetMeetingLaterPart(benchmark::State& state) {
  const std::string id = longMeetingID(state);
  const json first = call("get_meeting", {{"id", id}}, state);
  const std::string cursor = first.value("transcript", json::object()).value("next_cursor", std::string());
  if (cursor.empty()) return state.SkipWithError("the long transcript has one part");
  runCalls(state, "get_meeting", {{"id", id}, {"cursor", cursor}});
}
BENCHMARK(BM_GetMeetingLaterPart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
