#pragma once

#include "meetings/store/meet_chat.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

class HttpClient;

// Model, answer length, temperature and time-out (seconds) of one call.
struct MeetLLMOptions {
  QString model;
  qint64 maxTokens = 0;
  double temperature = 0;
  double timeout = 0;

  // From the meeting configuration's chat section; main thread.
  static MeetLLMOptions current();  // chat questions
  static MeetLLMOptions rewrite();  // summary rewrites: longer answers, longer wait

  bool operator==(const MeetLLMOptions&) const = default;
};

// Every failure of a call, reduced to what the callers act on.
enum class MeetLLMError { offline, transient, refused, notSignedIn, empty };

QString rawValue(MeetLLMError error);

using MeetLLMResult = std::expected<QString, MeetLLMError>;

// The meeting language-model router, as chat and summary rewrites see it:
// a system text and the turns in, the answer's trimmed text out.
class MeetLanguageModel {
 public:
  virtual ~MeetLanguageModel() = default;

  virtual QCoro::Task<MeetLLMResult> complete(QString system, QList<MeetChatTurn> turns, MeetLLMOptions options) = 0;

  // The process's one client (the live one, over the account's token).
  static std::unique_ptr<MeetLanguageModel> makeShared();
};

// Chat completions through HttpClient. Each exchange reads the endpoint and
// the token afresh; a 401 (or no token) gets one token refresh and one more
// exchange. Keeps no state between calls; main thread (HttpClient).
class LiveMeetLanguageModel : public MeetLanguageModel {
 public:
  using TokenSource = std::function<std::optional<QString>()>;
  using URLSource = std::function<std::optional<QUrl>()>;

  // A null session means the shared client; no URL source means the
  // meeting configuration's router, read at each request.
  explicit LiveMeetLanguageModel(TokenSource tokenSource, HttpClient* session = nullptr, URLSource urlSource = {});

  QCoro::Task<MeetLLMResult> complete(QString system, QList<MeetChatTurn> turns, MeetLLMOptions options) override;

  // The JSON request body: "model", "messages" (the system message first,
  // then the turns), "max_tokens", "temperature", in that order.
  static QByteArray requestBody(const QString& system, const QList<MeetChatTurn>& turns,
                                const MeetLLMOptions& options);

 private:
  static QCoro::Task<MeetLLMResult> run(HttpClient* session, TokenSource tokenSource, URLSource urlSource,
                                        QString system, QList<MeetChatTurn> turns, MeetLLMOptions options);
  static QCoro::Task<MeetLLMResult> send(HttpClient* session, TokenSource tokenSource, URLSource urlSource,
                                         QString system, QList<MeetChatTurn> turns, MeetLLMOptions options);

  HttpClient* session_;
  TokenSource tokenSource_;
  URLSource urlSource_;
};

// The chat side of the meeting composition root: the service library below
// cannot name the chat's types, so the one client lives here.
namespace MeetComposition {

// The process's one language-model client (a shared instance: tests install
// their own before first use).
MeetLanguageModel& languageModel();

}  // namespace MeetComposition
