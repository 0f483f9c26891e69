#include "formatting/cloud_smart_formatter.h"

#include "account/account_telemetry.h"
#include "core/core_settings.h"
#include "core/remote_config.h"
#include "core/telemetry.h"
#include "formatting/cloud_system_prompt.h"
#include "formatting/smart_formatting_records.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/net/http_client.h"
#include "recognition/recognition_settings.h"
#include "tests/support/coro.h"
#include "tests/support/qt_printers.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using namespace SmartFormattingWire;

UserDefaults& defaults() { return UserDefaults::standard(); }

const AppContext noContext;

// Events as they are sent, to look for a key in them.
class CloudTelemetry : public TelemetryBackend {
 public:
  CloudTelemetry() {
    Telemetry::setBackendProvider([this] { return this; });
  }
  ~CloudTelemetry() override { installAccountTelemetry(); }

  bool isUsageDataSharingEnabled() const override { return true; }
  void trackEvent(EventType, QVariantMap properties) override {
    text += QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(properties)).toJson());
  }
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) override {
    trackEvent(event, std::move(properties));
    if (completion) completion(true);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("device"); }
  std::optional<QString> currentAccessToken() const override { return std::nullopt; }

  QString text;
};

QByteArray chatAnswer(const QString& content) {
  return encode(ChatResponseBody{QList<ChatChoice>{ChatChoice{ChatChoiceMessage{"assistant", content}, {}}}}.toJson());
}

// The router, the providers' hosts and the account's service on the test
// service; the prompts are the built-in ones.
class CloudSmartFormatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    useRemoteSettings({{"router.llm_router_url", routerURL()}});
    SmartFormattingProviders::overrideProviderOriginForTesting(service.baseUrl());
  }
  void TearDown() override { SmartFormattingProviders::overrideProviderOriginForTesting(std::nullopt); }

  QString routerURL() const { return service.baseUrl() + QStringLiteral("/llm/v1/chat/completions"); }

  void useRemoteSettings(const QJsonObject& settings) {
    CoreSettings::shared().setRemoteConfigPayload(
        QJsonDocument(QJsonObject{{"settings", settings}}).toJson(QJsonDocument::Compact));
    SharedInstances::install(std::make_unique<RemoteConfig>());
  }

  static CloudSmartFormatter router(FormattingMode mode = FormattingMode::pushToTalk) {
    return CloudSmartFormatter(QStringLiteral("token-1"), SmartFormattingProviders::bundledProxy(), mode);
  }
  static CloudSmartFormatter own(QString key = QStringLiteral("sk-own-1")) {
    return CloudSmartFormatter(std::move(key), std::nullopt, FormattingMode::pushToTalk);
  }

  static SmartFormattingResult<QString> run(CloudSmartFormatter formatter, const QString& text,
                                            const AppContext& context = noContext) {
    return runTask(formatter.format(text, context));
  }

  static QString reasonOf(const SmartFormattingResult<QString>& result) {
    return result ? QStringLiteral("<ok: %1>").arg(*result) : result.error().reason;
  }

  QString systemPromptFor(FormattingMode mode, const AppContext& context = noContext) const {
    return CloudSystemPromptBuilder::buildCloudSystemPrompt(context, RemoteConfig::shared().smartFormattingPrompts(),
                                                            mode);
  }

  TestService service;
};

TEST_F(CloudSmartFormatterTest, RouterRequestCarriesTheTokenTheRouterModelAndTheWrappedTranscript) {
  // The user's own provider settings do not apply to the router.
  SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::anthropicClaude);
  SmartFormattingSettings::setCloudModel(QStringLiteral("user-model"));
  SmartFormattingSettings::setCloudBaseURL(service.baseUrl() + "/own");
  service.script("POST", "/llm/v1/chat/completions", ScriptedAnswer::json(200, chatAnswer("  Hello.  ")));
  LogCapture logs;

  const AppContext context{QStringLiteral("com.apple.Terminal"), QStringLiteral("zsh")};
  EXPECT_EQ(run(router(FormattingMode::handsFree), "hello", context), "Hello.");

  const std::vector<RecordedRequest> sent = service.requests("/llm/v1/chat/completions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer token-1");
  EXPECT_EQ(sent[0].header("user-agent"), "Zoved/1.0");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  const auto body = decodeBody<ChatRequestBody>(sent[0].body);
  ASSERT_TRUE(body) << body.error().toStdString();
  EXPECT_EQ(*body, (ChatRequestBody{"gpt-oss-120b",
                                    {ChatMessage{"system", systemPromptFor(FormattingMode::handsFree, context)},
                                     ChatMessage{"user", "RAW TRANSCRIPT START\nhello\nRAW TRANSCRIPT END"}},
                                    2048,
                                    0}));
  const QJsonObject raw = QJsonDocument::fromJson(sent[0].body).object();
  EXPECT_TRUE(raw.value("max_tokens").isDouble());
  EXPECT_EQ(raw.keys(), (QStringList{"max_tokens", "messages", "model", "temperature"}));

  EXPECT_TRUE(logs.contains("[ZOVED_FORMAT] proxy request url=" + routerURL() + " model=gpt-oss-120b auth=token="));
  EXPECT_TRUE(logs.contains("[ZOVED_FORMAT] proxy ok http=200 url=" + routerURL()));
  EXPECT_FALSE(logs.contains("token-1"));
}

