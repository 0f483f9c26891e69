#include "tests/mcphelper/helper_process.h"
#include "tests/mcphelper/scripted_app.h"

#include "mcphelper/app_link.h"
#include "mcpwire/meet_mcp_wire.h"

#include <gtest/gtest.h>

namespace {

using namespace HelperTest;
using Reply = ScriptedApp::Reply;

constexpr const char* kBundleID = "com.zoved.linktest";

// A helper that belongs to the test's app, version 4.5.6, and the path of
// the socket it looks for.
class AppLinkTest : public ::testing::Test {
 protected:
  std::string program = placeHelper(home() / "app", R"({"bundle_id":"com.zoved.linktest","version":"4.5.6"})");
  std::string socket = MeetMCPWire::socketPath(kBundleID);

  static std::vector<std::string> lines(const ScriptedApp& app, int connection) {
    std::vector<std::string> out;
    for (const auto& r : app.received())
      if (r.connection == connection) out.push_back(r.line);
    return out;
  }

  static std::vector<std::string> ops(const ScriptedApp& app) {
    std::vector<std::string> out;
    for (const auto& r : app.received()) out.push_back(std::to_string(r.connection) + ":" + r.request.value("op", "?") +
                                                       "#" + r.request["id"].dump());
    return out;
  }
};

json success(const json& structured) {
  return json{{"content", json::array({{{"type", "text"}, {"text", structured.dump()}}})},
              {"structuredContent", structured},
              {"isError", false}};
}

TEST_F(AppLinkTest, GreetsOnceThenCarriesEachCallAsOneRequestLine) {
  const json page{{"items", json::array({{{"title", "Q3 / roadmap"}, {"id", "A-1"}}})}, {"total", 1}};
  ScriptedApp app(socket, ScriptedApp::greeting(5000, [&](int, const json& request) {
                    return Reply{{ScriptedApp::success(request["id"], request["op"] == "search_meetings" ? page : json::object())}};
                  }));
  HelperProcess helper(program);
  // Text members are passed on, a number limit as its integer part, and
  // everything else is left out.
  const json first = helper.ask(toolCall(1, "search_meetings",
                                         {{"query", "roadmap"},
                                          {"limit", 7.9},
                                          {"from", "2024-01-01"},
                                          {"to", 20240201},
                                          {"cursor", "c/1+="},
                                          {"extra", true}}));
  const json second = helper.ask(toolCall(2, "get_meeting", {{"id", "A-1"}, {"limit", "5"}}));
  const json third = helper.ask(toolCall(3, "list_meetings", {{"limit", -2}}));

  EXPECT_EQ(first["result"], success(page));
  // The text is the result with sorted keys and its slashes as they are.
  EXPECT_EQ(first["result"]["content"][0]["text"],
            R"({"items":[{"id":"A-1","title":"Q3 / roadmap"}],"total":1})");
  EXPECT_EQ(second["result"], success(json::object()));
  EXPECT_EQ(third["result"]["isError"], false);

  EXPECT_EQ(app.connections(), 1);
  EXPECT_EQ(lines(app, 0), (std::vector<std::string>{
                               R"({"args":{"helper_version":"4.5.6","wire_version":2},"id":1,"op":"hello"})",
                               R"({"args":{"cursor":"c/1+=","from":"2024-01-01","limit":7,"query":"roadmap"},"id":2,"op":"search_meetings"})",
                               R"({"args":{"id":"A-1"},"id":3,"op":"get_meeting"})",
                               R"({"args":{"limit":-2},"id":4,"op":"list_meetings"})",
                           }));

  // The retired tool is answered without a word to the app.
  EXPECT_EQ(helper.ask(toolCall(4, "get_transcript"))["result"]["structuredContent"]["code"], "moved_tool");
  EXPECT_EQ(app.received().size(), 4u);
}

TEST_F(AppLinkTest, AConnectionTheAppClosedBetweenCallsIsReopenedWithANewHello) {
  ScriptedApp app(socket, ScriptedApp::greeting(5000, [](int, const json& request) {
                    // Answer, then hang up.
                    return Reply{{ScriptedApp::success(request["id"], {{"n", request["id"]}})}, true};
                  }));
  HelperProcess helper(program);
  EXPECT_EQ(helper.ask(toolCall(1, "list_meetings"))["result"]["structuredContent"], (json{{"n", 2}}));
  // The next line (id 3) finds the connection gone; ids are never reused.
  EXPECT_EQ(helper.ask(toolCall(2, "list_meetings"))["result"]["structuredContent"], (json{{"n", 5}}));
  EXPECT_EQ(ops(app), (std::vector<std::string>{"0:hello#1", "0:list_meetings#2", "1:hello#4", "1:list_meetings#5"}));
}

TEST_F(AppLinkTest, AConnectionLostInBothAttemptsIsUnreachable) {
  ScriptedApp app(socket, ScriptedApp::greeting(5000, [](int, const json&) { return Reply{{}, true}; }));
  HelperProcess helper(program);
  EXPECT_EQ(helper.ask(toolCall(1, "get_meeting", {{"id", "x"}}))["result"],
            toolError("unreachable", kUnreachableSentence));
  EXPECT_EQ(ops(app), (std::vector<std::string>{"0:hello#1", "0:get_meeting#2", "1:hello#3", "1:get_meeting#4"}));
  EXPECT_TRUE(helper.waitForError("zoved-mcp: call get_meeting failed code=unreachable\n"));
}

TEST_F(AppLinkTest, AHelloThatLosesItsConnectionIsUnreachableWithoutRetrying) {
  ScriptedApp app(socket, [](int, const json&) { return Reply{{}, true}; });
  HelperProcess helper(program);
  EXPECT_EQ(helper.ask(toolCall(1, "list_meetings"))["result"], toolError("unreachable", kUnreachableSentence));
  EXPECT_EQ(ops(app), (std::vector<std::string>{"0:hello#1"}));
}

TEST_F(AppLinkTest, OnlyTheReplyWithTheRequestsIdAnswersIt) {
  ScriptedApp app(socket, ScriptedApp::greeting(5000, [](int, const json& request) {
                    const std::int64_t id = request["id"];
                    return Reply{{
                        ScriptedApp::success(id - 1, {{"stale", true}}),  // a late answer to an earlier line
                        "not json",
                        "",
                        R"({"id":)" + std::to_string(id) + R"(,"ok":false,"error":{"code":"teapot","message":"x"}})",
                        R"({"id":")" + std::to_string(id) + R"(","ok":true,"result":{"text_id":true}})",
                        R"({"id":)" + std::to_string(id) + R"(,"ok":true,"result":[1,2]})",
                    }};
                  }));
  HelperProcess helper(program);
  // A result that is not an object reads as an empty one.
  EXPECT_EQ(helper.ask(toolCall(1, "list_meetings"))["result"], success(json::object()));
}

TEST_F(AppLinkTest, AnAnswerOverManyReadsArrivesWholeAndOneOverTheCapIsRefusedInWords) {
  // Under the cap: a stale line, then the answer, each far longer than one
  // read, so the answer's newline is found only in a later read.
  const std::string big(3 * 1024 * 1024, 'a');
  const std::string tooBig(MeetMCPWire::maxResponseBytes + 1, 'b');
  ScriptedApp app(socket, ScriptedApp::greeting(20000, [&](int, const json& request) {
                    const std::int64_t id = request["id"];
                    if (request["op"] == "get_meeting")
                      return Reply{{ScriptedApp::success(id - 1, {{"stale", big}}), ScriptedApp::success(id, {{"text", big}})}};
                    if (request["op"] == "search_meetings") return Reply{{ScriptedApp::success(id, {{"text", tooBig}})}};
                    return Reply{{ScriptedApp::success(id, {{"n", id}})}};
                  }));
  HelperProcess helper(program);
  EXPECT_EQ(helper.ask(toolCall(1, "get_meeting", {{"id", "x"}}), 60s)["result"]["structuredContent"],
            (json{{"text", big}}));
  EXPECT_EQ(helper.ask(toolCall(2, "search_meetings", {{"query", "x"}}), 60s)["result"],
            toolError("internal",
                      "Zoved's answer was too large to pass on. Ask for fewer meetings or a smaller part of the "
                      "meeting."));
  // The refused line's connection is dropped; the next call greets again and
  // is answered.
  EXPECT_EQ(helper.ask(toolCall(3, "list_meetings"), 60s)["result"]["structuredContent"], (json{{"n", 5}}));
  EXPECT_EQ(ops(app), (std::vector<std::string>{"0:hello#1", "0:get_meeting#2", "0:search_meetings#3", "1:hello#4",
                                                "1:list_meetings#5"}));
}

// A stream of short lines before the answer (8 MB of them) costs what its
// bytes cost: the buffer is not moved once per line, and a line too short
// to be a reply never reaches the JSON parser (starting it costs about a
// microsecond a line).
TEST_F(AppLinkTest, ManyShortLinesBeforeTheAnswerAreTakenWithoutMovingTheBufferOrParsingEach) {
  for (const std::string unit : {"\n", "x\n", "\r\n", "{}\n", "[1,2,3]\n"}) {
    SCOPED_TRACE(testing::PrintToString(unit));
    std::string lines;
    while (lines.size() + unit.size() < 8 * 1024 * 1024) lines += unit;
    ScriptedApp app(socket, ScriptedApp::greeting(60000, [&](int, const json& request) {
                      const std::int64_t id = request["id"];
                      return Reply{{lines, ScriptedApp::success(id, {{"n", id}})}};
                    }));
    AppLink link(socket, "4.5.6");
    const auto answer = link.request("list_meetings", {});
    ASSERT_TRUE(answer.has_value()) << answer.error().sentence;
    EXPECT_EQ(*answer, (json{{"n", 2}}));
    // At most each byte once: what is left of a line when a read ends.
    EXPECT_LE(link.bytesShifted(), lines.size());
    EXPECT_EQ(link.linesParsed(), 2u) << "the hello's reply and the answer";
  }
}

TEST_F(AppLinkTest, ErrorRepliesBecomeToolErrorsWithTheirSentences) {
  struct Case {
    json error;  // null: a failure line without an error object
    const char* code;
    const char* sentence;
  };
  const std::vector<Case> cases = {
      {{{"code", "not_found"}, {"message", "No meeting has the id A-9"}}, "not_found",
       "Zoved: No meeting has the id A-9."},
      {{{"code", "not_ready"}, {"message", "That meeting is still being processed"}}, "not_ready",
       "Zoved: That meeting is still being processed."},
      {{{"code", "invalid_argument"}, {"message", "from must be a date"}}, "invalid_argument",
       "Zoved: from must be a date."},
      {{{"code", "signed_out"}, {"message", "-"}}, "signed_out", "Sign in to Zoved to let your AI app read your meetings."},
      {{{"code", "rate_limited"}, {"message", "-"}}, "rate_limited",
       "Too many requests to Zoved in the last minute. Wait a moment and try again."},
      {{{"code", "unavailable"}, {"message", "-"}}, "unavailable",
       "Zoved Meeting MCP is turned off in Zoved. Turn it on in Zoved (Meetings, then Settings) and ask again."},
      {{{"code", "internal"}, {"message", "-"}}, "internal", "Zoved could not read its meetings just now. Try again."},
      {nullptr, "internal", "Zoved could not read its meetings just now. Try again."},
      {{{"code", "version_mismatch"}, {"message", "-"}, {"app_wire_version", 3}}, "version_mismatch",
       "Zoved was updated. Restart this AI app so it uses the new version, then ask again."},
  };
  ScriptedApp app(socket, ScriptedApp::greeting(5000, [&](int, const json& request) {
                    const std::int64_t id = request["id"];
                    const json& error = cases.at(static_cast<std::size_t>(id - 2)).error;
                    return Reply{{error.is_null() ? R"({"id":)" + std::to_string(id) + R"(,"ok":false})"
                                                  : ScriptedApp::failure(id, error)}};
                  }));
  HelperProcess helper(program);
  int id = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(helper.ask(toolCall(++id, "list_meetings"))["result"], toolError(c.code, c.sentence)) << c.error;
  }
  EXPECT_EQ(app.connections(), 1) << "an error reply leaves the connection open";
}

