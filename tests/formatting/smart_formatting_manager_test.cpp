/*
 * Drives the formatting singleton against a scripted HTTP service and checks what a caller gets
 * back when a model's answer is accepted, refused or never asked for. Each test arranges session,
 * settings and remote configuration, runs one formatting call to its end, then compares four
 * traces of it: the returned text, the FormattingRun record, the telemetry events and the requests
 * that reached the service. The settings, keychain, session and manager are shared process-wide
 * state, so arrangement has to come before the call, and tests that loop over cases reset what the
 * previous case changed. Two entry points are covered: the standard path, which takes a
 * FormattingMode, and the live path of a finished continuous session, which can hand its text on
 * to the standard one.
 */
#include "formatting/smart_formatting_manager.h"

#include "account/keychain_manager.h"
#include "account/user_session_manager.h"
#include "core/core_settings.h"
#include "core/remote_config.h"
#include "platform/base/shared_instances.h"
#include "formatting/smart_formatting_providers.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/base/user_defaults.h"
#include "text/smart_formatting_guard.h"
#include "tests/support/coro.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/ui/recorded_telemetry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

const QString routerPath = QStringLiteral("/llm");
const QString refreshPath = QStringLiteral("/zoved/refresh");

// Wraps the text in the chat completion shape, so the formatter finds it at
// choices[0].message.content. Quotes and line breaks in the content are escaped by QJsonDocument.
QByteArray managerChatAnswer(const QString& content) {
  const QJsonObject message{{"role", "assistant"}, {"content", content}};
  return QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", message}}}}}).toJson();
}

// The delay holds back the scripted reply, which lets a test keep one call open while another
// finishes.
ScriptedAnswer answer(const QString& content, std::chrono::milliseconds delay = 0ms) {
  ScriptedAnswer a = ScriptedAnswer::json(200, managerChatAnswer(content));
  a.delay = delay;
  return a;
}

class SmartFormattingManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function at once, so without the private keyring no setting is
    // changed here and the test body, which would write tokens, does not run.
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the keyring of scripts/test";
    TestEnvironment::useTestService(service);
    SmartFormattingSettings::setEnabled(true);
  }

  // Static, so that the capture-free lambdas in the case tables can call it without a fixture
  // object. The ASSERT macros return from this function alone: after a failed save the calling
  // test still goes on, with the failure recorded. The session is loaded last, once the tokens and
  // the address are stored.
  static void signIn(const QString& token = QStringLiteral("access-7")) {
    const QString keychainService = QStringLiteral("com.zoved.radodar");
    ASSERT_TRUE(KeychainManager::shared().save(token, keychainService, "access_token"));
    ASSERT_TRUE(KeychainManager::shared().save("refresh-7", keychainService, "refresh_token"));
    UserDefaults::standard().setString("user_email", "user@example.com");
    UserSessionManager::shared().loadUserSession();
  }

  // The service's settings as a previous run cached them (read when remote
  // configuration is first used).
  static void remoteSettings(const QJsonObject& settings) {
    // Writes the cache and nothing else. A RemoteConfig that has already read its settings keeps
    // them, so call this before the first use, or install a new instance afterwards as the
    // fallback test does.
    CoreSettings::shared().setRemoteConfigPayload(QJsonDocument(QJsonObject{{"settings", settings}}).toJson());
  }

  // Blocks until the formatting task has finished, so the run's record can be read as soon as this
  // returns. With the default empty context, events name the app as "unknown".
  QString format(const QString& text, FormattingMode mode, const std::shared_ptr<FormattingRun>& run,
                 AppContext context = {}) {
    return runTask(SmartFormattingManager::shared().formatIfEnabled(text, context, mode, run));
  }

  QString formatLive(const QString& text, const std::shared_ptr<FormattingRun>& run, AppContext context = {}) {
    return runTask(SmartFormattingManager::shared().formatForLiveDictation(text, context, std::nullopt, run));
  }


 public:
  // Public because the case tables reach it through a SmartFormattingManagerTest reference. A test
  // body is a member of a derived class, and C++ does not let it use protected members through a
  // reference to the base.
  TestService service;
  RecordedTelemetry telemetry;
};

}  // namespace