TEST_F(CloudSmartFormatterTest, OwnCompatibleProviderUsesTheStoredURLAndModelOrTheEntryDefaults) {
  service.script("POST", "/own/v1/chat/completions", ScriptedAnswer::json(200, chatAnswer("ok")));
  service.script("POST", "/v1/chat/completions", ScriptedAnswer::json(200, chatAnswer("ok")));
  service.script("POST", "/fixed", ScriptedAnswer::json(200, chatAnswer("ok")));
  struct Case {
    const char* name;
    std::optional<QString> baseURL;
    std::optional<QString> model;
    std::optional<SmartFormattingProviderConfig> fixed;
    QString path;
    QString expectedModel;
  };
  const SmartFormattingProviderConfig custom{"custom", "Custom", SmartFormattingProviderConfig::Kind::openAICompatible,
                                             service.baseUrl() + "/fixed", std::nullopt};
  const Case cases[] = {
      {"stored URL and model", " " + service.baseUrl() + "/own/v1/chat/completions\n", QStringLiteral("m-1"),
       std::nullopt, "/own/v1/chat/completions", "m-1"},
      {"URL of spaces: the openai row", QStringLiteral("   "), std::nullopt, std::nullopt, "/v1/chat/completions",
       "gpt-4o-mini"},
      {"groq's URL picks groq's model", service.baseUrl() + "/openai/v1/chat/completions", std::nullopt, std::nullopt,
       "/openai/v1/chat/completions", "llama-3.1-8b-instant"},
      {"fixed entry without a model: the stored one", QStringLiteral("ignored"), QStringLiteral("m-2"), custom,
       "/fixed", "m-2"},
      {"fixed entry, nothing stored", std::nullopt, std::nullopt, custom, "/fixed", "gpt-4o-mini"},
  };
  service.script("POST", "/openai/v1/chat/completions", ScriptedAnswer::json(200, chatAnswer("ok")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRequests();
    SmartFormattingSettings::setCloudBaseURL(c.baseURL);
    SmartFormattingSettings::setCloudModel(c.model);
    const CloudSmartFormatter formatter(QStringLiteral("sk-own-1"), c.fixed, FormattingMode::pushToTalk);
    EXPECT_EQ(run(formatter, "text"), "ok");
    const std::vector<RecordedRequest> sent = service.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-own-1");
    EXPECT_EQ(decodeBody<ChatRequestBody>(sent[0].body)->model, c.expectedModel);
  }
}

TEST_F(CloudSmartFormatterTest, LegacyMistralMigratesOnTheCallAndSendsTheCompatibleForm) {
  defaults().setString("zoved.smartFormatting.cloudProvider", "mistral");
  service.script("POST", "/v1/chat/completions", ScriptedAnswer::json(200, chatAnswer("ok")));
  EXPECT_EQ(run(own(), "text"), "ok");
  ASSERT_EQ(service.requestCount("/v1/chat/completions"), 1u);
  EXPECT_EQ(decodeBody<ChatRequestBody>(service.requests()[0].body)->model, "mistral-small");
  EXPECT_EQ(defaults().string("zoved.smartFormatting.cloudProvider"), "openAICompatible");
}

TEST_F(CloudSmartFormatterTest, URLsThatMayNotCarryAKeyFailBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    CloudSmartFormatter formatter;
    QString reason;
  };
  const Case cases[] = {
      {"router switched off", [this] { useRemoteSettings({{"router.llm_router_url", " "}}); }, router(),
       "cloud proxy disabled by remote config"},
      {"router over plain http", [this] { useRemoteSettings({{"router.llm_router_url", "http://router.example.com/v1"}}); },
       router(), "insecure OpenAI-compatible URL"},
      {"own URL over plain http",
       [] { SmartFormattingSettings::setCloudBaseURL(QStringLiteral("http://llm.example.com/v1/chat/completions")); },
       own(), "insecure OpenAI-compatible URL"},
      {"own URL unparsable", [] { SmartFormattingSettings::setCloudBaseURL(QStringLiteral("http://[bad")); }, own(),
       "invalid OpenAI-compatible URL"},
      {"Gemini override over plain http",
       [] {
         SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::googleGemini);
         defaults().setString("zoved.smartFormatting.geminiBaseURL", "http://gemini.example.com/v1/x");
       },
       own(), "insecure Gemini URL"},
      {"Gemini override unparsable",
       [] {
         SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::googleGemini);
         defaults().setString("zoved.smartFormatting.geminiBaseURL", "http://[bad");
       },
       own(), "invalid Gemini URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    LogCapture logs;
    EXPECT_EQ(reasonOf(run(c.formatter, "text")), c.reason);
    EXPECT_EQ(service.requests().size(), 0u);
    EXPECT_FALSE(logs.contains("sk-own-1") || logs.contains("token-1"));
    // Back to a usable state for the next case.
    useRemoteSettings({{"router.llm_router_url", routerURL()}});
    SmartFormattingSettings::setCloudBaseURL(std::nullopt);
    SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::openAICompatible);
    defaults().remove("zoved.smartFormatting.geminiBaseURL");
  }
}

