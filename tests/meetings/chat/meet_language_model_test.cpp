/*
 * Exercises LiveMeetLanguageModel over HTTP: the request it posts, the text or single MeetLLMError
 * each reply turns into, the cases where it sends nothing, and its one token refresh. Its token
 * source, HTTP client and router lookup are passed in, so a test can replace one of them and keep
 * the rest. ask runs the coroutine to its end, which lets a test read as a plain call. The second
 * fixture takes the model from MeetComposition instead, with a stored session, to follow the
 * refresh through the account service.
 */
#include "meetings/chat/meet_language_model.h"

#include "core/error_message_catalog.h"
#include "meetings/chat/meet_summary_regenerator.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_path_mirror.h"
#include "meetings/service/meet_ticket.h"
#include "platform/net/http_client.h"
#include "tests/meetings/chat/meet_chat_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/stored_session.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

inline void PrintTo(MeetLLMError error, std::ostream* os) { *os << rawValue(error).toStdString(); }

// The model name, 321 and 0.25 reappear in the posted body; the last value is the time-out in
// seconds, which is not sent. A quarter is exact in binary, so it is written without rounding
// digits.
const MeetLLMOptions testOptions{QStringLiteral("gpt-test"), 321, 0.25, 30};

class MeetLanguageModelTest : public ::testing::Test {
 protected:
  void SetUp() override { TestEnvironment::useTestService(service); }

  MeetLLMResult ask(LiveMeetLanguageModel& model, QString system = QStringLiteral("Be brief."),
                    QList<MeetChatTurn> turns = {MeetChatTurn::user(QStringLiteral("What was decided?"))}) {
    return runTask(model.complete(std::move(system), std::move(turns), testOptions));
  }

  TestService service;
  ChatAccount account;
};

TEST_F(MeetLanguageModelTest, PostsTheSystemMessageFirstThenTheTurnsWithTheOptionsAndTheToken) {
  answerWith(service, {chatAnswer(QStringLiteral("  Ship on Friday.\n"))});
  LiveMeetLanguageModel model(accountTokenSource());

  // The quotes and the line feed in the last turn check the escaping in the body. The line feed
  // stays in the request, while the answer is trimmed.
  const MeetLLMResult answer = ask(model, QStringLiteral("Be brief."),
                                   {MeetChatTurn::user(QStringLiteral("A")), MeetChatTurn::assistant(QStringLiteral("a")),
                                    MeetChatTurn::user(QStringLiteral("B \"quoted\"\n"))});

  EXPECT_EQ(answer, MeetLLMResult(QStringLiteral("Ship on Friday.")));
  const auto sent = routerRequests(service);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].method, QStringLiteral("POST"));
  EXPECT_EQ(sent[0].header("authorization"), QByteArray("Bearer token-1"));
  EXPECT_EQ(sent[0].header("user-agent"), QByteArray("Zoved/1.0"));
  EXPECT_EQ(sent[0].header("content-type"), QByteArray("application/json"));
  // The bytes are compared, so the order of the keys counts. QJsonObject writes its keys sorted,
  // which would put max_tokens before messages and model, so a body built that way would not
  // match.
  EXPECT_EQ(sent[0].body, QByteArray(R"({"model":"gpt-test","messages":[{"role":"system","content":"Be brief."},)"
                                     R"({"role":"user","content":"A"},{"role":"assistant","content":"a"},)"
                                     R"({"role":"user","content":"B \"quoted\"\n"}],"max_tokens":321,)"
                                     R"("temperature":0.25})"));
}

TEST_F(MeetLanguageModelTest, AnEmptySystemTextAndNoTurnsStillSendTheSystemMessage) {
  answerWith(service, {chatAnswer(QStringLiteral("ok"))});
  LiveMeetLanguageModel model(accountTokenSource());

  // The system message is not left out when its text is empty, so a request without turns still
  // carries one message.
  EXPECT_TRUE(ask(model, QString(), {}).has_value());
  const auto sent = routerRequests(service);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sentMessages(sent[0]), QStringList{"system: "});
}