TEST_F(SmartFormattingManagerTest, PushToTalkGoesThroughTheRouterWithTheAccountToken) {
  signIn();
  // The spaces around the answer are deliberate: the expected result is the trimmed "Hello.", so
  // trimming must happen between the reply and the caller.
  service.script("POST", routerPath, answer(QStringLiteral("  Hello.  ")));
  auto run = std::make_shared<FormattingRun>();

  EXPECT_EQ(format(QStringLiteral("hello"), FormattingMode::pushToTalk, run, {QStringLiteral("org.gnome.gedit"), {}}),
            QStringLiteral("Hello."));

  const std::vector<RecordedRequest> requests = service.requests(routerPath);
  // An ASSERT rather than an EXPECT, because front() on an empty vector is undefined behaviour.
  ASSERT_EQ(requests.size(), 1U);
  const RecordedRequest& request = requests.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("authorization"), QByteArray("Bearer access-7"));
  EXPECT_EQ(request.header("user-agent"), QByteArray("Zoved/1.0"));
  const QJsonObject body = QJsonDocument::fromJson(request.body).object();
  EXPECT_EQ(body.value("model").toString(), "gpt-oss-120b");
  EXPECT_EQ(body.value("max_tokens").toInt(), 2048);
  // The default of -1 tells a missing temperature from a real zero; with the usual default of 0.0
  // an absent field would pass.
  EXPECT_EQ(body.value("temperature").toDouble(-1), 0.0);
  const QJsonArray messages = body.value("messages").toArray();
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[0].toObject().value("role").toString(), "system");
  EXPECT_EQ(messages[1].toObject().value("role").toString(), "user");
  // The transcript travels between two marker lines, while the instructions stay in the system
  // message. Changing the markers changes the request and breaks this check.
  EXPECT_EQ(messages[1].toObject().value("content").toString(), "RAW TRANSCRIPT START\nhello\nRAW TRANSCRIPT END");

  // The fields are engine, provider and reason. A success has no reason, so the third is nullopt,
  // not an empty string.
  const FormattingRun::Outcome expected{QStringLiteral("cloud"), QStringLiteral("Cerebras (proxy)"), std::nullopt};
  EXPECT_EQ(run->outcome, expected);
  EXPECT_EQ(run->backendDescription, QStringLiteral("Cloud LLM (Cerebras) – success"));
  EXPECT_EQ(SmartFormattingManager::lastOutcome(), expected);
  EXPECT_EQ(telemetry.named("smart_formatting_pre_filter_result"),
            (std::vector<QVariantMap>{{{"result", "proceed"}, {"backend", "cerebras"}}}));
  EXPECT_EQ(telemetry.named("smart_formatting_post_filter_result"),
            (std::vector<QVariantMap>{{{"result", "accept"}, {"backend", "cerebras"}}}));
  EXPECT_TRUE(telemetry.named("smart_formatting_fallback").empty());
}