TEST_F(CloudSmartFormatterTest, TheRouterSwitchedOffLeavesTheUsersOwnKeyWorking) {
  useRemoteSettings({{"router.llm_router_url", ""}});
  service.script("POST", "/v1/chat/completions", ScriptedAnswer::json(200, chatAnswer("own")));
  EXPECT_EQ(reasonOf(run(router(), "text")), "cloud proxy disabled by remote config");
  EXPECT_EQ(run(own(), "text"), "own");
}

TEST_F(CloudSmartFormatterTest, CompatibleRepliesAndTheirReasons) {
  QByteArray notUtf8("\xff\xfe\xfd", 3);
  const QByteArray longBody = QByteArray(500, 'a') + QByteArray(1500, 'b');
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    QString expected;  // the text, or the reason
  };
  auto text = [](QByteArray body) {
    ScriptedAnswer a = ScriptedAnswer::json(200, std::move(body));
    a.contentType = "text/plain";
    return a;
  };
  const Case cases[] = {
      {"choice with only text", ScriptedAnswer::json(200, R"({"choices":[{"text":" t "}]})"), "t"},
      {"null message, text", ScriptedAnswer::json(200, R"({"choices":[{"message":null,"text":"x"}]})"), "x"},
      {"content wins over text",
       ScriptedAnswer::json(200, R"({"choices":[{"message":{"content":"c"},"text":"t"},{"text":"2"}]})"), "c"},
      {"empty choices", ScriptedAnswer::json(200, R"({"choices":[]})"), "no content in response"},
      {"no choices", ScriptedAnswer::json(200, R"({"id":"x"})"), "no content in response"},
      {"message without content", ScriptedAnswer::json(200, R"({"choices":[{"message":{"role":"assistant"}}]})"),
       "no content in response"},
      {"content of spaces", ScriptedAnswer::json(200, R"({"choices":[{"message":{"content":" \n "}}]})"),
       "empty output"},
      {"plain text", text("A sentence.\n"), "A sentence."},
      {"JSON of another shape is taken as text", ScriptedAnswer::json(200, R"({"choices":"no"})"),
       R"({"choices":"no"})"},
      {"500 with a long body", ScriptedAnswer::json(500, longBody),
       "HTTP 500 " + QString(500, QLatin1Char('a'))},
      {"503 not UTF-8", ScriptedAnswer::json(503, notUtf8), "HTTP 503 <no body>"},
      {"401 from the user's own provider", ScriptedAnswer::json(401, "{}"),
       QString::fromUtf8("HTTP 401 – proxy rejected login token (JWT expired, or signing-secret/issuer mismatch). "
                         "Not a Cerebras/billing issue.")},
      // Never read whole, whatever the status.
      {"an answer over the cap", ScriptedAnswer::padded(chatAnswer("ok"), HttpRequest::defaultMaxBodyBytes),
       "response body larger than 1048576 bytes"},
      {"a refusal over the cap", [] {
         ScriptedAnswer a = ScriptedAnswer::padded("{}", HttpRequest::defaultMaxBodyBytes);
         a.status = 500;
         return a;
       }(),
       "response body larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.script("POST", "/v1/chat/completions", c.answer);
    const SmartFormattingResult<QString> result = run(own(), "text");
    EXPECT_EQ(result ? *result : result.error().reason, c.expected);
  }

  for (const QByteArray& body : {QByteArray(), QByteArray(" \n"), notUtf8}) {
    service.script("POST", "/v1/chat/completions", text(body));
    LogCapture logs;
    EXPECT_TRUE(reasonOf(run(own(), "text")).startsWith("decode: ")) << body.toHex().toStdString();
    EXPECT_TRUE(logs.contains(QString::fromUtf8("CloudSmartFormatter [OpenAI-compat]: decode failed — ")));
  }
  EXPECT_EQ(service.requestCount("/zoved/refresh"), 0u);
}