TEST_F(MeetLanguageModelTest, EachAnswerBecomesTextOrOneError) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    MeetLLMResult expected;
  };
  // Only the first choice is used, and it is trimmed. A successful status without usable text is
  // empty, whether the body is blank, malformed or holds a number as content. Of the failing ones,
  // 408, 429, 503 and a lost connection are transient, which tells the caller that another try may
  // help, while 400 and 404 are refused.
  const std::vector<Case> cases{
      {"two choices", ScriptedAnswer::json(200, TestService::chatCompletionJson({" first\n", "second"})),
       QStringLiteral("first")},
      {"201 counts as success", ScriptedAnswer::json(201, TestService::chatCompletionJson(QStringLiteral("made"))),
       QStringLiteral("made")},
      {"blank content", chatAnswer(QStringLiteral(" \n\t ")), std::unexpected(MeetLLMError::empty)},
      {"not JSON", ScriptedAnswer::json(200, "Internal answer"), std::unexpected(MeetLLMError::empty)},
      {"blank body", ScriptedAnswer::json(200, ""), std::unexpected(MeetLLMError::empty)},
      {"no choices", ScriptedAnswer::json(200, R"({"choices":[]})"), std::unexpected(MeetLLMError::empty)},
      {"content not text", ScriptedAnswer::json(200, R"({"choices":[{"message":{"content":7}}]})"),
       std::unexpected(MeetLLMError::empty)},
      {"404", ScriptedAnswer::json(404, "{}"), std::unexpected(MeetLLMError::refused)},
      {"400", ScriptedAnswer::json(400, "{}"), std::unexpected(MeetLLMError::refused)},
      {"408", ScriptedAnswer::json(408, "{}"), std::unexpected(MeetLLMError::transient)},
      {"429", ScriptedAnswer::json(429, "{}"), std::unexpected(MeetLLMError::transient)},
      {"503", ScriptedAnswer::json(503, "{}"), std::unexpected(MeetLLMError::transient)},
      {"dropped connection", ScriptedAnswer::dropped(), std::unexpected(MeetLLMError::transient)},
  };
  // A dropped answer on a machine that is online is worth another try.
  MeetPathMirror::write(MeetPathState::satisfied);
  LiveMeetLanguageModel model(accountTokenSource());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the count below belongs to this case alone.
    service.clearRequests();
    answerWith(service, {c.answer});
    LogCapture log;
    EXPECT_EQ(ask(model), c.expected);
    // Exactly one request goes out even for a transient error: trying again is left to the caller.
    EXPECT_EQ(routerRequests(service).size(), 1U);
    // A dropped connection delivers no status, so no status line may be logged for it whatever the
    // script holds. The comparison works both ways: the line has to be there for a refused status
    // and absent for the others.
    const bool refusedStatus = c.answer.status >= 300 && !c.answer.drop;
    EXPECT_EQ(log.contains(QStringLiteral("meet llm http %1").arg(c.answer.status)), refusedStatus);
    // Neither the question nor the token reaches the log.
    EXPECT_FALSE(log.contains(QStringLiteral("What was decided")));
    EXPECT_FALSE(log.contains(QStringLiteral("token-1")));
  }
}

