// The language-model formatting stage's own cost per transcript, apart from
// the model and the network. The router is the test service on loopback,
// answering at once; each iteration formats one transcript:
//   BM_FormatThroughRouter   the whole stage (settings, pre-filter, request
//                            building, the HTTP round trip, answer checks,
//                            post-filter, records and telemetry)
//   BM_RouterRoundTripOnly   the same request and answer sent by hand, so
//                            the difference of the two is the stage's own
//                            overhead
//   BM_AnswerChecks          the guards and checks alone
//   BM_Chunking              cutting a long text for the on-device model
// Arguments are transcript lengths in words (100 and 1,000).

#include "bench/fresh_home_main.h"
#include "core/core_settings.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "formatting/smart_formatting_manager.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/net/http_client.h"
#include "tests/support/test_service.h"
#include "text/smart_formatting_guard.h"
#include "text/text_segmentation.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

const char* const hundredWords =
    "so I wanted to give you a quick update on the project we finished the first draft of the design last week "
    "the team reviewed it and we got some really good feedback mostly about the colours and the layout next we "
    "need to look at the budget which is about fifteen hundred dollars for the next phase can you send me the "
    "numbers by friday also please email john with the new schedule thanks a lot and talk soon we can meet on "
    "monday to go through the open questions and decide what comes first in the plan for the coming month";

QString transcript(int words) {
  QStringList parts;
  for (int i = 0; i < words / 100; ++i) parts << QString::fromUtf8(hundredWords);
  return parts.join(QLatin1Char(' '));
}

// The model's answer: the same words, capitalised and punctuated.
QString formatted(const QString& text) {
  QString out = text;
  out[0] = out[0].toUpper();
  return out + QLatin1Char('.');
}

QByteArray chatAnswer(const QString& content) {
  const QJsonObject message{{"role", "assistant"}, {"content", content}};
  return QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", message}}}}}).toJson();
}

// Signed in as far as the formatter asks: a token, no telemetry sent.
class BenchSession : public TelemetryBackend {
 public:
  bool isUsageDataSharingEnabled() const override { return false; }
  void trackEvent(EventType, QVariantMap) override {}
  void sendEvent(EventType, QVariantMap, std::function<void(bool)> completion) override {
    if (completion) completion(false);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("bench"); }
  std::optional<QString> currentAccessToken() const override { return QStringLiteral("bench-token"); }
};

template <class T>
T wait(QCoro::Task<T> task) {
  auto result = std::make_shared<std::optional<T>>();
  auto done = task.then([result](T value) { result->emplace(std::move(value)); });
  while (!result->has_value()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return std::move(**result);
}

// One router for the whole program, set up before remote configuration is
// first read.
TestService& router() {
  static BenchSession session;
  static TestService* service = [] {
    auto* s = new TestService();
    Telemetry::setBackendProvider([] { return &session; });
    const QJsonObject settings{{"router.llm_router_url", s->baseUrl() + "/llm"}};
    CoreSettings::shared().setRemoteConfigPayload(QJsonDocument(QJsonObject{{"settings", settings}}).toJson());
    SmartFormattingSettings::setEnabled(true);
    return s;
  }();
  return *service;
}

void BM_FormatThroughRouter(benchmark::State& state) {
  const QString text = transcript(static_cast<int>(state.range(0)));
  TestService& service = router();
  service.script("POST", "/llm", ScriptedAnswer::json(200, chatAnswer(formatted(text))));
  auto run = std::make_shared<FormattingRun>();
  const QString first = wait(SmartFormattingManager::shared().formatIfEnabled(text, {}, FormattingMode::pushToTalk, run));
  if (first != formatted(text)) state.SkipWithError("the router's answer was not taken");
  for (auto _ : state) {
    benchmark::DoNotOptimize(wait(SmartFormattingManager::shared().formatIfEnabled(text, {}, FormattingMode::pushToTalk, run)));
  }
  service.clearRequests();
  state.SetLabel(std::to_string(state.range(0)) + " words");
}
BENCHMARK(BM_FormatThroughRouter)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_RouterRoundTripOnly(benchmark::State& state) {
  const QString text = transcript(static_cast<int>(state.range(0)));
  TestService& service = router();
  service.script("POST", "/llm", ScriptedAnswer::json(200, chatAnswer(formatted(text))));
  // A body of the size the formatter sends.
  const QJsonArray messages{QJsonObject{{"role", "system"}, {"content", QString(3000, QLatin1Char('s'))}},
                            QJsonObject{{"role", "user"}, {"content", text}}};
  HttpRequest request;
  request.method = "POST";
  request.url = QUrl(service.baseUrl() + "/llm");
  request.setHeader("Authorization", "Bearer bench-token");
  request.setJsonBody(QJsonDocument(QJsonObject{{"model", "gpt-oss-120b"}, {"messages", messages}}));
  for (auto _ : state) benchmark::DoNotOptimize(wait(HttpClient::shared().send(request)));
  service.clearRequests();
  state.SetLabel(std::to_string(state.range(0)) + " words");
}
BENCHMARK(BM_RouterRoundTripOnly)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_AnswerChecks(benchmark::State& state) {
  const QString text = transcript(static_cast<int>(state.range(0)));
  const QString answer = formatted(text);
  const SmartFormattingGuard& guard = SmartFormattingGuard::shared();
  for (auto _ : state) {
    benchmark::DoNotOptimize(guard.shouldFormat(text, {}));
    const QString out = answer.trimmed();
    benchmark::DoNotOptimize(2 * TextSegmentation::characterCount(text.trimmed()) <
                             TextSegmentation::characterCount(out));
    benchmark::DoNotOptimize(guard.validateOutput(text, out));
  }
  state.SetLabel(std::to_string(state.range(0)) + " words");
}
BENCHMARK(BM_AnswerChecks)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Chunking(benchmark::State& state) {
  const QString text = transcript(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(SmartFormattingManager::chunkTextBySentenceAwareWordLimit(text, 199));
  }
  state.SetLabel(std::to_string(state.range(0)) + " words");
}
BENCHMARK(BM_Chunking)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