// An error page in front of the router must not replace the dictation.
TEST_F(CloudSmartFormatterTest, TheRoutersAnswerIsItsJSONOrAFailure) {
  useRemoteSettings({{"router.llm_router_url", routerURL()}});
  ScriptedAnswer page = ScriptedAnswer::json(200, "<html><body>Service temporarily unavailable</body></html>");
  page.contentType = "text/html";
  for (const ScriptedAnswer& answer : {page, ScriptedAnswer::json(200, "Please try again later.")}) {
    service.script("POST", "/llm/v1/chat/completions", answer);
    LogCapture logs;
    EXPECT_TRUE(reasonOf(run(router(), "my dictation")).startsWith("decode: "));
    EXPECT_TRUE(logs.contains("[ZOVED_FORMAT] proxy answer not JSON, resp_bytes=")) << logs.allText().toStdString();
    EXPECT_FALSE(logs.contains("temporarily")) << "the body stays out of the log";
  }
  service.script("POST", "/llm/v1/chat/completions", ScriptedAnswer::json(200, chatAnswer("My dictation.")));
  EXPECT_EQ(run(router(), "my dictation").value_or(QString()), "My dictation.");
}

TEST_F(CloudSmartFormatterTest, TheRequestTimeOutComesFromRemoteConfiguration) {
  useRemoteSettings({{"router.llm_router_url", routerURL()}, {"cloud.request_timeout_seconds", "1"}});
  ScriptedAnswer slow = ScriptedAnswer::json(200, chatAnswer("late"));
  slow.delay = std::chrono::seconds(4);
  service.script("POST", "/llm/v1/chat/completions", slow);
  EXPECT_EQ(reasonOf(run(router(), "text")), "The request timed out.");
}

// The reason keeps the excerpt for the caller; the line shows only the
// reply's size, since the reply can quote the dictation.
TEST_F(CloudSmartFormatterTest, ErrorLinesNameTheStatusTheURLWithoutQueryAndTheReplysSizeOnly) {
  SmartFormattingSettings::setCloudBaseURL(service.baseUrl() + "/own?key=sk-own-1&x=1");
  const QByteArray body = R"({"error":"slow down for sk-own-1, text: my words"})";
  service.script("POST", "/own", ScriptedAnswer::json(429, body));
  LogCapture logs;
  const SmartFormattingResult<QString> refused = run(own(), "my words");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, R"(HTTP 429 {"error":"slow down for <redacted>, text: my words"})");
  EXPECT_EQ(refused.error().loggable(), QStringLiteral("HTTP 429 <reply of %1 bytes withheld>").arg(body.size()));
  EXPECT_TRUE(logs.contains(QString::fromUtf8("[ZOVED_FORMAT] proxy error http=429 url=") + service.baseUrl() +
                            QString::fromUtf8("/own — <reply of %1 bytes withheld>").arg(body.size())))
      << logs.allText().toStdString();
  EXPECT_FALSE(logs.contains("my words"));
  EXPECT_FALSE(logs.contains("sk-own-1"));
  EXPECT_FALSE(logs.contains("?key="));
}

