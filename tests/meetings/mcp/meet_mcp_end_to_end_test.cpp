// An AI application's view: the built zoved-mcp, started as a child process
// and driven over its standard input and output, reaching the application's
// real socket server, controller and meetings database.

#include "account/user_session_manager.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/mcp/meet_mcp_controller.h"
#include "meetings/mcp/meet_mcp_settings.h"
#include "meetings/store/meet_transcript.h"
#include "meetings/store/meeting_database.h"
#include "tests/mcphelper/helper_process.h"
#include "tests/meetings/store/meeting_database_support.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QFileInfo>
#include <QTimeZone>
#include <QUuid>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

namespace {

using HelperTest::HelperProcess;
using nlohmann::json;

// A small answer budget, so a long transcript comes in several parts.
const QByteArray configuration = R"({"feature":{"enabled":true,"meeting_mcp_enabled":true},
  "mcp":{"default_on":true,"response_chars":4000,"list_page_size":10,"max_calls_per_minute":600}})";

// 95 seconds is 1.583 minutes, which the list later shows as 1.6.
MeetItem item(double createdAt, QString title, MeetItemStatus status) {
  MeetItem value = MeetDbTest::item(MeetJobKind::meeting, createdAt, status, std::move(title));
  value.durationSeconds = 95;
  return value;
}

std::string idText(const MeetItem& value) { return MeetDbTest::idText(value.id).toStdString(); }

// Wraps a tool's arguments in the JSON-RPC request that MCP uses for tool calls. The reply is
// matched to the request by id.
json toolCall(int id, const std::string& name, json arguments = json::object()) {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"method", "tools/call"},
          {"params", {{"name", name}, {"arguments", std::move(arguments)}}}};
}

