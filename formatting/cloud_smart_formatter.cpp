/*
 * Sends a transcript with its formatting prompt to a language model over HTTP and turns the answer
 * into cleaned text or an error. format() picks one of three request paths; each settles its URL
 * and model, checks the URL before a request is built, posts it and hands the response to
 * readReply(), which decides transport errors and refused statuses. The path then decodes the
 * remaining body itself, with undecodable() as the fallback for a body of another shape. The paths
 * are static coroutines that own their arguments, so none depends on the caller's object while it
 * waits.
 */
#include "formatting/cloud_smart_formatter.h"

#include "account/user_session_manager.h"
#include "core/remote_config.h"
#include "formatting/cloud_system_prompt.h"
#include "formatting/smart_formatting_diagnostics.h"
#include "formatting/smart_formatting_records.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/base/log.h"
#include "platform/net/http_client.h"
#include "recognition/cloud_whisper_config.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <chrono>
#include <cmath>

namespace {

using namespace SmartFormattingWire;

// Goes into the request body of all three wire forms as the limit on the answer's length.
constexpr qint64 maxOutputTokens = 2048;
// Counted in UTF-16 units of the decoded text, not in bytes of the body.
constexpr qsizetype errorExcerptLength = 500;
const QByteArray userAgent = "Zoved/1.0";
const QString rejectedTokenReason = QString::fromUtf8(
    "HTTP 401 – proxy rejected login token (JWT expired, or signing-secret/issuer mismatch). Not a Cerebras/billing "
    "issue.");
const QString rejectedAnthropicKeyReason = QString::fromUtf8("HTTP 401 – check Anthropic API key and account limits");

// The three wire forms, for the lines and reasons that differ.
enum class Family { openAICompatible, anthropic, gemini };

// The switch has no default, so a compiler can warn about a family added without a label. The
// compatible form shares the return that ends the function.
QString familyLabel(Family family) {
  switch (family) {
    case Family::anthropic:
      return QStringLiteral("Anthropic");
    case Family::gemini:
      return QStringLiteral("Gemini");
    case Family::openAICompatible:
      break;
  }
  return QStringLiteral("OpenAI-compat");
}

SmartFormattingResult<QString> failure(QString reason) {
  return std::unexpected(SmartFormattingError::unavailable(std::move(reason)));
}

// A URL for a log line: without its query, which may carry a key.
QString loggableURL(const QUrl& url) { return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString(); }

// Rounds to the nearest millisecond instead of truncating: 1.2346 s is 1234.6 ms and gives 1235,
// where the cast alone would give 1234.
std::chrono::milliseconds timeoutMs(double seconds) {
  return std::chrono::milliseconds(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

// The part common to all three requests. The caller adds its key header afterwards; the Gemini
// path adds none.
HttpRequest postRequest(const QUrl& url, double timeout, QByteArray body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.timeout = timeoutMs(timeout);
  request.ephemeral = true;
  request.setHeader("Content-Type", "application/json");
  request.setHeader("User-Agent", userAgent);
  request.body = std::move(body);
  return request;
}

// The body of a refused answer for its reason: its first 500 characters, or
// "<no body>" when it is not UTF-8.
QString bodyExcerpt(const QByteArray& body, const QString& secret) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  // decode() returns a lazy object, and the conversion to QString does the decoding. hasError()
  // therefore means something only after this line, and declaring `text` as auto would break the
  // test.
  const QString text = decoder.decode(body);
  if (decoder.hasError()) return QStringLiteral("<no body>");
  return CloudSmartFormatter::redacted(text.left(errorExcerptLength), secret);
}

// A coroutine of its own, so that readReply(), an ordinary function that cannot await, can set the
// refresh going.
QCoro::Task<> refreshRejectedToken() {
  co_await UserSessionManager::shared().reactiveTokenRefresh(QStringLiteral("smart_formatting_401"));
}

// What every request path does with its answer up to the family's own
// extraction: a transport error or a refused status decides the call;
// otherwise the body of the 2xx answer is left to read.
struct ReadReply {
  std::optional<SmartFormattingResult<QString>> done;  // the call's result, when decided here
  // Filled only when `done` is empty; a call decided in readReply() gets an empty array here.
  QByteArray body;
};

ReadReply readReply(Family family, const HttpResponse& response, const QUrl& url, const QString& secret,
                    bool fromRouter) {
  const Log& log = smartFormattingLogger();
  if (!response.ok()) {
    // Qt's error texts carry the URL, and Gemini's URL the key.
    const QString description = CloudSmartFormatter::redacted(response.errorDescription, secret);
    return {failure(description.isEmpty() ? QStringLiteral("transport error") : description), {}};
  }
  const int status = response.status;
  // Everything outside 200 to 299 counts as refused, so a redirect that reaches this point, such
  // as a 302, also ends as an HTTP error.
  if (status < 200 || status > 299) {
    // The reply can quote the dictation: lines show its status and size only.
    const QString withheld = withheldReply(response.body.size());
    switch (family) {
      case Family::openAICompatible:
        // URL and size go in through one arg() call, which substitutes both in a single pass. With
        // chained calls, a "%3A" inside the URL would be taken for the %3 placeholder.
        log.error(QString::fromUtf8("[ZOVED_FORMAT] proxy error http=%1 url=%2 — %3")
                      .arg(status)
                      .arg(loggableURL(url), withheld));
        break;
      case Family::anthropic:
      case Family::gemini:
        log.error(QString::fromUtf8("CloudSmartFormatter [%1]: HTTP %2 — %3")
                      .arg(familyLabel(family))
                      .arg(status)
                      .arg(withheld));
        break;
    }
    if (status == 401 && family == Family::openAICompatible) {
      // The next call finds a fresh token; this one still fails.
      if (fromRouter) refreshRejectedToken();
      return {failure(rejectedTokenReason), {}};
    }
    // The two fixed 401 reasons stand in for the body excerpt. A 401 from Gemini has none of its
    // own and falls through to the general reason below.
    if (status == 401 && family == Family::anthropic) return {failure(rejectedAnthropicKeyReason), {}};
    // For status 429 the first part is "HTTP 429 ", trailing space included. The full body size is
    // passed separately because the excerpt may be shorter than the body.
    return {std::unexpected(SmartFormattingError::refusedReply(QStringLiteral("HTTP %1 ").arg(status),
                                                               bodyExcerpt(response.body, secret),
                                                               response.body.size())),
            {}};
  }
  return {std::nullopt, response.body};
}

// An answer that is not the family's JSON: taken as plain text when it is
// UTF-8 with something in it, else a decode failure.
SmartFormattingResult<QString> undecodable(Family family, const QByteArray& body, const QString& description) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = QString(decoder.decode(body)).trimmed();
  // A body of nothing but white space trims to an empty string and counts as a decode failure.
  // Accepted text is returned as trimmed here, without passing through cleanedOrThrow().
  if (!decoder.hasError() && !text.isEmpty()) return text;
  smartFormattingLogger().error(
      QString::fromUtf8("CloudSmartFormatter [%1]: decode failed — %2").arg(familyLabel(family), description));
  return failure(QStringLiteral("decode: ") + description);
}

// `id` must be in the provider table, since the entry is dereferenced without a test. The calls
// below stand as arguments of value_or(), so they are evaluated, and need the entry, even when the
// provider has a URL of its own.
QString defaultURLOf(const QString& id) {
  return SmartFormattingProviders::entry(id)->defaultBaseURL.value_or(QString());
}

// For the Anthropic and Gemini forms, which send instructions and transcript together in one
// message; the compatible form sends them as separate system and user messages.
QString promptWithTranscript(const QString& systemPrompt, const QString& text) {
  return systemPrompt + QStringLiteral("\n\n") + CloudSmartFormatter::wrappedTranscript(text);
}

}  // namespace