// A 401 from the router starts one token refresh; the call still fails.
TEST_F(CloudSmartFormatterTest, ARouter401StartsOneRefreshAndTheUsersOwn401None) {
  ASSERT_TRUE(StoredSession::store());
  service.script("POST", "/llm/v1/chat/completions", ScriptedAnswer::json(401, R"({"error":"expired"})"));
  service.script("POST", "/v1/chat/completions", ScriptedAnswer::json(401, R"({"error":"bad key"})"));

  EXPECT_TRUE(reasonOf(run(own(), "text")).startsWith("HTTP 401 – proxy rejected login token"));
  TestEnvironment::processEvents();
  EXPECT_EQ(service.requestCount("/zoved/refresh"), 0u);

  EXPECT_TRUE(reasonOf(run(router(), "text")).startsWith("HTTP 401 – proxy rejected login token"));
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/refresh") == 1; }));
  TestEnvironment::processEvents();
  EXPECT_EQ(service.requestCount("/zoved/refresh"), 1u);
}

TEST_F(CloudSmartFormatterTest, AnthropicRequestAndReplies) {
  SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::anthropicClaude);
  SmartFormattingSettings::setCloudBaseURL(service.baseUrl() + "/not-used");
  service.script("POST", "/v1/messages",
                 ScriptedAnswer::json(200, R"({"content":[{"type":"text","text":"A"},{"type":"tool_use"},)"
                                           R"({"text":null},{"text":"B "}],"id":"m"})"));
  EXPECT_EQ(run(own("sk-ant-1"), "hello"), "A B");

  const std::vector<RecordedRequest> sent = service.requests("/v1/messages");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("x-api-key"), "sk-ant-1");
  EXPECT_EQ(sent[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent[0].header("user-agent"), "Zoved/1.0");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_FALSE(sent[0].hasHeader("authorization"));
  const QString prompt =
      systemPromptFor(FormattingMode::pushToTalk) + "\n\nRAW TRANSCRIPT START\nhello\nRAW TRANSCRIPT END";
  EXPECT_EQ(decodeBody<AnthropicRequestBody>(sent[0].body),
            (AnthropicRequestBody{"claude-3-haiku-20240307",
                                  2048,
                                  0,
                                  {AnthropicMessage{"user", {AnthropicContentBlock{prompt, QStringLiteral("text")}}}}}));

  SmartFormattingSettings::setCloudModel(QStringLiteral("claude-x"));
  const std::pair<QByteArray, QString> replies[] = {
      {R"({"content":[]})", "empty output"},
      {R"({"id":"m"})", "empty output"},
  };
  for (const auto& [body, reason] : replies) {
    service.script("POST", "/v1/messages", ScriptedAnswer::json(200, body));
    EXPECT_EQ(reasonOf(run(own("sk-ant-1"), "hello")), reason) << body.toStdString();
  }
  EXPECT_EQ(decodeBody<AnthropicRequestBody>(service.requests("/v1/messages").back().body)->model, "claude-x");

  service.script("POST", "/v1/messages", ScriptedAnswer::json(401, R"({"error":"invalid x-api-key"})"));
  LogCapture logs;
  EXPECT_EQ(reasonOf(run(own("sk-ant-1"), "hello")),
            QString::fromUtf8("HTTP 401 – check Anthropic API key and account limits"));
  EXPECT_TRUE(logs.contains(QString::fromUtf8("CloudSmartFormatter [Anthropic]: HTTP 401 — <reply of 29 bytes withheld>")))
      << logs.allText().toStdString();
  service.script("POST", "/v1/messages", ScriptedAnswer::json(529, "overloaded"));
  EXPECT_EQ(reasonOf(run(own("sk-ant-1"), "hello")), "HTTP 529 overloaded");
  EXPECT_EQ(service.requestCount("/not-used"), 0u);
}

