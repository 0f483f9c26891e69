/*
 * Sends a system text and chat turns to a chat completions endpoint and reduces whatever comes
 * back to a trimmed answer or one MeetLLMError. complete hands copies of its sources and arguments
 * to run, which calls send and, on notSignedIn, refreshes the account token and calls send once
 * more. send checks the address, then the token, builds the body and lets the exchange run against
 * its own timer.
 */
#include "meetings/chat/meet_language_model.h"

#include "account/user_session_manager.h"
#include "core/diagnostics_log.h"
#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_ticket.h"
#include "meetings/service/meet_transport_error.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "platform/net/http_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const Log& llmLog() {
  static const Log log(QStringLiteral("meet.llm"));
  return log;
}

// A JSON scalar as the encoder writes it inside an array, brackets removed.
QByteArray llmJsonScalar(const QJsonValue& value) {
  // QJsonDocument holds an array or an object, not a lone value, so the value travels in a
  // one-element array: the text hi becomes ["hi"], and cutting the first and last byte leaves "hi"
  // with its quotes and escapes.
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

std::chrono::milliseconds llmTimeout(double seconds) {
  // NaN and infinity must be caught before llround, which has no defined result for them. They and
  // non-positive values give 1 ms, so such a call expires almost at once; 2.5 seconds gives 2500
  // ms.
  if (!std::isfinite(seconds) || seconds <= 0) return std::chrono::milliseconds(1);
  // A day at most: the client's timer takes milliseconds in an int.
  const double clamped = std::min(seconds, 86400.0);
  return std::chrono::milliseconds(static_cast<qint64>(std::llround(clamped * 1000.0)));
}

// The "content" of the first choice's "message", trimmed; none when any
// level is missing, of another type, or the text is blank.
std::optional<QString> llmAnswerText(const QByteArray& body) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonValue choices = document.object().value(QStringLiteral("choices"));
  if (!choices.isArray() || choices.toArray().isEmpty()) return std::nullopt;
  const QJsonValue first = choices.toArray().first();
  if (!first.isObject()) return std::nullopt;
  const QJsonValue message = first.toObject().value(QStringLiteral("message"));
  if (!message.isObject()) return std::nullopt;
  const QJsonValue content = message.toObject().value(QStringLiteral("content"));
  if (!content.isString()) return std::nullopt;
  const QString text = content.toString().trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// send has already taken out 2xx and negative codes. notSignedIn makes run refresh and try again;
// the other two go back to the caller as they are: 503 gives transient, 404 gives refused.
MeetLLMError llmStatusError(int status) {
  if (status == 401) return MeetLLMError::notSignedIn;
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return MeetLLMError::transient;
  return MeetLLMError::refused;
}

}  // namespace

MeetLLMOptions MeetLLMOptions::current() {
  const MeetConfigSnapshot::Chat& chat = MeetConfigStore::shared().current().chat;
  return MeetLLMOptions{chat.model, chat.maxTokens, chat.temperature, chat.timeoutSeconds};
}

// Shares model and temperature with current(). The values are set by position, so they must follow
// the field order of MeetLLMOptions.
MeetLLMOptions MeetLLMOptions::rewrite() {
  const MeetConfigSnapshot::Chat& chat = MeetConfigStore::shared().current().chat;
  return MeetLLMOptions{chat.model, chat.rewriteMaxTokens, chat.temperature, chat.rewriteTimeoutSeconds};
}

QString rawValue(MeetLLMError error) {
  switch (error) {
    case MeetLLMError::offline: return QStringLiteral("offline");
    case MeetLLMError::transient: return QStringLiteral("transient");
    case MeetLLMError::refused: return QStringLiteral("refused");
    case MeetLLMError::notSignedIn: return QStringLiteral("notSignedIn");
    case MeetLLMError::empty: return QStringLiteral("empty");
  }
  return {};
}

std::unique_ptr<MeetLanguageModel> MeetLanguageModel::makeShared() {
  // The account session's token, read at each exchange.
  return std::make_unique<LiveMeetLanguageModel>(accountTokenSource());
}

// session is borrowed, not owned, and must outlive the exchanges started here, even when this
// object is gone by then. The default address source calls MeetConfig::llmRouterURL anew for each
// exchange instead of keeping one address.
LiveMeetLanguageModel::LiveMeetLanguageModel(TokenSource tokenSource, HttpClient* session, URLSource urlSource)
    : session_(session),
      tokenSource_(std::move(tokenSource)),
      urlSource_(urlSource ? std::move(urlSource) : URLSource([] { return MeetConfig::llmRouterURL(); })) {}

QByteArray LiveMeetLanguageModel::requestBody(const QString& system, const QList<MeetChatTurn>& turns,
                                              const MeetLLMOptions& options) {
  // Written by hand: Qt's writer sorts keys, and the router reads them in
  // this order.
  auto message = [](const QString& role, const QString& content) {
    return QByteArray("{\"role\":") + llmJsonScalar(role) + ",\"content\":" + llmJsonScalar(content) + '}';
  };
  QByteArray body = "{\"model\":" + llmJsonScalar(options.model) + ",\"messages\":[";
  body += message(QStringLiteral("system"), system);
  // The system message is always there, so each turn can bring its own leading comma.
  // llmJsonScalar escapes quotes and line breaks in the texts, so they cannot end a JSON string
  // early.
  for (const MeetChatTurn& turn : turns) body += ',' + message(rawValue(turn.role), turn.content);
  body += "],\"max_tokens\":" + QByteArray::number(options.maxTokens);
  // JSON has no notation for NaN or infinity; 0 keeps the field a number.
  const double temperature = std::isfinite(options.temperature) ? options.temperature : 0;
  body += ",\"temperature\":" + llmJsonScalar(temperature) + '}';
  return body;
}