CloudSmartFormatter::CloudSmartFormatter(QString apiKey, std::optional<SmartFormattingProviderConfig> fixedProvider,
                                         FormattingMode mode)
    : apiKey_(std::move(apiKey)), fixedProvider_(std::move(fixedProvider)), mode_(mode) {}

HttpClient& CloudSmartFormatter::sharedSession() { return HttpClient::shared(); }

// The markers set the dictated words apart from the instructions around them. "hello" becomes
// three lines: the start marker, hello and the end marker; an empty text leaves an empty line
// between the markers.
QString CloudSmartFormatter::wrappedTranscript(const QString& text) {
  return QStringLiteral("RAW TRANSCRIPT START\n") + text + QStringLiteral("\nRAW TRANSCRIPT END");
}

QString CloudSmartFormatter::redacted(QString message, const QString& secret) {
  static const QRegularExpression query(QStringLiteral("(\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s?#\"'<>]*)\\?[^\\s#\"'<>]*"));
  message.replace(query, QStringLiteral("\\1"));
  // Needed because QString::replace() with an empty search string inserts the replacement around
  // every character: "ab" would come out with three markers in it.
  if (!secret.isEmpty()) {
    const QString marker = QStringLiteral("<redacted>");
    message.replace(secret, marker);
    const QString encoded = HttpClient::percentEncode(secret);
    // The hex digits of an escape may be written in either case, "%2B" or "%2b", hence the
    // case-insensitive search. When encoding changes nothing, the replacement above has already
    // covered this form.
    if (encoded != secret) message.replace(encoded, marker, Qt::CaseInsensitive);
  }
  return message;
}