TEST_F(AppLinkTest, ARefusedHelloEndsTheConnectionAndSaysWhichSideToRestart) {
  const char* updated = "Zoved was updated. Restart this AI app so it uses the new version, then ask again.";
  const char* older =
      "This AI app uses a newer Zoved helper than the Zoved that is running. Quit and reopen Zoved, then ask again.";
  struct Case {
    json error;
    const char* sentence;
  };
  const std::vector<Case> cases = {
      {{{"code", "version_mismatch"}, {"message", "-"}, {"app_wire_version", 3}}, updated},
      {{{"code", "version_mismatch"}, {"message", "-"}}, older},
      {{{"code", "version_mismatch"}, {"message", "-"}, {"app_wire_version", 2}}, older},
      {{{"code", "version_mismatch"}, {"message", "-"}, {"app_wire_version", 1}}, older},
  };
  ScriptedApp app(socket, [&](int connection, const json& request) {
    return Reply{{ScriptedApp::failure(request["id"], cases.at(static_cast<std::size_t>(connection)).error)}};
  });
  HelperProcess helper(program);
  int id = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(helper.ask(toolCall(++id, "search_meetings", {{"query", "q"}}))["result"],
              toolError("version_mismatch", c.sentence))
        << c.error;
  }
  // Every call greeted on a connection of its own and sent no request.
  EXPECT_EQ(ops(app), (std::vector<std::string>{"0:hello#1", "1:hello#2", "2:hello#3", "3:hello#4"}));
}

