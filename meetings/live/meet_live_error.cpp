/*
 * Turns failures of live calls into text and service answers into error kinds. The code is first
 * read from the answer's body, then one of two rule chains combines it with the HTTP status, and
 * the first match decides.
 */
#include "meetings/live/meet_live_error.h"

#include "meetings/service/meet_service_policy.h"

#include <QJsonDocument>
#include <QJsonObject>

QString MeetLiveError::logCode() const {
  switch (kind_) {
    case Kind::refused: return code_;
    case Kind::offline: return QStringLiteral("offline");
    case Kind::transient: return QStringLiteral("transient");
    case Kind::ticketExpired: return QStringLiteral("ticket_expired");
    case Kind::unavailable: return QStringLiteral("v2_unavailable");
    case Kind::rateLimited: return QStringLiteral("rate_limited");
    case Kind::meetingGone: return QStringLiteral("meeting_closed");
    case Kind::chunkRefused: return QStringLiteral("chunk_refused");
    case Kind::alreadyClosing: return QStringLiteral("already_closing");
  }
  // Reached just for a value outside the enumeration, as the switch has no default label.
  return QStringLiteral("transient");
}

std::optional<QString> MeetLiveErrorDTO::codeOf(const QByteArray& body) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonValue code = document.object().value(QLatin1String("code"));
  // An empty string is still a code: {"code": ""} returns an empty text, while {"code": 5} returns
  // none.
  if (!code.isString()) return std::nullopt;
  return code.toString();
}

namespace MeetLiveStatusMapper {

MeetLiveError openError(qint64 status, const std::optional<QString>& code, const MeetStatusPolicy& policy) {
  // Comparing an absent code with a text gives false, so answers without one fall through to the
  // status rules. A 503 carrying "v2_unavailable" is unavailable, a bare 503 is transient.
  if (status == 404) return MeetLiveError::unavailable();
  if (code == Code::unavailable) return MeetLiveError::unavailable();
  if (code == Code::rateLimited || status == 429) return MeetLiveError::rateLimited();
  if (policy.job.ticketExpired.contains(status)) return MeetLiveError::ticketExpired();
  if (status >= 500 || policy.job.transient.contains(status)) return MeetLiveError::transient();
  return MeetLiveError::refused(MeetReasonCode::normalized(code));
}

MeetLiveError meetingError(qint64 status, const std::optional<QString>& code, const MeetStatusPolicy& policy) {
  // Codes go before the status here: a 404 with "chunk_refused" gives up one piece, while a bare
  // 404 means the whole meeting is gone.
  if (code == Code::meetingClosed) return MeetLiveError::meetingGone();
  if (code == Code::chunkRefused) return MeetLiveError::chunkRefused();
  if (code == Code::alreadyClosing || code == Code::alreadyDone) return MeetLiveError::alreadyClosing();
  if (status == 404) return MeetLiveError::meetingGone();
  if (policy.job.ticketExpired.contains(status)) return MeetLiveError::ticketExpired();
  // Unlike when opening, 429 has no kind of its own here and is transient.
  if (policy.job.transient.contains(status) || status == 429 || status >= 500) return MeetLiveError::transient();
  return MeetLiveError::refused(MeetReasonCode::normalized(code));
}

}  // namespace MeetLiveStatusMapper
