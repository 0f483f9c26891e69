#pragma once

#include "meetings/config/meet_config_snapshot.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <expected>
#include <optional>

// Why a live meeting call failed. The live session decides what to do about
// it (wait for the network, retry, give a piece up, fall back).
class MeetLiveError {
 public:
  enum class Kind { refused, offline, transient, ticketExpired, unavailable, rateLimited, meetingGone, chunkRefused,
                    alreadyClosing };

  static MeetLiveError refused(QString code) { return MeetLiveError(Kind::refused, std::move(code)); }
  static MeetLiveError offline() { return MeetLiveError(Kind::offline); }
  static MeetLiveError transient() { return MeetLiveError(Kind::transient); }
  static MeetLiveError ticketExpired() { return MeetLiveError(Kind::ticketExpired); }
  static MeetLiveError unavailable() { return MeetLiveError(Kind::unavailable); }
  static MeetLiveError rateLimited() { return MeetLiveError(Kind::rateLimited); }
  static MeetLiveError meetingGone() { return MeetLiveError(Kind::meetingGone); }
  static MeetLiveError chunkRefused() { return MeetLiveError(Kind::chunkRefused); }
  static MeetLiveError alreadyClosing() { return MeetLiveError(Kind::alreadyClosing); }

  Kind kind() const { return kind_; }
  // Only a refusal carries one; empty otherwise.
  const QString& code() const { return code_; }

  // What log lines and fallback reasons say: a refusal's code, else
  // "offline", "transient", "ticket_expired", "v2_unavailable",
  // "rate_limited", "meeting_closed", "chunk_refused", "already_closing".
  QString logCode() const;

  bool operator==(const MeetLiveError&) const = default;

 private:
  explicit MeetLiveError(Kind kind, QString code = {}) : kind_(kind), code_(std::move(code)) {}
  Kind kind_;
  QString code_;
};

// The outcome of one live meeting call.
template <typename T>
using MeetLiveResult = std::expected<T, MeetLiveError>;

// The body of a refused live call: {"code": string}, read leniently.
struct MeetLiveErrorDTO {
  std::optional<QString> code;

  // The code, or none when the body is not a JSON object, has no "code" or
  // holds another type there.
  static std::optional<QString> codeOf(const QByteArray& body);
};

// A live answer outside 200-299 as an error, by the status and the body's
// code; the first matching rule wins. Pure; any thread.
namespace MeetLiveStatusMapper {

// The service's codes, compared exactly.
namespace Code {
inline const QString unavailable = QStringLiteral("v2_unavailable");
inline const QString rateLimited = QStringLiteral("rate_limited");
inline const QString meetingClosed = QStringLiteral("meeting_closed");
inline const QString chunkRefused = QStringLiteral("chunk_refused");
inline const QString alreadyClosing = QStringLiteral("already_closing");
inline const QString alreadyDone = QStringLiteral("already_done");
}  // namespace Code

// Opening a meeting: 404 or "v2_unavailable" is unavailable; "rate_limited"
// or 429 rateLimited; job.ticketExpired ticketExpired; 500 and above or
// job.transient transient; else refused with the normalised code.
MeetLiveError openError(qint64 status, const std::optional<QString>& code, const MeetStatusPolicy& policy);
// Every call on an open meeting: the meeting codes first, then 404
// meetingGone, job.ticketExpired, then job.transient, 429 or 500 and above
// transient; else refused with the normalised code.
MeetLiveError meetingError(qint64 status, const std::optional<QString>& code, const MeetStatusPolicy& policy);

}  // namespace MeetLiveStatusMapper