TEST_F(AppLinkTest, TheWaitForAReplyComesFromTheHelloAndOutlivesReconnects) {
  // Each connection's hello: 300 ms, then 0 (ignored), then one that does
  // not read as a hello (ignored). The tool requests are never answered.
  const std::vector<std::string> hellos = {
      R"({"request_timeout_ms":300,"wire_version":2})",
      R"({"request_timeout_ms":0,"wire_version":2})",
      R"({"wire_version":2})",
  };
  ScriptedApp app(socket, [&](int connection, const json& request) {
    if (request["op"] != "hello") return Reply{};
    return Reply{{R"({"id":)" + request["id"].dump() + R"(,"ok":true,"result":)" +
                  hellos.at(static_cast<std::size_t>(connection)) + "}"}};
  });
  HelperProcess helper(program);
  for (int call = 1; call <= 3; ++call) {
    const auto started = std::chrono::steady_clock::now();
    const json reply = helper.ask(toolCall(call, "list_meetings"), 20s);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(reply["result"], toolError("timeout", "Zoved did not answer in time. Try again.")) << call;
    // Well under the 5000 ms a helper waits before any hello said otherwise.
    EXPECT_LT(waited, 3s) << call;
  }
  // A time-out drops the connection; the next call greets again.
  EXPECT_EQ(ops(app), (std::vector<std::string>{"0:hello#1", "0:list_meetings#2", "1:hello#3", "1:list_meetings#4",
                                                "2:hello#5", "2:list_meetings#6"}));
}

