#include "formatting/local_smart_formatter.h"

#include "formatting/smart_formatting_config.h"
#include "formatting/smart_formatting_providers.h"
#include "formatting/smart_formatting_server.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/net/http_client.h"
#include "text/prompt_context_manager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <memory>

namespace {

// The formatter's session: a request waits at most 10 s for a byte and 30 s
// in all (the request's own 60 s never comes into play).
constexpr std::chrono::seconds kIdleTimeout{10};
constexpr std::chrono::seconds kResourceTimeout{30};

SmartFormattingResult<QString> fail(QString reason) { return std::unexpected(SmartFormattingError::unavailable(std::move(reason))); }

}  // namespace

const QString& LocalSmartFormatter::systemInstructions() {
  static const QString text = QStringLiteral(
      "You are an expert text formatting and cleanup assistant.\n"
      "\n"
      "Transform messy spoken or unstructured text into clean, properly formatted written text.\n"
      "\n"
      "CORE DIRECTIVES:\n"
      "1. Output only the final cleaned text. No explanations or extra content.\n"
      "2. Preserve meaning exactly. Do not paraphrase, summarize, or add information.\n"
      "3. Clean and normalize: remove disfluencies, fix punctuation and casing, and apply inverse text normalization "
      "(URLs, emails, numbers, symbols).\n"
      "4. Apply structure (lists, emails, etc.) only when clearly implied or explicitly requested by the input (e.g., "
      "\"Create a bulleted list:\", \"Format this as an email:\"). When the input counts off short parallel items "
      "(\"number one... number two...\", \"first... second... third\"), make them a list, one item per line, dropping "
      "the spoken counter from each line. Do not list dates, version numbers, or long paragraph-length points.\n"
      "5. Execute formatting instructions silently: apply the requested format and exclude the instruction text from "
      "the output.");
  return text;
}

QString LocalSmartFormatter::buildLocalPrompt(const QString& text, const AppContext& context) {
  QString system = systemInstructions();
  if (const std::optional<QString> instructions = PromptContextManager::getContextInstructions(context)) {
    system += QStringLiteral("\n\nAPP SPECIFIC INSTRUCTIONS:\n") + *instructions;
  }
  return QStringLiteral("<|im_start|>system\n") + system + QStringLiteral("<|im_end|>\n<|im_start|>user\n") + text +
         QStringLiteral("<|im_end|>\n<|im_start|>assistant\n");
}

QCoro::Task<SmartFormattingResult<QString>> LocalSmartFormatter::format(QString text, AppContext context) {
  if (!SmartFormattingConfigLoader::bundledModelPath()) co_return fail(QStringLiteral("bundled model path missing"));
  SmartFormattingServer& server = SmartFormattingServer::shared();
  co_return co_await callLlamaServer(buildLocalPrompt(text, context), server.port(), server.apiKey());
}

QCoro::Task<SmartFormattingResult<QString>> LocalSmartFormatter::callLlamaServer(QString prompt, int port,
                                                                                 QByteArray apiKey) {
  const std::optional<QUrl> url = HttpClient::urlFromString(QStringLiteral("http://127.0.0.1:%1/completion").arg(port));
  if (!url || port <= 0 || port > 65535) co_return fail(QStringLiteral("invalid local server URL"));

  HttpRequest request;
  request.method = "POST";
  request.url = *url;
  request.timeout = kIdleTimeout;
  request.ephemeral = true;
  request.cancellation = std::make_shared<HttpCancellation>();
  if (!apiKey.isEmpty()) request.setHeader("Authorization", "Bearer " + apiKey);
  request.setJsonBody(QJsonDocument(QJsonObject{
      {QStringLiteral("prompt"), prompt},
      {QStringLiteral("stream"), false},
      {QStringLiteral("n_predict"), 2048},
      {QStringLiteral("temperature"), 0.0},
      {QStringLiteral("repeat_penalty"), 1.1},
      {QStringLiteral("stop"), QJsonArray{QStringLiteral("<|im_end|>"), QStringLiteral("###"), QStringLiteral("Input:")}},
  }));
  std::weak_ptr<HttpCancellation> cancellation = request.cancellation;
  const std::unique_ptr<Timer> resourceLimit = Clock::shared().after(kResourceTimeout, [cancellation] {
    if (const auto alive = cancellation.lock()) alive->cancel();
  });
  const HttpResponse response = co_await HttpClient::shared().send(std::move(request));

  if (response.status >= 200 && response.status <= 299 && response.ok()) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
      co_return fail(QStringLiteral("decode: ") + (error.error != QJsonParseError::NoError ? error.errorString()
                                                                                           : QStringLiteral("not an object")));
    }
    const QJsonValue content = document.object().value(QLatin1String("content"));
    if (!content.isUndefined() && !content.isNull() && !content.isString()) {
      co_return fail(QStringLiteral("decode: \"content\" is not a string"));
    }
    co_return cleanedOrThrow(content.toString());
  }
  if (!response.ok() && response.status == -1) {
    // No answer at all (server not running, time-out): the transport's error.
    co_return fail(response.errorDescription);
  }
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString body = decoder.decode(response.body);
  if (decoder.hasError()) body = QStringLiteral("<no body>");
  // The server's error text may quote the request: only its length is logged.
  smartFormattingLogger().error(
      QStringLiteral("LocalSmartFormatter: llama-server HTTP %1 — %2 bytes").arg(response.status).arg(response.body.size()));
  co_return std::unexpected(SmartFormattingError::refusedReply(
      QStringLiteral("local server HTTP %1: ").arg(response.status), body.left(500), response.body.size()));
}