// Every way formatting can give up: the text comes back as it was given,
// with its outcome, its description and one fallback event.
TEST_F(SmartFormattingManagerTest, EveryFallbackReturnsTheInputWithItsOutcome) {
  struct Case {
    const char* name;
    std::function<void(SmartFormattingManagerTest&)> arrange;
    // The expected engine is "skipped" when formatting was off and "raw" when it was wanted but
    // the input had to be returned unchanged.
    QString engine;
    QString reason;
    QString description;
    QVariantMap event;
    std::size_t routerRequests;
  };
  const QString input = QStringLiteral("hello world");
  // Builds the arrangement for cases that do reach the router. The returned lambda captures the
  // answer by value, as it runs long after this parameter is gone.
  const auto routerAnswers = [](ScriptedAnswer a) {
    return [a](SmartFormattingManagerTest& t) {
      signIn();
      t.service.script("POST", routerPath, a);
    };
  };
  // Properties for refusals decided before any request: they say where the text came from and how
  // long it was. "hello world" has 11 characters. Failures after a request carry the error or the
  // two lengths instead.
  const QVariantMap where{{"app", "unknown"}, {"in_len", 11}};
  // Takes the map by value, so adding the two common properties leaves the shared "where" map
  // unchanged for the next case.
  const auto event = [](QVariantMap properties, const QString& reason) {
    properties.insert("reason", reason);
    properties.insert("backend", "cerebras");
    return properties;
  };
  // Asks the guard itself for its wording, so the expected description and event follow the guard
  // when its message changes. The test fixes where the reason appears, not how it is phrased.
  const QString rejected = SmartFormattingGuard::shared().validateOutput(input, "Bananas are yellow").reason;
  const QString rejected401 =
      "HTTP 401 – proxy rejected login token (JWT expired, or signing-secret/issuer mismatch). Not a Cerebras/billing "
      "issue.";
  // The first four cases must stop before the router is called and the last five must call it
  // exactly once; the final number of each entry holds that count.
  const std::vector<Case> cases{
      {"disabled",
       [](SmartFormattingManagerTest&) {
         signIn();
         SmartFormattingSettings::setEnabled(false);
       },
       "skipped", "disabled", "Smart Formatting disabled", event({}, "disabled"), 0},
      {"router switched off, even with a key of the user's own",
       [](SmartFormattingManagerTest&) {
         remoteSettings({{"router.llm_router_url", ""}});
         signIn();
         // The user's own key must not open a second route in hands-free mode: the text still
         // comes back raw with proxy_disabled, and no model is asked.
         SmartFormattingSettings::setCloudAPIKey(QStringLiteral("sk-user-key"));
       },
       "raw", "proxy_disabled", "Cloud LLM (Cerebras) – proxy disabled by remote config, inserted raw transcript",
       event(where, "proxy_disabled"), 0},
      {"router over plain http to another host",
       [](SmartFormattingManagerTest&) {
         remoteSettings({{"router.llm_router_url", "http://llm.example.com/v1/chat/completions"}});
         signIn();
       },
       "raw", "router_url_insecure", "Cloud LLM (Cerebras) – router URL is not https, inserted raw transcript",
       event(where, "router_url_insecure"), 0},
      {"a token of spaces", [](SmartFormattingManagerTest&) { signIn(QStringLiteral("   ")); }, "raw", "no_token",
       "Cloud LLM (Cerebras) – no login token, inserted raw transcript", event(where, "no_token"), 0},
      {"503", routerAnswers(ScriptedAnswer::json(503, "busy")), "raw", "HTTP_503",
       "Cloud LLM (Cerebras) – failed: HTTP 503 <reply of 4 bytes withheld>",
       event({{"error", "HTTP 503 <reply of 4 bytes withheld>"}}, "backend_error"), 1},
      // The cloud formatter itself refuses an answer with nothing in it.
      {"spaces-only answer", routerAnswers(answer(QStringLiteral("  \n  "))), "raw", "backend_error",
       "Cloud LLM (Cerebras) – failed: empty output", event({{"error", "empty output"}}, "backend_error"), 1},
      {"one character over twice the length", routerAnswers(answer(QStringLiteral("Hello, world!!!!!!!!!!!"))), "raw",
       "too_long", "Cloud LLM (Cerebras) – too long output (>2×), fell back to Whisper",
       event({{"original_length", 11}, {"formatted_length", 23}}, "too_long"), 1},
      {"divergent answer", routerAnswers(answer(QStringLiteral("Bananas are yellow"))), "raw", "post_filter_reject",
       "Cloud LLM (Cerebras) – post-filter rejected: " + rejected, event({}, "post_filter_reject"), 1},
      // Last: the token refresh it starts may change the session.
      {"401", routerAnswers(ScriptedAnswer::json(401, R"({"error":"expired"})")), "raw", "HTTP_401",
       "Cloud LLM (Cerebras) – failed: " + rejected401, event({{"error", rejected401}}, "backend_error"), 1},
  };

  // The cases share one fixture and the same singletons. The defaults are restored before arrange
  // so that a case can override them; requests and events are cleared because the checks below
  // compare whole lists and counts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remoteSettings({});
    SmartFormattingSettings::setEnabled(true);
    SmartFormattingSettings::setCloudAPIKey(std::nullopt);
    service.clearRequests();
    telemetry.events.clear();
    // Must run before the new RemoteConfig is installed: arrange may rewrite the cached settings,
    // and an instance that had already read them would keep the old router URL.
    c.arrange(*this);
    // Remote configuration as this case's cache has it.
    SharedInstances::install(std::make_unique<RemoteConfig>());
    auto run = std::make_shared<FormattingRun>();

    EXPECT_EQ(format(input, FormattingMode::handsFree, run), input);

    // Switched off, the manager stops before it picks a provider, so the record says "none". The
    // other cases name the router's provider even when no request was sent.
    const QString provider = c.engine == "skipped" ? QStringLiteral("none") : QStringLiteral("Cerebras (proxy)");
    EXPECT_EQ(run->outcome, (FormattingRun::Outcome{c.engine, provider, c.reason}));
    EXPECT_EQ(run->backendDescription, c.description);
    EXPECT_EQ(telemetry.named("smart_formatting_fallback"), std::vector<QVariantMap>{c.event});
    // The two events use "reason" differently: the post-filter event carries the guard's own text,
    // the fallback event the fixed code post_filter_reject.
    if (c.reason == "post_filter_reject") {
      EXPECT_EQ(telemetry.named("smart_formatting_post_filter_result"),
                (std::vector<QVariantMap>{{{"result", "reject"}, {"reason", rejected}, {"backend", "cerebras"}}}));
    }
    EXPECT_EQ(service.requestCount(routerPath), c.routerRequests);
    if (c.routerRequests == 0) {
      // Nothing went anywhere but the sign-in's own profile fetch.
      for (const RecordedRequest& r : service.requests()) {
        if (r.path != "/zoved/me") ADD_FAILURE() << r.target.toStdString();
      }
    }
    if (c.reason == "HTTP_401") {
      // The request path asks once for a fresh token for the next call; the
      // manager itself does not repeat the call.
      TestEnvironment::waitUntil([&] { return service.requestCount(refreshPath) > 0; }, 3s);
      // The predicate is never true, so this simply lets the event loop run for 200 ms. A second
      // refresh or a repeated router call would arrive in that time and break the counts of one
      // below.
      TestEnvironment::waitUntil([] { return false; }, 200ms);
      EXPECT_EQ(service.requestCount(refreshPath), 1U);
      EXPECT_EQ(service.requestCount(routerPath), 1U);
    }
  }
}