TEST_F(AppLinkTest, NoAppListeningIsUnreachableAtOnce) {
  // Nothing at the path at all.
  {
    HelperProcess helper(program);
    EXPECT_EQ(helper.ask(toolCall(1, "list_meetings"), 4s)["result"], toolError("unreachable", kUnreachableSentence));
  }
  // A socket file that nobody listens on any more.
  {
    std::filesystem::create_directories(std::filesystem::path(socket).parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    MeetMCPWire::withSocketAddress(socket, [fd](const sockaddr* a, socklen_t n) { return ::bind(fd, a, n); });
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(socket));
    HelperProcess helper(program);
    EXPECT_EQ(helper.ask(toolCall(1, "list_meetings"), 4s)["result"], toolError("unreachable", kUnreachableSentence));
  }
  // A socket path too long for an address.
  {
    const std::string deep = (home() / std::string(120, 'd')).string();
    ::setenv("XDG_DATA_HOME", deep.c_str(), 1);
    ASSERT_GT(MeetMCPWire::socketPath(kBundleID).size(), MeetMCPWire::maxSocketPathBytes);
    HelperProcess helper(program);
    EXPECT_EQ(helper.ask(toolCall(1, "list_meetings"), 4s)["result"], toolError("unreachable", kUnreachableSentence));
  }
}

}  // namespace
