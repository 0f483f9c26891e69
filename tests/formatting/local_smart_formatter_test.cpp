/*
 * Checks the on-device formatter from the prompt it builds to the answers it accepts from the
 * model server. Prompts are compared as text. Requests go to a TestService whose scripted answers
 * to /completion lead either to formatted text or to an error reason, and the last recorded
 * request is then inspected. Two further tests cover a missing model file and a port on which
 * nothing listens.
 */
#include "formatting/local_smart_formatter.h"

#include "formatting/smart_formatting_model_manager.h"
#include "platform/net/http_client.h"
#include "text/prompt_context_manager.h"
#include "tests/formatting/slm_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/test_service.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Folds success and failure into one string so that a table can compare either. The "ok: " prefix
// keeps formatted text apart from an error reason.
QString reasonOf(const SmartFormattingResult<QString>& result) {
  return result ? QStringLiteral("ok: ") + *result : result.error().reason;
}

}  // namespace

TEST(LocalSmartFormatter, ThePromptIsChatMLAroundTheBuiltInInstructions) {
  // The size and the line count pin the instructions, so a change of their length fails here and
  // has to be made in both places.
  EXPECT_EQ(LocalSmartFormatter::systemInstructions().size(), 1007);
  EXPECT_EQ(LocalSmartFormatter::systemInstructions().count('\n'), 9);

  const QString plain = LocalSmartFormatter::buildLocalPrompt("raw words", AppContext{});
  // The prompt stops right after the assistant header, leaving that turn open for the model to
  // continue.
  EXPECT_EQ(plain, "<|im_start|>system\n" + LocalSmartFormatter::systemInstructions() +
                       "<|im_end|>\n<|im_start|>user\nraw words<|im_end|>\n<|im_start|>assistant\n");
  EXPECT_FALSE(plain.contains("APP SPECIFIC INSTRUCTIONS:"));

  AppContext mail;
  mail.bundleID = "com.apple.mail";
  const QString withRule = LocalSmartFormatter::buildLocalPrompt("raw words", mail);
  // The rule text is read from PromptContextManager instead of being repeated here, so only its
  // position after the instructions, inside the system turn, is fixed.
  const auto instructions = PromptContextManager::getContextInstructions(mail);
  ASSERT_TRUE(instructions.has_value());
  EXPECT_TRUE(withRule.contains(LocalSmartFormatter::systemInstructions() + "\n\nAPP SPECIFIC INSTRUCTIONS:\n" +
                                *instructions + "<|im_end|>"));
}

TEST(LocalSmartFormatter, WithoutAModelItFailsAtOnceAndSendsNothing) {
  // The configuration names a model file but this test creates none, so the failure comes from the
  // path lookup.
  writeSmartFormattingConfig();
  const auto result = runTask(LocalSmartFormatter().format("text", AppContext{}));
  EXPECT_EQ(reasonOf(result), "bundled model path missing");
}

TEST(LocalSmartFormatter, TheCompletionRequestAndItsAnswers) {
  TestService service;
  const struct {
    const char* name;
    ScriptedAnswer answer;
    QString expected;
  } cases[] = {
      {"content trimmed", ScriptedAnswer::json(200, R"({"content":"  Done.\n","tokens":3})"), "ok: Done."},
      {"no content", ScriptedAnswer::json(200, R"({"tokens":0})"), "empty output"},
      {"blank content", ScriptedAnswer::json(200, R"({"content":" \n "})"), "empty output"},
      {"content not text", ScriptedAnswer::json(200, R"({"content":5})"), "decode: \"content\" is not a string"},
      {"503 without a body", ScriptedAnswer{503, "", "text/plain"}, "local server HTTP 503: "},
      {"401 with a body", ScriptedAnswer::json(401, R"({"error":"invalid api key"})"),
       R"(local server HTTP 401: {"error":"invalid api key"})"},
      {"body not UTF-8", ScriptedAnswer{500, "\xff\xfe", "text/plain"}, "local server HTTP 500: <no body>"},
      {"long body cut to 500", ScriptedAnswer{500, QByteArray(600, 'x'), "text/plain"},
       "local server HTTP 500: " + QString(500, 'x')},
      {"an answer over the cap", ScriptedAnswer::padded(R"({"content":"Done."})", HttpRequest::defaultMaxBodyBytes),
       "response body larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    // Clearing before each case leaves only the last case's request in the service when the loop
    // ends, and that is the one examined below.
    service.clearRequests();
    service.script("POST", "/completion", c.answer);
    const auto result = runTask(LocalSmartFormatter::callLlamaServer("the prompt", service.port(), "k3y"));
    EXPECT_EQ(reasonOf(result), c.expected) << c.name;
    // What logs and events carry of a refusal: its status and size.
    if (c.expected.startsWith("local server HTTP")) {
      // The size is that of the whole body, not of the excerpt in the reason. The body of 600
      // bytes gives 500 characters in the reason but 600 here.
      EXPECT_EQ(result.error().loggable(), QStringLiteral("local server HTTP %1: <reply of %2 bytes withheld>")
                                               .arg(c.answer.status)
                                               .arg(c.answer.body.size()))
          << c.name;
    }
  }

  const RecordedRequest request = service.requests("/completion").back();
  EXPECT_EQ(request.header("authorization"), "Bearer k3y");
  EXPECT_EQ(request.header("content-type"), "application/json");
  const QJsonObject body = QJsonDocument::fromJson(request.body).object();
  EXPECT_EQ(body["prompt"], "the prompt");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["n_predict"], 2048);
  EXPECT_EQ(body["temperature"], 0);
  EXPECT_DOUBLE_EQ(body["repeat_penalty"].toDouble(), 1.1);
  // The first stop string is the marker that closes a turn in the prompt, so generation ends with
  // the assistant's turn.
  EXPECT_EQ(body["stop"], QJsonArray({"<|im_end|>", "###", "Input:"}));
}

TEST(LocalSmartFormatter, NoServerListeningIsATransportError) {
  int closedPort = 0;
  {
    // Listening on port 0 lets the system pick a free port. The end of the scope closes the
    // socket, so the number is known but nobody answers on it.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    closedPort = probe.serverPort();
  }
  const auto result = runTask(LocalSmartFormatter::callLlamaServer("p", closedPort, "k3y"));
  ASSERT_FALSE(result.has_value());
  // An HTTP prefix would mean that some server had replied; a refused connection has to be told
  // apart from that.
  EXPECT_FALSE(result.error().reason.startsWith("local server HTTP")) << result.error().reason.toStdString();
}