// A refused reply can quote the dictation. Whichever path and provider, the
// log, every event (and what the account service receives of them) and the
// run's description carry the status and the reply's size, never its text.
TEST_F(SmartFormattingManagerTest, ARefusedReplysTextReachesNoLogLineEventOrDescription) {
  // Selects the entry point used in the loop: handsFree goes to the router, ownKey runs the
  // standard path in mode live with the user's provider, and continuous runs the live path.
  enum class Path { handsFree, ownKey, continuous };
  struct Case {
    const char* name;
    Path path;
    std::function<void()> arrange;
    QString route;
    int status;
  };
  const std::vector<Case> cases{
      {"router, hands-free", Path::handsFree, [] {}, routerPath, 500},
      {"router, finished continuous session", Path::continuous,
       [] { LiveDictationFormattingSettings::setAIEnabled(true); }, routerPath, 400},
      {"the user's compatible provider", Path::ownKey, [] {}, "/v1/chat/completions", 422},
      {"Anthropic refusing the key", Path::ownKey,
       [] { SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::anthropicClaude); }, "/v1/messages",
       401},
      {"Gemini", Path::ownKey,
       [] { SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::googleGemini); },
       "/v1/models/gemini-2.5-flash:generateContent", 429},
  };
  signIn();
  // Points the user-key providers at the test service, so that their routes, such as /v1/messages,
  // can be scripted and counted like the router's.
  SmartFormattingProviders::overrideProviderOriginForTesting(service.baseUrl());
  // The word "dentist" occurs both here and in the scripted reply, so one search finds a leak from
  // either side.
  const QString dictated = QStringLiteral("meet me at the dentist on friday");
  const QByteArray reply = R"({"error":{"message":"could not rewrite: meet me at the dentist on friday"}})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same provider and key state, and arrange then changes what it
    // needs. The live switch starts off, so the continuous case has to turn it on; otherwise
    // formatLive would take the standard path.
    SmartFormattingSettings::setCloudAPIKey(c.path == Path::ownKey ? std::optional<QString>("sk-user-1") : std::nullopt);
    SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::openAICompatible);
    LiveDictationFormattingSettings::setAIEnabled(false);
    c.arrange();
    service.clearRequests();
    service.script("POST", c.route, ScriptedAnswer::json(c.status, reply));
    telemetry.events.clear();
    LogCapture logs;
    auto run = std::make_shared<FormattingRun>();

    const QString result = c.path == Path::continuous ? formatLive(dictated, run)
                           : c.path == Path::handsFree ? format(dictated, FormattingMode::handsFree, run)
                                                       : format(dictated, FormattingMode::live, run);
    EXPECT_EQ(result, dictated);
    // Proves that the refusal really came from the scripted route. Without it, a call that stopped
    // early would log no dictation and pass the searches below for the wrong reason.
    ASSERT_EQ(service.requestCount(c.route), 1U);
    // Lets work still queued in the event loop run first, so that late log lines, events and
    // requests are part of what is searched.
    TestEnvironment::processEvents();

    EXPECT_FALSE(logs.contains("dentist")) << logs.allText().toStdString();
    // The absence of the text is worth something only if the failure was logged at all, so the
    // status and the withheld size must both be there.
    EXPECT_TRUE(logs.contains(QString::number(c.status))) << logs.allText().toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("<reply of %1 bytes withheld>").arg(reply.size())))
        << logs.allText().toStdString();
    for (const RecordedTelemetry::Event& e : telemetry.events) {
      // Serialising the whole property map searches nested values and keys too, not just the
      // properties a reader would think of.
      const QByteArray sent = QJsonDocument(QJsonObject::fromVariantMap(e.properties)).toJson();
      EXPECT_FALSE(sent.contains("dentist")) << e.name.toStdString() << " " << sent.toStdString();
    }
    EXPECT_FALSE(telemetry.named("smart_formatting_fallback").empty());
    EXPECT_FALSE(run->backendDescription.value_or(QString()).contains("dentist"))
        << run->backendDescription.value_or(QString()).toStdString();
    for (const RecordedRequest& r : service.requests()) {
      if (r.path == c.route) continue;  // the request to the model carries the dictation
      EXPECT_FALSE(r.body.contains("dentist")) << r.target.toStdString();
    }
  }
  SmartFormattingProviders::overrideProviderOriginForTesting(std::nullopt);
}