QCoro::Task<MeetLLMResult> LiveMeetLanguageModel::complete(QString system, QList<MeetChatTurn> turns,
                                                           MeetLLMOptions options) {
  // The coroutine gets copies: the caller may drop this object meanwhile.
  return run(session_, tokenSource_, urlSource_, std::move(system), std::move(turns), std::move(options));
}

QCoro::Task<MeetLLMResult> LiveMeetLanguageModel::run(HttpClient* session, TokenSource tokenSource,
                                                      URLSource urlSource, QString system, QList<MeetChatTurn> turns,
                                                      MeetLLMOptions options) {
  auto first = send(session, tokenSource, urlSource, system, turns, options);
  MeetLLMResult outcome = co_await first;
  // A missing or empty token also arrives as notSignedIn, without a request having been sent, and
  // takes the same way through the refresh as a 401. Other failures go back without another try.
  if (outcome || outcome.error() != MeetLLMError::notSignedIn) co_return outcome;

  DiagnosticsLog::event(QStringLiteral("MEET_LLM_401_REFRESH"), DiagnosticsLog::Level::info);
  auto refresh = UserSessionManager::shared().reactiveTokenRefresh(QStringLiteral("meet_llm_401"));
  // The next send reads tokenSource again and reports notSignedIn by itself if there is still no
  // token. It also starts a new deadline, so with a 30-second time-out the two exchanges may take
  // up to 60 seconds, plus the refresh.
  co_await refresh;
  // The second answer is final, a second 401 included.
  auto second = send(session, tokenSource, urlSource, std::move(system), std::move(turns), std::move(options));
  MeetLLMResult last = co_await second;
  co_return last;
}

QCoro::Task<MeetLLMResult> LiveMeetLanguageModel::send(HttpClient* session, TokenSource tokenSource,
                                                       URLSource urlSource, QString system, QList<MeetChatTurn> turns,
                                                       MeetLLMOptions options) {
  const std::optional<QUrl> url = urlSource ? urlSource() : std::nullopt;
  // The token goes only where it cannot leave an encrypted or local connection.
  if (!url || !url->isValid() || !HttpClient::isSecureOrLoopback(*url)) co_return std::unexpected(MeetLLMError::refused);
  const std::optional<QString> token = tokenSource ? tokenSource() : std::nullopt;
  if (!token || token->isEmpty()) co_return std::unexpected(MeetLLMError::notSignedIn);

  HttpRequest request;
  request.method = "POST";
  request.url = *url;
  request.timeout = llmTimeout(options.timeout);
  request.setHeader("Content-Type", "application/json");
  request.setHeader("Authorization", "Bearer " + token->toUtf8());
  request.setHeader("User-Agent", "Zoved/1.0");
  request.body = requestBody(system, turns, options);

  // The client's own time-out runs while no byte moves; a router that
  // trickles bytes would hold the question for ever, so the whole exchange
  // has the same limit too.
  auto cancellation = std::make_shared<HttpCancellation>();
  request.cancellation = cancellation;
  // The timer's handler writes to this variable by reference. Both live in the coroutine's frame,
  // and the timer, declared later, is destroyed first, so the handler cannot run after the
  // variable is gone.
  bool expired = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&expired, cancellation] {
    expired = true;
    cancellation->cancel();
  });
  // Must come before the request is moved into the client, since it reads request.timeout.
  deadline.start(request.timeout);

  HttpClient& client = session ? *session : HttpClient::shared();
  auto sending = client.send(std::move(request));
  const HttpResponse response = co_await sending;
  deadline.stop();
  // Checked ahead of the response, so that whatever the cancelled exchange returned counts as a
  // time-out and is not classified as a transport failure.
  if (expired) {
    llmLog().error(QStringLiteral("meet llm request passed its time-out"));
    co_return std::unexpected(MeetLLMError::transient);
  }
  if (!response.ok()) {
    const MeetAPIError error = MeetTransportError::classify(response, MeetTransportLane::llm);
    co_return std::unexpected(error.kind() == MeetAPIError::Kind::offline ? MeetLLMError::offline
                                                                          : MeetLLMError::transient);
  }
  // Has to precede llmStatusError, which would turn a negative status into refused.
  if (response.status < 0) co_return std::unexpected(MeetLLMError::transient);
  if (response.status >= 200 && response.status <= 299) {
    std::optional<QString> answer = llmAnswerText(response.body);
    // A successful status with an unreadable body or a blank text is still a failure, one that run
    // does not repeat.
    if (!answer) co_return std::unexpected(MeetLLMError::empty);
    co_return *answer;
  }
  // Logs the number alone, so no part of the question or of the reply's body is written here.
  llmLog().error(QStringLiteral("meet llm http %1").arg(response.status));
  co_return std::unexpected(llmStatusError(response.status));
}

namespace MeetComposition {

MeetLanguageModel& languageModel() { return SharedInstances::get<MeetLanguageModel>(); }

}  // namespace MeetComposition