TEST_F(MeetLanguageModelTest, NoRouterOrOneThatWouldCarryTheTokenInTheClearIsRefusedUnsent) {
  const std::vector<std::pair<const char*, std::optional<QUrl>>> cases{
      {"no endpoint", std::nullopt},
      {"plain http to another host", QUrl(QStringLiteral("http://router.example.com/llm"))},
      {"no scheme", QUrl(QStringLiteral("router.example.com/llm"))},
  };
  for (const auto& [name, url] : cases) {
    SCOPED_TRACE(name);
    int tokenReads = 0;
    LiveMeetLanguageModel model(
        [&] {
          ++tokenReads;
          return std::optional<QString>(QStringLiteral("token-1"));
        },
        nullptr, [url] { return url; });
    LogCapture log;
    EXPECT_EQ(ask(model), std::unexpected(MeetLLMError::refused));
    // The address is judged before the token is asked for, so a refused router never causes the
    // token to be read, let alone refreshed.
    EXPECT_EQ(tokenReads, 0);
    EXPECT_FALSE(log.contains(QStringLiteral("MEET_LLM_401_REFRESH")));
  }
  // Covers all paths of the service, the refresh included.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(MeetLanguageModelTest, AnHttpsRouterIsUsedAsConfigured) {
  // Nothing listens there; what matters is that the request is attempted.
  LiveMeetLanguageModel model(accountTokenSource(), nullptr,
                              [] { return std::optional<QUrl>(QUrl(QStringLiteral("https://127.0.0.1:1/llm"))); });
  // Which error comes back depends on the state of the network path, so the test only rules out
  // the refusal that would mean nothing was tried.
  EXPECT_NE(ask(model), std::unexpected(MeetLLMError::refused));
}

TEST_F(MeetLanguageModelTest, ARefusedConnectionWhileThePathIsDownIsOffline) {
  quint16 port = 0;
  {
    // The inner block closes the probe again, which leaves a port number at which nothing listens.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    port = probe.serverPort();
  }
  // The path state decides the error: a lost connection is offline while the path is down, but
  // transient while it is up, as in the table of answers above.
  MeetPathMirror::write(MeetPathState::unsatisfied);
  LiveMeetLanguageModel model(accountTokenSource(), nullptr, [port] {
    return std::optional<QUrl>(QUrl(QStringLiteral("http://127.0.0.1:%1/llm").arg(port)));
  });
  LogCapture log;
  EXPECT_EQ(ask(model), std::unexpected(MeetLLMError::offline));
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_TRANSPORT lane=llm")));
}

TEST_F(MeetLanguageModelTest, NoTokenAtFirstRefreshesOnceAndAsksWithTheTokenThatFollows) {
  answerWith(service, {chatAnswer(QStringLiteral("Yes."))});
  int tokenReads = 0;
  LiveMeetLanguageModel model([&]() -> std::optional<QString> {
    ++tokenReads;
    // A missing token is handled like a rejected one: the model refreshes and reads the source a
    // second time. Nothing is sent before that, so the router sees a single request, with token-2.
    if (tokenReads == 1) return std::nullopt;
    return QStringLiteral("token-2");
  });
  LogCapture log;

  EXPECT_EQ(ask(model), MeetLLMResult(QStringLiteral("Yes.")));
  EXPECT_EQ(tokenReads, 2);
  ASSERT_EQ(routerRequests(service).size(), 1U);
  EXPECT_EQ(routerRequests(service)[0].header("authorization"), QByteArray("Bearer token-2"));
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_LLM_401_REFRESH")));
}

// A router that keeps sending a byte now and then never trips the client's
// wait for silence; the options' time-out bounds the whole exchange.
TEST_F(MeetLanguageModelTest, ARouterThatTricklesItsAnswerEndsAtTheTimeOut) {
  ScriptedAnswer trickling = chatAnswer(QStringLiteral("Eventually. ").repeated(30));
  trickling.trickle = std::chrono::milliseconds(10);
  // Uncompressed, so that each byte leaves as it is written.
  trickling.contentType = "application/octet-stream";
  // Guards the set-up. The text alone has 12 times 30, or 360 bytes, which at 10 ms each take 3.6
  // seconds. If the body got shorter than the 2 seconds allowed below, the answer could simply
  // finish, and the time-out would go untested.
  ASSERT_GT(trickling.body.size() * trickling.trickle, std::chrono::seconds(2));
  answerWith(service, {trickling, chatAnswer(QStringLiteral("Next."))});
  // A client of its own: no connection kept from an earlier test's service.
  HttpClient session;
  LiveMeetLanguageModel model(accountTokenSource(), &session);
  MeetLLMOptions options = testOptions;
  // Half a second, well under the 2 seconds that runTask waits, so it is the model that ends the
  // exchange and not the test.
  options.timeout = 0.5;
  LogCapture log;

  const MeetLLMResult answer =
      runTask(model.complete(QStringLiteral("Be brief."), {MeetChatTurn::user(QStringLiteral("Q?"))}, options),
              std::chrono::seconds(2));

  ASSERT_EQ(answer, std::unexpected(MeetLLMError::transient));
  EXPECT_EQ(routerRequests(service).size(), 1U);
  // Running out of time counts as transient, so the user reads an invitation to try again and not
  // a refusal.
  EXPECT_EQ(ErrorMessageCatalog::shared().message(MeetSummaryRegenerator::reason(answer.error())),
            QStringLiteral("Couldn't do that just now. Please try again."));
  EXPECT_TRUE(log.contains(QStringLiteral("meet llm request passed its time-out")));
  // The next question is asked and answered.
  EXPECT_EQ(ask(model), MeetLLMResult(QStringLiteral("Next.")));
}