// The fixture signs in, fills the shared database and starts the shared controller, then each test
// talks to it through its own helper process. Two ready meetings and two unfinished ones let the
// tests see both what is served and what is held back.
class MeetMCPEndToEndTest : public ::testing::Test {
 protected:
  // The session and the configuration have to be in place before the controller starts, because
  // the last assertion expects it to be serving at once.
  void SetUp() override {
    // Without a private keyring there is no stored session to sign in with, so the test is skipped
    // instead of failing on machines that lack one.
    if (!TestEnvironment::privateKeyringAvailable() || !StoredSession::store())
      GTEST_SKIP() << "needs the test keyring";
    TestEnvironment::useTestService(service);
    MeetConfigDocuments::useCached(configuration);
    ASSERT_TRUE(UserSessionManager::shared().isAuthenticated());

    // Creation times fall by 100 seconds from item to item, so newest first means ready,
    // uploading, failed, long_. With the two unfinished ones left out, a list should hold ready
    // and then long_.
    ready = stored(item(1'700'000'300, QStringLiteral("Roadmap review"), MeetItemStatus::ready));
    uploading = stored(item(1'700'000'200, QStringLiteral("Still uploading"), MeetItemStatus::uploading));
    failed = stored(item(1'700'000'100, QStringLiteral("Broken recording"), MeetItemStatus::failed));
    long_ = item(1'700'000'000, QStringLiteral("All-hands"), MeetItemStatus::ready);
    MeetTranscript transcript;
    for (int i = 0; i < 400; ++i) {
      transcript.utterances.append(MeetUtterance{.id = i,
                                                 .speaker = QStringLiteral("speaker_%1").arg(i % 3),
                                                 .text = QStringLiteral("line %1 of the all-hands, said at length").arg(i),
                                                 .start = i * 7.0,
                                                 .end = i * 7.0 + 6});
    }
    long_.transcriptJSON = QString::fromUtf8(*transcript.encode());
    long_ = stored(long_);

    // Set before start(), so the built helper's path is already known when serving begins.
    MeetMCPController::shared().setHelperPath(QStringLiteral(ZOVED_MCP_HELPER_PATH));
    MeetMCPController::shared().start();
    ASSERT_TRUE(MeetMCPController::shared().isServing());
  }

  // Waits for the write, so the item is in the database before the helper can ask for it. The
  // failure check is EXPECT because ASSERT cannot be used in a function that returns a value.
  MeetItem stored(MeetItem value) {
    auto future = MeetingDatabase::shared().upsert(value);
    future.waitForFinished();
    EXPECT_TRUE(future.result().has_value());
    return value;
  }

  // Sends one tool call under a fresh id and checks that the reply carries the same id. A tool's
  // own refusal still comes as a result with isError set; a JSON-RPC error has no result and gives
  // null JSON.
  json call(HelperProcess& helper, const std::string& name, json arguments = json::object()) {
    const json reply = helper.ask(toolCall(++nextID, name, std::move(arguments)));
    EXPECT_EQ(reply.value("id", -1), nextID) << reply.dump();
    return reply.contains("result") ? reply["result"] : json();
  }

  TestService service;
  MeetItem ready, uploading, failed, long_;
  int nextID = 0;
};

}  // namespace

TEST_F(MeetMCPEndToEndTest, AnAIApplicationListsSearchesAndReadsFinishedMeetingsThroughTheHelper) {
  HelperProcess helper;
  // MCP begins with initialize, so this goes out before the first tool call.
  const json init = helper.ask({{"jsonrpc", "2.0"},
                                {"id", ++nextID},
                                {"method", "initialize"},
                                {"params", {{"protocolVersion", "2025-06-18"}}}});
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "zoved");

  const json listed = call(helper, "list_meetings");
  // The default of true makes a missing isError field count as a failure.
  ASSERT_EQ(listed.value("isError", true), false) << listed.dump();
  const json& page = listed["structuredContent"];
  EXPECT_EQ(page["total"], 2);
  ASSERT_EQ(page["meetings"].size(), 2u);
  EXPECT_EQ(page["meetings"][0]["id"], idText(ready));
  EXPECT_EQ(page["meetings"][0]["duration_minutes"], 1.6);
  EXPECT_EQ(page["meetings"][1]["id"], idText(long_));
  // The text content is the same object, keys sorted.
  EXPECT_EQ(json::parse(listed["content"][0]["text"].get<std::string>()), page);

  // The title is spelled "Roadmap", so this also shows that the search ignores case.
  const json found = call(helper, "search_meetings", {{"query", "roadmap"}});
  ASSERT_EQ(found["structuredContent"]["total_matches"], 1) << found.dump();
  EXPECT_EQ(found["structuredContent"]["results"][0]["matched_in"], json::array({"title"}));

  // Items that are not ready answer with the application's sentence.
  const json notReady = call(helper, "get_meeting", {{"id", idText(uploading)}});
  EXPECT_EQ(notReady["isError"], true);
  EXPECT_EQ(notReady["structuredContent"]["code"], "not_ready");
  EXPECT_EQ(notReady["content"][0]["text"],
            "Zoved: this meeting is still being processed (uploading); try again in a few minutes.");
  const json noTranscript = call(helper, "get_meeting", {{"id", idText(failed)}});
  EXPECT_EQ(noTranscript["content"][0]["text"], "Zoved: this recording has no transcript (failed).");

  // The long transcript comes in parts within the budget, every line once.
  std::set<std::string> lines;
  // Empty for the first request. After that it holds the next_cursor of the part before, and the
  // loop ends when a part has none.
  std::optional<std::string> cursor;
  int pages = 0;
  int totalPages = 0;
  do {
    json arguments{{"id", idText(long_)}};
    if (cursor) arguments["cursor"] = *cursor;
    const json part = call(helper, "get_meeting", arguments);
    ASSERT_EQ(part.value("isError", true), false) << part.dump();
    const json& content = part["structuredContent"];
    // The structured content is written out again to measure it, which holds the whole answer
    // object to the budget and not just the transcript text.
    EXPECT_LE(json(content).dump().size(), 4000u);
    const json& slice = content["transcript"];
    EXPECT_EQ(slice["page"], ++pages);
    totalPages = slice["total_pages"];
    std::string text = slice["untrusted_meeting_content"];
    // The condition is <= so that the last line, which has no newline after it, is taken too. A
    // line already in the set makes insert report false.
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      EXPECT_TRUE(lines.insert(text.substr(start, end - start)).second) << "line served twice";
      start = end + 1;
    }
    cursor = slice.contains("next_cursor") ? std::optional(slice["next_cursor"].get<std::string>()) : std::nullopt;
  } while (cursor && pages < 100);
  // More than one part shows that the budget took effect, and the count has to equal the
  // total_pages announced along the way.
  EXPECT_GT(pages, 1);
  EXPECT_EQ(pages, totalPages);
  // Exactly 400 distinct lines means that none was lost at the edge between two parts and none was
  // cut in two.
  EXPECT_EQ(lines.size(), 400u);
  EXPECT_TRUE(lines.count("[00:07] Speaker 2: line 1 of the all-hands, said at length")) << *lines.begin();

  // Every answered call counted for today.
  EXPECT_GE(MeetMCPSettings::callsLast7Days(QDateTime::currentDateTimeUtc()), 3);
}

TEST_F(MeetMCPEndToEndTest, TheSocketIsTheOwnersAloneAndTheSwitchClosesItToTheHelper) {
  struct stat socketInfo {};
  struct stat folderInfo {};
  const QString path = MeetMCPController::socketPath();
  ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &socketInfo), 0);
  ASSERT_EQ(::stat(QFileInfo(path).absolutePath().toLocal8Bit().constData(), &folderInfo), 0);
  // The mask leaves out the file type bits that stat also reports. What remains is read and write
  // for the owner on the socket, and full access for the owner on its folder.
  EXPECT_EQ(socketInfo.st_mode & 0777, 0600u);
  EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);

  // The same helper process is kept across the switch, so the second call comes from a helper that
  // had already reached the server.
  HelperProcess helper;
  EXPECT_EQ(call(helper, "list_meetings").value("isError", true), false);

  // Switched off, the server goes; the helper's next call cannot reach it.
  MeetMCPSettings::setEnabled(false);
  // The controller may react to the changed setting a little later, so the test waits for the
  // server to be gone before calling again.
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return !MeetMCPController::shared().isServing(); }));
  const json refused = call(helper, "list_meetings");
  // The helper outlives the server and answers by itself, with a tool result the AI application
  // can read rather than a broken pipe.
  EXPECT_EQ(refused["isError"], true);
  EXPECT_EQ(refused["structuredContent"]["code"], "unreachable");
}