QCoro::Task<SmartFormattingResult<QString>> CloudSmartFormatter::format(QString text, AppContext context) {
  // A copy: the caller's formatter may be gone once a request is awaited.
  CloudSmartFormatter self = *this;
  // These three values are read before the first suspension, so the whole call works with one
  // state of the remote configuration even if that changes while the request is under way.
  SmartFormattingPromptConfig prompts = RemoteConfig::shared().smartFormattingPrompts();
  std::optional<QString> proxyBase = SmartFormattingProviders::resolvedProxyBaseURL();
  const double timeout = CloudWhisperConfig::resolvedTimeoutSeconds();

  if (self.fixedProvider_) {
    co_return co_await formatViaOpenAICompatible(std::move(self), std::move(text), std::move(context),
                                                 std::move(prompts), std::move(proxyBase), timeout);
  }
  switch (SmartFormattingSettings::cloudProvider()) {
    case SmartFormattingCloudProvider::anthropicClaude:
      co_return co_await formatViaAnthropic(std::move(self), std::move(text), std::move(context), std::move(prompts),
                                            timeout);
    case SmartFormattingCloudProvider::googleGemini:
      co_return co_await formatViaGemini(std::move(self), std::move(text), std::move(context), std::move(prompts),
                                         timeout);
    // Leaves the switch for the shared return at the end, the same path a fixed provider takes.
    case SmartFormattingCloudProvider::openAICompatible:
      break;
  }
  co_return co_await formatViaOpenAICompatible(std::move(self), std::move(text), std::move(context),
                                               std::move(prompts), std::move(proxyBase), timeout);
}