TEST_F(MeetLanguageModelTest, TheChatAndRewriteOptionsComeFromTheChatSection) {
  const MeetConfigSnapshot::Chat& chat = MeetConfigStore::shared().current().chat;
  EXPECT_EQ(MeetLLMOptions::current(),
            (MeetLLMOptions{chat.model, chat.maxTokens, chat.temperature, chat.timeoutSeconds}));
  EXPECT_EQ(MeetLLMOptions::rewrite(),
            (MeetLLMOptions{chat.model, chat.rewriteMaxTokens, chat.temperature, chat.rewriteTimeoutSeconds}));
  // Were the two time-outs equal, the comparisons above could not tell whether rewrite reads its
  // own value or the chat's.
  EXPECT_NE(MeetLLMOptions::current().timeout, MeetLLMOptions::rewrite().timeout);
}

// The signed-in account of a previous run, refreshed through the account
// service of the test service.
class MeetLanguageModelSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so a machine without the keyring
    // reports a skip and not a failure.
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring";
    TestEnvironment::useTestService(service);
    ASSERT_TRUE(StoredSession::store());
  }

  TestService service;
};

TEST_F(MeetLanguageModelSessionTest, TwoRejectionsMakeTwoRequestsAndOneRefreshThenNotSignedIn) {
  // The one scripted 401 answers both attempts.
  answerWith(service, {ScriptedAnswer::json(401, R"({"error":"expired"})")});
  LogCapture log;

  EXPECT_EQ(runTask(MeetComposition::languageModel().complete(QStringLiteral("s"), {}, testOptions)),
            std::unexpected(MeetLLMError::notSignedIn));

  const auto sent = routerRequests(service);
  // A second rejection ends the exchange. Without that bound, a router that rejects each token
  // would keep the model refreshing and asking without end.
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(service.requestCount(QStringLiteral("/zoved/refresh")), 1U);
  // The second attempt carries the refreshed token.
  EXPECT_EQ(sent[0].header("authorization"), QByteArray("Bearer access-1"));
  EXPECT_EQ(sent[1].header("authorization"), QByteArray("Bearer access-2"));
  EXPECT_TRUE(log.contains(QStringLiteral("Reactive token refresh triggered reason=meet_llm_401")));
  EXPECT_FALSE(log.contains(QStringLiteral("access-1")));
}

TEST_F(MeetLanguageModelSessionTest, ARejectionThenAnAnswerReturnsTheAnswer) {
  answerWith(service, {ScriptedAnswer::json(401, "{}"), chatAnswer(QStringLiteral("Fine."))});
  // The first rejection stays hidden from the caller: the refresh and the second request take
  // place inside the same complete call, and only the answer comes out.
  EXPECT_EQ(runTask(MeetComposition::languageModel().complete(QStringLiteral("s"), {}, testOptions)),
            MeetLLMResult(QStringLiteral("Fine.")));
  EXPECT_EQ(routerRequests(service).size(), 2U);
}

}  // namespace