// The limit is inclusive. The input has 11 characters and the answer 22, which passes; the
// fallback table sends 23 and gets too_long.
TEST_F(SmartFormattingManagerTest, AnAnswerOfExactlyTwiceTheLengthPasses) {
  signIn();
  service.script("POST", routerPath, answer(QStringLiteral("Hello, world!!!!!!!!!!")));
  auto run = std::make_shared<FormattingRun>();
  EXPECT_EQ(format(QStringLiteral("hello world"), FormattingMode::pushToTalk, run),
            QStringLiteral("Hello, world!!!!!!!!!!"));
  EXPECT_EQ(run->outcome->engine, "cloud");
}

// Mode live uses the user's own provider, not the router. Being signed in therefore does not help:
// without a key the call fails as backend_error and the router sees no request.
TEST_F(SmartFormattingManagerTest, LiveModeWithoutAKeyFailsWithTheProvidersOwnLabel) {
  signIn();
  auto run = std::make_shared<FormattingRun>();
  EXPECT_EQ(format(QStringLiteral("hello world"), FormattingMode::live, run), QStringLiteral("hello world"));
  EXPECT_EQ(run->outcome, (FormattingRun::Outcome{"raw", "OpenAI", QStringLiteral("backend_error")}));
  EXPECT_EQ(run->backendDescription, QStringLiteral("Cloud LLM (OpenAI) – failed: no API key"));
  EXPECT_EQ(telemetry.named("smart_formatting_fallback"),
            (std::vector<QVariantMap>{{{"reason", "backend_error"}, {"backend", "cloud"}, {"error", "no API key"}}}));
  EXPECT_EQ(service.requestCount(routerPath), 0U);

  // Switched off, the event names the live backend tag.
  SmartFormattingSettings::setEnabled(false);
  // Without this the event of the first half would still be in the list, and the comparison with a
  // single event would fail.
  telemetry.events.clear();
  format(QStringLiteral("hello world"), FormattingMode::live, run);
  EXPECT_EQ(telemetry.named("smart_formatting_fallback"),
            (std::vector<QVariantMap>{{{"reason", "disabled"}, {"backend", "cloud"}}}));
}