QCoro::Task<SmartFormattingResult<QString>> CloudSmartFormatter::formatViaOpenAICompatible(
    CloudSmartFormatter formatter, QString text, AppContext context, SmartFormattingPromptConfig prompts,
    std::optional<QString> proxyBase, double timeout) {
  // Refers into the by-value parameter, which lives in the coroutine frame, so it stays valid
  // after the request has been awaited.
  const std::optional<SmartFormattingProviderConfig>& fixed = formatter.fixedProvider_;
  const SmartFormattingProviderConfig provider = fixed ? *fixed : SmartFormattingProviders::currentConfig();

  QString endpoint;
  if (!fixed) endpoint = SmartFormattingSettings::cloudBaseURL().value_or(QString()).trimmed();
  // A stored URL of only spaces was trimmed to nothing and counts as unset. The order is the
  // user's URL (skipped for a fixed provider), the provider's default, then the default of the
  // "openai" entry.
  if (endpoint.isEmpty()) endpoint = provider.defaultBaseURL.value_or(defaultURLOf(QStringLiteral("openai")));
  // Compared by id, so the router also counts when it is the current configuration and not the
  // fixed provider. Whatever endpoint was found above is then replaced by the remotely configured
  // one.
  const bool toRouter = provider.id == SmartFormattingProviders::bundledProxy().id;
  if (toRouter) {
    if (!proxyBase) co_return failure(QStringLiteral("cloud proxy disabled by remote config"));
    endpoint = *proxyBase;
  }
  const std::optional<QUrl> url = HttpClient::urlFromString(endpoint);
  if (!url) co_return failure(QStringLiteral("invalid OpenAI-compatible URL"));
  if (!SmartFormattingProviders::isAllowedRemoteURL(*url)) {
    smartFormattingLogger().error(
        QStringLiteral("[ZOVED_FORMAT] refused url=%1: a key goes only over https").arg(loggableURL(*url)));
    co_return failure(QStringLiteral("insecure OpenAI-compatible URL"));
  }

  QString model;
  // A fixed provider that names no default model drops to the other branch and so uses the user's
  // stored model. With "m1" stored, such a provider is asked for "m1"; with nothing stored, the
  // literal below is the last resort.
  if (fixed && fixed->defaultModel) {
    model = *fixed->defaultModel;
  } else {
    const QString stored = SmartFormattingSettings::cloudModel().value_or(QString());
    model = !stored.isEmpty() ? stored : provider.defaultModel.value_or(QStringLiteral("gpt-4o-mini"));
  }

  const ChatRequestBody body{
      model,
      {ChatMessage{QStringLiteral("system"),
                   CloudSystemPromptBuilder::buildCloudSystemPrompt(context, prompts, formatter.mode_)},
       ChatMessage{QStringLiteral("user"), wrappedTranscript(text)}},
      maxOutputTokens,
      0};
  HttpRequest request = postRequest(*url, timeout, encode(body.toJson()));
  request.setHeader("Authorization", "Bearer " + formatter.apiKey_.toUtf8());

  if (fixed) {
    smartFormattingLogger().debug(QStringLiteral("[ZOVED_FORMAT] proxy request url=%1 model=%2 auth=%3")
                                      .arg(loggableURL(*url), Log::field(model),
                                           SmartFormattingDiagnostics::tokenAuthDiagnostic(formatter.apiKey_)));
  }

  const HttpResponse response = co_await sharedSession().send(std::move(request));
  // Both conditions are needed for a 401 to start a token refresh: a fixed provider with another
  // id doesn't trigger it, nor does the router when chosen through the user's settings.
  ReadReply reply = readReply(Family::openAICompatible, response, *url, formatter.apiKey_, fixed && toRouter);
  if (reply.done) co_return std::move(*reply.done);

  // The numbers are made strings so that all four values fit one arg() call, which leaves percent
  // escapes in the URL untouched.
  smartFormattingLogger().debug(QStringLiteral("[ZOVED_FORMAT] proxy ok http=%1 url=%2 resp_bytes=%3 model=%4")
                                    .arg(QString::number(response.status), loggableURL(*url),
                                         QString::number(reply.body.size()), Log::field(model)));
  const std::expected<ChatResponseBody, QString> decoded = decodeBody<ChatResponseBody>(reply.body);
  if (!decoded && toRouter) {
    // The router always answers in its JSON; anything else with a 2xx status
    // is an error page in front of it, never a rewrite of the dictation.
    smartFormattingLogger().error(QStringLiteral("[ZOVED_FORMAT] proxy answer not JSON, resp_bytes=%1")
                                      .arg(reply.body.size()));
    co_return failure(QStringLiteral("decode: ") + decoded.error());
  }
  // Reached only for providers other than the router, whose plain-text answer is accepted as the
  // rewrite.
  if (!decoded) co_return undecodable(Family::openAICompatible, reply.body, decoded.error());
  if (!decoded->choices || decoded->choices->isEmpty()) co_return failure(QStringLiteral("no content in response"));
  // Only the first choice is read. Its message content is preferred, and its own `text`, the field
  // of the older completions form, is used when that content is absent. Content that is present
  // but empty does not fall back; it goes on to cleanedOrThrow().
  const ChatChoice& first = decoded->choices->first();
  std::optional<QString> content = first.message ? first.message->content : std::nullopt;
  if (!content) content = first.text;
  if (!content) co_return failure(QStringLiteral("no content in response"));
  co_return cleanedOrThrow(*content);
}