TEST_F(CloudSmartFormatterTest, GeminiRequestAndReplies) {
  SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::googleGemini);
  const QString path = "/v1/models/gemini-2.5-flash:generateContent";
  service.script("POST", path,
                 ScriptedAnswer::json(200, R"({"candidates":[{"content":{"parts":[{"text":"x"},{"text":"y"}]}},)"
                                           R"({"finishReason":"SAFETY"},)"
                                           R"({"content":{"parts":[{"text":"x"},{},{"text":"y"}],"role":"model"}}]})"));
  EXPECT_EQ(run(own("AIza-key/1"), "hello"), "x y x y");

  const std::vector<RecordedRequest> sent = service.requests(path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, path + "?key=AIza-key%2F1");
  EXPECT_EQ(sent[0].header("user-agent"), "Zoved/1.0");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_FALSE(sent[0].hasHeader("authorization") || sent[0].hasHeader("x-api-key"));
  const QString prompt =
      systemPromptFor(FormattingMode::pushToTalk) + "\n\nRAW TRANSCRIPT START\nhello\nRAW TRANSCRIPT END";
  EXPECT_EQ(decodeBody<GeminiRequestBody>(sent[0].body),
            (GeminiRequestBody{{GeminiContent{{GeminiPart{prompt}}}}, GeminiGenerationConfig{0, 2048}}));
  const QJsonObject content = QJsonDocument::fromJson(sent[0].body).object()["contents"].toArray()[0].toObject();
  EXPECT_EQ(content.keys(), QStringList{"parts"});  // no role

  service.script("POST", path, ScriptedAnswer::json(200, "{}"));
  EXPECT_EQ(reasonOf(run(own("k"), "hello")), "empty output");
  service.script("POST", path, ScriptedAnswer::json(401, "denied"));
  EXPECT_EQ(reasonOf(run(own("k"), "hello")), "HTTP 401 denied");

  // The override is the whole URL, model and key included.
  defaults().setString("zoved.smartFormatting.geminiBaseURL", service.baseUrl() + "/gemini/custom?alt=json");
  SmartFormattingSettings::setCloudModel(QStringLiteral("gemini-x"));
  service.script("POST", "/gemini/custom", ScriptedAnswer::json(200, R"({"candidates":[{"content":{"parts":[{"text":"z"}]}}]})"));
  EXPECT_EQ(run(own("k"), "hello"), "z");
  EXPECT_EQ(service.requests("/gemini/custom").at(0).target, "/gemini/custom?alt=json");
}

// The key travels in Gemini's URL, and Qt's error texts carry the URL.
TEST_F(CloudSmartFormatterTest, NoKeyInReasonsLogsOrTelemetryWhenGeminiFails) {
  SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::googleGemini);
  const QString key = QStringLiteral("AIzaSecret-123");
  const QString path = "/v1/models/gemini-2.5-flash:generateContent";
  CloudTelemetry telemetry;
  LogCapture logs;
  QStringList reasons;

  service.script("POST", path, ScriptedAnswer::json(400, R"({"error":{"message":"API key AIzaSecret-123 not valid"}})"));
  const SmartFormattingResult<QString> refused = run(own(key), "hello");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().reason.startsWith("HTTP 400 ")) << refused.error().reason.toStdString();
  reasons << refused.error().reason;

  service.script("POST", path, ScriptedAnswer::dropped());
  const SmartFormattingResult<QString> dropped = run(own(key), "hello");
  ASSERT_FALSE(dropped);
  reasons << dropped.error().reason;

  // Nothing listens on the port of a closed server.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();
  SmartFormattingProviders::overrideProviderOriginForTesting(QStringLiteral("http://127.0.0.1:%1").arg(port));
  const SmartFormattingResult<QString> unreachable = run(own(key), "hello");
  ASSERT_FALSE(unreachable);
  reasons << unreachable.error().reason;

  const QString all = reasons.join('\n') + '\n' + logs.allText() + '\n' + telemetry.text;
  EXPECT_FALSE(all.contains(key)) << all.toStdString();
  EXPECT_FALSE(all.contains("?key=")) << all.toStdString();
  EXPECT_TRUE(logs.contains("CloudSmartFormatter [Gemini]: HTTP 400"));
}

TEST(CloudSmartFormatterRedaction, RemovesTheKeyAndEveryURLQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"Error transferring https://h.example/v1/m:generateContent?key=s%2F1 - server replied: Bad Request",
       "Error transferring https://h.example/v1/m:generateContent - server replied: Bad Request"},
      {"key s/1 and s%2f1 in a body", "key <redacted> and <redacted> in a body"},
      {"no secret here", "no secret here"},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(CloudSmartFormatter::redacted(QString::fromLatin1(message), QStringLiteral("s/1")),
              QString::fromLatin1(expected));
  }
}

}  // namespace
