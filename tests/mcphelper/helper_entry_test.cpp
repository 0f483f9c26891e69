/*
 * Runs the helper as a separate process and checks how it starts, names itself, reads its input
 * and exits. A typical test lays out a folder with placeHelper, starts a HelperProcess on the
 * returned program path, then exchanges JSON lines over its standard input and output while
 * watching its error stream for warnings. The app-info text placed with the program decides the
 * identity it reports; without a usable one it still runs, but its tool calls fail. Several checks
 * lean on order: replies come back in the order of the lines sent, so the next reply also shows
 * that nothing was answered in between.
 */
#include "tests/mcphelper/helper_process.h"

#include "platform/base/property_list.h"

#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

using namespace HelperTest;

// Reads the value from the source tree's property list, so expectations follow a version change by
// themselves. An unreadable file and an absent key both give an empty string.
std::string sourceInfo(const char* key) {
  const auto plist = PropertyList::readFile(QStringLiteral(ZOVED_SOURCE_DIR "/resources/Info.plist"));
  return plist ? plist->toMap().value(key).toString().toStdString() : std::string();
}

TEST(HelperEntryTest, VersionLineNamesTheAppFoundBesideTheProgram) {
  const std::string built = "zoved-mcp " + sourceInfo("CFBundleShortVersionString") + " for " +
                            sourceInfo("CFBundleIdentifier") + " (wire 2)";
  const std::string none = "zoved-mcp unknown for no Zoved app (wire 2)";

  // An installed layout: <prefix>/bin/zoved-mcp and <prefix>/share/zoved.
  const auto installed = placeHelper(home() / "prefix" / "bin", R"({"bundle_id":"com.zoved.installed","version":"3.1"})",
                                     home() / "prefix");
  // A link elsewhere leads to the program it points at.
  const auto linked = placeHelper(home() / "target", R"({"bundle_id":"com.zoved.linked","version":"4.0"})");
  // The links folder holds the link and no app-info file, so version 4.0 can only be found by
  // following the link to its target.
  std::filesystem::create_directories(home() / "links");
  std::filesystem::create_symlink(linked, home() / "links" / "zoved-mcp");

  struct Case {
    const char* name;
    std::string program;
    std::string expected;
    // Left empty except in the row that passes a misleading argv[0]; that row still expects no
    // app, so the search must not start from argv[0].
    std::optional<std::string> argv0 = std::nullopt;
  };
  // The two fields fail differently: a missing or non-text version becomes 0 and the app still
  // counts, while an empty or non-text bundle id means no app at all.
  const Case cases[] = {
      {"build tree", ZOVED_MCP_HELPER_PATH, built},
      {"no app-info file", placeHelper(home() / "bare"), none},
      {"installed", installed, "zoved-mcp 3.1 for com.zoved.installed (wire 2)"},
      {"started through a link", home() / "links" / "zoved-mcp", "zoved-mcp 4.0 for com.zoved.linked (wire 2)"},
      {"argv[0] pointing elsewhere", placeHelper(home() / "bare2"), none, "/opt/zoved/zoved-mcp"},
      {"no version", placeHelper(home() / "v1", R"({"bundle_id":"com.zoved.a"})"),
       "zoved-mcp 0 for com.zoved.a (wire 2)"},
      {"version not text", placeHelper(home() / "v2", R"({"bundle_id":"com.zoved.b","version":2})"),
       "zoved-mcp 0 for com.zoved.b (wire 2)"},
      {"empty bundle id", placeHelper(home() / "e1", R"({"bundle_id":"","version":"1"})"), none},
      {"bundle id not text", placeHelper(home() / "e2", R"({"bundle_id":7,"version":"1"})"), none},
      {"not JSON", placeHelper(home() / "e3", "bundle_id=com.zoved.radodar"), none},
      {"not an object", placeHelper(home() / "e4", R"(["com.zoved.radodar"])"), none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The version flag sits between two other arguments to show that it works in any position and
    // that its neighbours change nothing.
    HelperProcess helper(c.program, {"--verbose", "--version", "extra"}, c.argv0);
    EXPECT_EQ(helper.readLine(), c.expected);
    EXPECT_EQ(helper.readLine(), std::nullopt) << "one line only";
    EXPECT_EQ(helper.waitForExit(), 0);
  }
}

TEST(HelperEntryTest, WithoutAnAppItWarnsStillAnswersAndEveryToolCallSaysMoved) {
  HelperProcess helper(placeHelper(home() / "bare"));
  EXPECT_TRUE(helper.waitForError("zoved-mcp: no Zoved app around this helper; every call will say so\n"));

  const json initialized = helper.ask(request(1, "initialize", {{"protocolVersion", "2025-06-18"}}));
  EXPECT_EQ(initialized["result"]["serverInfo"],
            (json{{"name", "zoved"}, {"title", "Zoved Meeting MCP"}, {"version", "0"}}));
  // The tools are still listed without an app; only calling them fails.
  EXPECT_EQ(helper.ask(request(2, "tools/list"))["result"]["tools"].size(), 3u);

  for (const char* tool : {"list_meetings", "search_meetings", "get_meeting"}) {
    // One set of arguments serves all three tools: search_meetings gets its query and get_meeting
    // its id, so a missing argument cannot be the reason for the error.
    EXPECT_EQ(helper.ask(toolCall(3, tool, {{"query", "x"}, {"id", "y"}}))["result"], toolError("moved", kMovedSentence))
        << tool;
  }
  EXPECT_TRUE(helper.waitForError("zoved-mcp: call get_meeting failed code=moved\n"));
}

TEST(HelperEntryTest, ServerNameAndVersionComeFromTheApp) {
  struct Case {
    const char* bundleID;
    const char* name;
  };
  // Only an ending of exactly ".dev" gives "zoved-dev": the upper-case form and the one without
  // the dot both stay "zoved".
  for (const Case& c : {Case{"com.zoved.radodar.dev", "zoved-dev"}, Case{"com.zoved.radodar.DEV", "zoved"},
                        Case{"com.zoved.radodardev", "zoved"}}) {
    const json info{{"bundle_id", c.bundleID}, {"version", "2.5.1"}};
    // Naming the folder after the bundle id gives each case its own app-info file.
    HelperProcess helper(placeHelper(home() / c.bundleID, info.dump()));
    EXPECT_EQ(helper.ask(request(1, "initialize"))["result"]["serverInfo"],
              (json{{"name", c.name}, {"title", "Zoved Meeting MCP"}, {"version", "2.5.1"}}))
        << c.bundleID;
    // Discovery carries the server name under _meta instead of serverInfo, and the two must agree.
    const json discovered = helper.ask(request(2, "server/discover"))["result"];
    EXPECT_EQ(discovered["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], c.name);
    EXPECT_EQ(helper.errors().find("no Zoved app"), std::string::npos);
  }
}

TEST(HelperEntryTest, ReadsLinesInOrderSkippingEmptyOnesAndKeepingCarriageReturns) {
  HelperProcess helper;
  // One write: an empty line, a line ended by CR LF, another message.
  helper.send("\n" + request(1, "ping").dump() + "\r\n" + request(2, "ping").dump() + "\n\n");
  // A reply to the empty line would arrive here first. The CR left at the end of message 1 is
  // whitespace to JSON, so that line still parses.
  EXPECT_EQ(helper.next()["id"], 1);
  EXPECT_EQ(helper.next()["id"], 2);

  // A message that arrives in pieces is handled once it is complete.
  const std::string split = request(3, "ping").dump();
  helper.send(split.substr(0, 10));
  helper.send(split.substr(10) + "\n");
  EXPECT_EQ(helper.next(), (json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", json::object()}}));
}

// A ping whose line, without its newline, is exactly `bytes` long.
std::string pingOfSize(int id, std::size_t bytes) {
  json message = request(id, "ping", {{"pad", ""}});
  const std::size_t bare = message.dump().size();
  // Each x adds one byte because it needs no escaping. With a bare line of 60 bytes, a size of
  // 1048576 takes 1048516 of them. The size asked for must not be below the bare one, or the
  // unsigned subtraction wraps.
  message["params"]["pad"] = std::string(bytes - bare, 'x');
  std::string line = message.dump();
  EXPECT_EQ(line.size(), bytes);
  return line;
}

TEST(HelperEntryTest, AnUnterminatedLineOverOneMebibyteIsDroppedWithItsTail) {
  HelperProcess helper;
  // Exactly the limit, held unterminated, is kept and answered once its
  // newline comes.
  helper.send(pingOfSize(1, 1048576));
  helper.send("\n");
  EXPECT_EQ(helper.next()["id"], 1);
  EXPECT_EQ(helper.errors().find("dropped"), std::string::npos);

  // One byte more is dropped, and so is the rest of that message up to its
  // newline; the line after it is answered.
  const std::string overLong = pingOfSize(2, 1048577);
  helper.send(overLong);
  EXPECT_TRUE(helper.waitForError("zoved-mcp: dropped an over-long message\n"));
  // The leading newline ends the dropped message. Without it, ping 3 would count as more of the
  // tail and get no answer.
  helper.send("\n" + request(3, "ping").dump() + "\n");
  EXPECT_EQ(helper.next()["id"], 3);

  // A line that outgrows the limit twice before its newline is reported
  // twice (reads are at most 64 KiB, so 2.5 MB cross it exactly twice).
  helper.send(std::string(2500000, 'y'));
  // The count covers the whole run: one report from message 2 and two from here. With reads of 64
  // KiB a drop uses up at most 1048576 + 65536 = 1114112 bytes, so two fit into 2500000, while a
  // third would need over 3145728.
  EXPECT_TRUE(helper.waitForError("dropped an over-long message", 3));
  helper.send("tail\n" + request(4, "ping").dump() + "\n");
  // Had "tail" been taken for a message of its own, its error reply would come before this one.
  EXPECT_EQ(helper.next()["id"], 4);
  EXPECT_EQ(HelperProcess::occurrences(helper.errors(), "dropped an over-long message"), 3);
}

TEST(HelperEntryTest, EndOfInputOrAClosedOutputEndsTheProcessWithStatusZero) {
  {
    HelperProcess helper;
    helper.send("{\"jsonrpc\":\"2.0\",\"id\":1,");  // an unfinished line is simply left
    helper.closeInput();
    EXPECT_EQ(helper.waitForExit(), 0);
    EXPECT_EQ(helper.readLine(), std::nullopt);
  }
  {
    HelperProcess helper;
    helper.closeOutput();
    helper.sendMessage(request(1, "ping"));
    // The input is still open, so it is the failed write of the reply that ends the process.
    // Status 0 also means that it was not killed by a broken-pipe signal.
    EXPECT_EQ(helper.waitForExit(), 0);
  }
}

TEST(HelperEntryTest, AnInputPipeInNonBlockingModeIsWaitedOn) {
  // The bare helper is chosen for its warning, which tells the test when reading is about to
  // begin.
  HelperProcess helper(placeHelper(home() / "bare"), {}, std::nullopt, /*nonBlockingInput=*/true);
  // The warning comes just before the first read, which finds no data.
  ASSERT_TRUE(helper.waitForError("no Zoved app"));
  // Leaves time for a read on the empty pipe. Such a read fails at once in non-blocking mode, and
  // the helper must not take that for the end of input.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(helper.ask(request(1, "ping"))["id"], 1);
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(), 0);
}

}  // namespace