QCoro::Task<SmartFormattingResult<QString>> CloudSmartFormatter::formatViaAnthropic(
    CloudSmartFormatter formatter, QString text, AppContext context, SmartFormattingPromptConfig prompts,
    double timeout) {
  const SmartFormattingProviderConfig provider = SmartFormattingProviders::currentConfig();
  // This path takes its URL from the provider entry or the table and does not consult the user's
  // base URL setting.
  const std::optional<QUrl> url = HttpClient::urlFromString(provider.defaultBaseURL.value_or(defaultURLOf(QStringLiteral("anthropic"))));
  if (!url) co_return failure(QStringLiteral("invalid Anthropic URL"));
  if (!SmartFormattingProviders::isAllowedRemoteURL(*url)) co_return failure(QStringLiteral("insecure Anthropic URL"));

  const QString stored = SmartFormattingSettings::cloudModel().value_or(QString());
  const QString model =
      !stored.isEmpty() ? stored : provider.defaultModel.value_or(QStringLiteral("claude-3-haiku-20240307"));
  const QString prompt =
      promptWithTranscript(CloudSystemPromptBuilder::buildCloudSystemPrompt(context, prompts, formatter.mode_), text);
  const AnthropicRequestBody body{
      model,
      maxOutputTokens,
      0,
      {AnthropicMessage{QStringLiteral("user"), {AnthropicContentBlock{prompt, QStringLiteral("text")}}}}};
  HttpRequest request = postRequest(*url, timeout, encode(body.toJson()));
  // Anthropic's API expects the key in this header and not as a bearer token, and it requires the
  // version header beside it.
  request.setHeader("x-api-key", formatter.apiKey_.toUtf8());
  request.setHeader("anthropic-version", "2023-06-01");

  const HttpResponse response = co_await sharedSession().send(std::move(request));
  // The last argument is false because no account token is involved here; readReply() looks at it
  // only for the compatible family.
  ReadReply reply = readReply(Family::anthropic, response, *url, formatter.apiKey_, false);
  if (reply.done) co_return std::move(*reply.done);

  const std::expected<AnthropicResponseBody, QString> decoded = decodeBody<AnthropicResponseBody>(reply.body);
  if (!decoded) co_return undecodable(Family::anthropic, reply.body, decoded.error());
  // Blocks without text are skipped and the others joined by a space, so "Hi" and "there" give "Hi
  // there". A missing content list is treated as empty, which leaves cleanedOrThrow() to judge an
  // empty string.
  QStringList texts;
  for (const AnthropicContentBlock& block : decoded->content.value_or(QList<AnthropicContentBlock>())) {
    if (block.text) texts.append(*block.text);
  }
  co_return cleanedOrThrow(texts.join(QLatin1Char(' ')));
}

QCoro::Task<SmartFormattingResult<QString>> CloudSmartFormatter::formatViaGemini(CloudSmartFormatter formatter,
                                                                                 QString text, AppContext context,
                                                                                 SmartFormattingPromptConfig prompts,
                                                                                 double timeout) {
  const QString stored = SmartFormattingSettings::cloudModel().value_or(QString());
  // The current provider's default model is not consulted on this path; without a stored model the
  // literal applies.
  const QString model = !stored.isEmpty() ? stored : QStringLiteral("gemini-2.5-flash");
  // The override is the whole URL: no model and no key are added.
  const std::optional<QString> override = SmartFormattingSettings::geminiBaseURL();
  // The key is a query value here, so it is percent-encoded to keep a character such as "&" from
  // ending it early. Model "m" and key "k&1" give a URL ending in "m:generateContent?key=k%261".
  const QString endpoint = override ? *override
                                    : SmartFormattingProviders::geminiModelsBaseURL() + model + QStringLiteral(":generateContent?key=") +
                                          HttpClient::percentEncode(formatter.apiKey_);
  const std::optional<QUrl> url = HttpClient::urlFromString(endpoint);
  if (!url) co_return failure(QStringLiteral("invalid Gemini URL"));
  if (!SmartFormattingProviders::isAllowedRemoteURL(*url)) co_return failure(QStringLiteral("insecure Gemini URL"));

  const QString prompt =
      promptWithTranscript(CloudSystemPromptBuilder::buildCloudSystemPrompt(context, prompts, formatter.mode_), text);
  const GeminiRequestBody body{{GeminiContent{{GeminiPart{prompt}}}}, GeminiGenerationConfig{0, maxOutputTokens}};
  // No key header follows, because the built URL already carries the key.
  HttpRequest request = postRequest(*url, timeout, encode(body.toJson()));

  const HttpResponse response = co_await sharedSession().send(std::move(request));
  ReadReply reply = readReply(Family::gemini, response, *url, formatter.apiKey_, false);
  if (reply.done) co_return std::move(*reply.done);

  const std::expected<GeminiResponseBody, QString> decoded = decodeBody<GeminiResponseBody>(reply.body);
  if (!decoded) co_return undecodable(Family::gemini, reply.body, decoded.error());
  // Unlike the compatible path, this one uses every candidate that has content. Parts are joined
  // within a candidate first, then the candidates: "a" and "b" in one and "c" in the next give "a
  // b c".
  QStringList candidates;
  for (const GeminiCandidate& candidate : decoded->candidates.value_or(QList<GeminiCandidate>())) {
    if (!candidate.content) continue;
    QStringList parts;
    for (const GeminiPart& part : candidate.content->parts) {
      if (part.text) parts.append(*part.text);
    }
    candidates.append(parts.join(QLatin1Char(' ')));
  }
  co_return cleanedOrThrow(candidates.join(QLatin1Char(' ')));
}