TEST_F(SmartFormattingManagerTest, ConcurrentRunsKeepTheirOwnRecords) {
  signIn();
  // The first request to arrive fails late; the second succeeds at once.
  ScriptedAnswer late = ScriptedAnswer::json(503, "busy");
  late.delay = 400ms;
  service.script("POST", routerPath, {late, answer(QStringLiteral("Hello."))});
  // Plants a report in the shared slot. The runs below must answer nullopt when asked for theirs,
  // not fall back to this one.
  SmartFormattingChunkDebugReport earlier;
  earlier.sourceText = QStringLiteral("an earlier chunked run");
  SmartFormattingManager::setLastChunkDebugReport(earlier);

  auto first = std::make_shared<FormattingRun>();
  auto second = std::make_shared<FormattingRun>();
  // The callbacks capture these pointers by value and so share ownership: if an ASSERT leaves the
  // test early, a late completion still writes to live memory.
  auto a = std::make_shared<std::optional<QString>>();
  auto b = std::make_shared<std::optional<QString>>();
  auto ta = SmartFormattingManager::shared()
                .formatIfEnabled(QStringLiteral("hello"), {}, FormattingMode::pushToTalk, first)
                .then([a](QString text) { *a = text; });
  // Fixes which run gets which answer. Had the second call started before the first request
  // arrived, either could have drawn the delayed 503.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount(routerPath) == 1; }));
  auto tb = SmartFormattingManager::shared()
                .formatIfEnabled(QStringLiteral("hello"), {}, FormattingMode::pushToTalk, second)
                .then([b](QString text) { *b = text; });
  // The second run ends while the first is still held by its 400 ms delay, so the first one
  // finishes last and sets the shared description checked further down.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return a->has_value() && b->has_value(); }));

  EXPECT_EQ(**a, "hello");
  EXPECT_EQ(**b, "Hello.");
  EXPECT_EQ(first->outcome->reason, QStringLiteral("HTTP_503"));
  EXPECT_EQ(second->outcome->engine, "cloud");
  EXPECT_EQ(second->backendDescription, QStringLiteral("Cloud LLM (Cerebras) – success"));
  // Outside any run, the one that finished last.
  EXPECT_EQ(SmartFormattingManager::lastBackendDescription(),
            QStringLiteral("Cloud LLM (Cerebras) – failed: HTTP 503 <reply of 4 bytes withheld>"));
  // Neither run was chunked: neither sees the earlier report.
  EXPECT_EQ(SmartFormattingManager::lastChunkDebugReport(first.get()), std::nullopt);
  EXPECT_EQ(SmartFormattingManager::lastChunkDebugReport(second.get()), std::nullopt);
}

// The live path of a finished continuous session.
class LiveFormattingTest : public SmartFormattingManagerTest {
 protected:
  void SetUp() override {
    SmartFormattingManagerTest::SetUp();
    // A skip in the base SetUp returns from that function only. Without this check the derived
    // SetUp would go on and change settings for a test that will not run.
    if (IsSkipped()) return;
    LiveDictationFormattingSettings::setAIEnabled(true);
  }

  static QString sessionLine(const LogCapture& logs) {
    // Returns the first matching record, so a test that makes several live calls needs a new
    // LogCapture for each. With no match the string is null, contains() is false and the caller's
    // check fails.
    for (const Log::Record& r : logs.records()) {
      if (r.message.startsWith("[ZOVED_FORMAT] session=")) return r.message;
    }
    return {};
  }
};

// For 100 characters the limit is 2 × 100 + 200 = 400: 400 passes and 401 is refused. The accepted
// answer shares no letter with the input and is four times as long, so this path does not apply
// the standard path's limit of twice the length.
TEST_F(LiveFormattingTest, TheContentGuardAcceptsUpToTwiceTheInputPlusTwoHundred) {
  signIn();
  const QString session(100, QLatin1Char('a'));
  struct Case {
    qsizetype answerLength;
    bool accepted;
  };
  for (const Case& c : {Case{400, true}, Case{401, false}}) {
    SCOPED_TRACE(c.answerLength);
    service.script("POST", routerPath, answer(QString(c.answerLength, QLatin1Char('b'))));
    telemetry.events.clear();
    LogCapture logs;
    auto run = std::make_shared<FormattingRun>();
    const QString result = formatLive(session, run);
    if (c.accepted) {
      EXPECT_EQ(result.size(), 400);
      EXPECT_EQ(run->outcome, (FormattingRun::Outcome{"cloud", "Cerebras (proxy)", std::nullopt}));
      EXPECT_TRUE(sessionLine(logs).contains("outcome=ai_success app=unknown in_len=100 out_len=400 changed=true"))
          << sessionLine(logs).toStdString();
      EXPECT_TRUE(telemetry.named("smart_formatting_fallback").empty());
    } else {
      // The caller gets its 100 characters back, while the log line and the event report 401, the
      // length of the refused answer.
      EXPECT_EQ(result, session);
      EXPECT_EQ(run->outcome, (FormattingRun::Outcome{"raw", "Cerebras (proxy)", QStringLiteral("content_guard_too_long")}));
      EXPECT_EQ(run->backendDescription,
                QStringLiteral("Cloud LLM (Cerebras, live) – suspicious output (too_long), fell back to original"));
      EXPECT_TRUE(sessionLine(logs).contains("outcome=fallback_too_long app=unknown in_len=100 out_len=401"))
          << sessionLine(logs).toStdString();
      const std::vector<QVariantMap> fallbacks = telemetry.named("smart_formatting_fallback");
      ASSERT_EQ(fallbacks.size(), 1U);
      EXPECT_EQ(fallbacks.front().value("reason"), "content_guard_too_long");
      EXPECT_EQ(fallbacks.front().value("backend"), "cerebras_live");
      EXPECT_EQ(fallbacks.front().value("out_len"), 401);
    }
  }
}

// An answer of 30 characters for 100 is taken as too short and triggers a second request; the 90
// characters that come back are accepted. The outcome is an ordinary success, and the retry shows
// in the log's retried=true and in the request count of two.
TEST_F(LiveFormattingTest, AShortFirstAnswerIsAskedOnceMore) {
  signIn();
  service.script("POST", routerPath, {answer(QString(30, QLatin1Char('b'))), answer(QString(90, QLatin1Char('c')))});
  LogCapture logs;
  auto run = std::make_shared<FormattingRun>();
  EXPECT_EQ(formatLive(QString(100, QLatin1Char('a')), run), QString(90, QLatin1Char('c')));
  EXPECT_EQ(service.requestCount(routerPath), 2U);
  EXPECT_TRUE(sessionLine(logs).contains("outcome=ai_success app=unknown in_len=100 out_len=90 changed=true"));
  EXPECT_TRUE(sessionLine(logs).contains("retried=true reason=-")) << sessionLine(logs).toStdString();
  const QJsonObject body = QJsonDocument::fromJson(service.requests(routerPath).front().body).object();
  EXPECT_EQ(body.value("max_tokens").toInt(), 2048);
}

TEST_F(LiveFormattingTest, AFailedCallDeliversTheSessionWithTheStatusCode) {
  signIn();
  service.script("POST", routerPath, ScriptedAnswer::json(503, "busy"));
  LogCapture logs;
  auto run = std::make_shared<FormattingRun>();
  EXPECT_EQ(formatLive(QStringLiteral("the session text"), run), QStringLiteral("the session text"));
  EXPECT_EQ(run->outcome, (FormattingRun::Outcome{"raw", "Cerebras (proxy)", QStringLiteral("HTTP_503")}));
  EXPECT_TRUE(sessionLine(logs).contains("outcome=fallback_error")) << sessionLine(logs).toStdString();
  EXPECT_TRUE(sessionLine(logs).contains("reason=HTTP_503"));
  const std::vector<QVariantMap> fallbacks = telemetry.named("smart_formatting_fallback");
  // One event means the session was not handed on. Once the router call itself has failed, the
  // live path returns the input directly, whereas unmet preconditions lead to the standard path
  // and a second event.
  ASSERT_EQ(fallbacks.size(), 1U);
  // The event keeps the general code backend_error and puts the status in "error"; the run's
  // outcome and the log line use HTTP_503 as the reason.
  EXPECT_EQ(fallbacks.front().value("reason"), "backend_error");
  EXPECT_EQ(fallbacks.front().value("error"), "unavailable(reason: \"HTTP 503 <reply of 4 bytes withheld>\")");
  // The token's summary goes to the log, never the token.
  EXPECT_TRUE(logs.contains("[ZOVED_FORMAT] auth_diag session=-"));
  EXPECT_FALSE(logs.contains("access-7"));
}

TEST_F(LiveFormattingTest, UnmetPreconditionsHandTheSessionToTheStandardPath) {
  // Signed out: one live event, then the standard path in mode live.
  LogCapture logs;
  auto run = std::make_shared<FormattingRun>();
  EXPECT_EQ(formatLive(QStringLiteral("the session text"), run), QStringLiteral("the session text"));
  EXPECT_TRUE(sessionLine(logs).contains("outcome=fallback_no_token")) << sessionLine(logs).toStdString();
  const std::vector<QVariantMap> fallbacks = telemetry.named("smart_formatting_fallback");
  // The order matters: the live path reports first as cerebras_live, then the standard path fails
  // for want of a user key and reports as cloud. The run's record ends with the standard path's
  // outcome, because that was written last.
  ASSERT_EQ(fallbacks.size(), 2U);
  EXPECT_EQ(fallbacks[0], (QVariantMap{{"reason", "no_token"}, {"backend", "cerebras_live"}, {"app", "unknown"}, {"in_len", 16}}));
  EXPECT_EQ(fallbacks[1].value("backend"), "cloud");
  EXPECT_EQ(run->outcome, (FormattingRun::Outcome{"raw", "OpenAI", QStringLiteral("backend_error")}));

  // Live formatting off: the standard path, with its own switch.
  signIn();
  LiveDictationFormattingSettings::setAIEnabled(false);
  // A second capture is needed because sessionLine returns the first match, which in the earlier
  // capture is the signed-out call.
  LogCapture offLogs;
  formatLive(QStringLiteral("the session text"), run);
  EXPECT_TRUE(sessionLine(offLogs).contains("outcome=ai_disabled")) << sessionLine(offLogs).toStdString();
  EXPECT_EQ(run->outcome->reason, QStringLiteral("backend_error"));
  EXPECT_EQ(service.requestCount(routerPath), 0U);
}

// With the on-device backend in effect (never in this build), a long live
// text goes to the chunked run without asking the pre-filter; one word less
// takes the ordinary path. Without a model both fall back raw.
TEST_F(SmartFormattingManagerTest, OnDeviceLongLiveTextsGoToTheChunkedRun) {
  SmartFormattingSettings::overrideLocalSLMEnabledForTesting(true);
  SmartFormattingSettings::setBackend(SmartFormattingBackend::local);
  // Joins n words with single spaces, so the word count is exactly n. The two cases sit on either
  // side of the limit: 200 is chunked, 199 is not.
  const auto words = [](int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << QStringLiteral("word");
    return out.join(' ');
  };
  struct Case {
    int words;
    QString description;
    QString reason;
  };
  const std::vector<Case> cases{
      {200, "Local SLM (on-device) – chunked formatting failed: unavailable(reason: \"bundled model not available\")",
       "chunked_backend_error"},
      {199, "Local SLM (on-device) – failed: bundled model not available", "backend_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    telemetry.events.clear();
    auto run = std::make_shared<FormattingRun>();
    const QString text = words(c.words);
    EXPECT_EQ(format(text, FormattingMode::live, run), text);
    EXPECT_EQ(run->outcome, (FormattingRun::Outcome{"raw", "on-device (Qwen)", c.reason}));
    EXPECT_EQ(run->backendDescription, c.description);
    const std::vector<QVariantMap> fallbacks = telemetry.named("smart_formatting_fallback");
    ASSERT_EQ(fallbacks.size(), 1U);
    EXPECT_EQ(fallbacks.front().value("reason"), c.reason);
    EXPECT_EQ(fallbacks.front().value("backend"), "local");
    // This event is expected for both lengths, so it does not show which path ran; the reason and
    // the description do.
    EXPECT_EQ(telemetry.named("smart_formatting_pre_filter_result"),
              (std::vector<QVariantMap>{{{"result", "proceed"}, {"backend", "local"}}}));
  }
  SmartFormattingSettings::overrideLocalSLMEnabledForTesting(std::nullopt);
}

TEST_F(LiveFormattingTest, ARouterOverPlainHttpToAnotherHostGetsNoToken) {
  // Set before signing in and before the first formatting call, so that the cached URL is in place
  // when remote configuration is first read.
  remoteSettings({{"router.llm_router_url", "http://llm.example.com/v1/chat/completions"}});
  signIn();
  LogCapture logs;
  auto run = std::make_shared<FormattingRun>();
  EXPECT_EQ(formatLive(QStringLiteral("the session text"), run), QStringLiteral("the session text"));
  EXPECT_TRUE(sessionLine(logs).contains("outcome=fallback_router_url_insecure")) << sessionLine(logs).toStdString();
  // Only the first event is compared: it is the live path's refusal, and the standard path adds
  // its own after it.
  EXPECT_EQ(telemetry.named("smart_formatting_fallback").front(),
            (QVariantMap{{"reason", "router_url_insecure"}, {"backend", "cerebras_live"}, {"app", "unknown"}, {"in_len", 16}}));
  // The standard path in mode live has no key of the user's own either.
  EXPECT_EQ(run->outcome->reason, QStringLiteral("backend_error"));
  EXPECT_EQ(service.requestCount(routerPath), 0U);
}
