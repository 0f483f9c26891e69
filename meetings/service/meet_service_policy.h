#pragma once

#include "meetings/config/meet_config_snapshot.h"
#include "meetings/service/meet_api_error.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// The pure rules of the meeting service client: what a refusal or a failed
// transfer means, and what the upload queue does next. No state, no I/O; any
// thread.

// Waits that come from configuration or the service.
namespace MeetWait {

// The longest wait we ever sleep: one day.
inline constexpr double maxSeconds = 24.0 * 60 * 60;

// A delay fit to sleep or to log: NaN and negatives give 0, anything above
// one day (infinity too) gives one day.
double clampedSeconds(double seconds);

}  // namespace MeetWait

// The reason code that the service sends with a refusal.
namespace MeetReasonCode {

inline const QString fallback = QStringLiteral("default");
inline const QString noMinutes = QStringLiteral("transcription_no_minutes");
inline const QString unavailable = QStringLiteral("transcription_unavailable");

// Trimmed of whitespace and line breaks at both ends, case kept; none or
// nothing left gives "default".
QString normalized(const std::optional<QString>& code);

}  // namespace MeetReasonCode

// An answer outside 200-299 as an error, by the configuration's status sets.
namespace MeetStatusMapper {

// The ticket and balance endpoints.
MeetAPIError ticketError(qint64 status, const std::optional<QString>& reasonCode, const MeetStatusPolicy& policy);
// Job creation and result requests.
MeetAPIError jobError(qint64 status, const std::optional<QString>& reasonCode, const MeetStatusPolicy& policy);
// The audio upload, whose answers carry no reason code.
MeetAPIError uploadError(qint64 status, const MeetStatusPolicy& policy);

}  // namespace MeetStatusMapper

// A failed transfer's URL-loading code as offline or transient.
namespace MeetTransportPolicy {

MeetAPIError classify(qint64 code, MeetPathState path, const MeetTransportSets& sets);

}  // namespace MeetTransportPolicy

// What the upload queue does after a failed attempt.
class MeetRetryDecision {
 public:
  enum class Kind { retry, fail, waitForNetwork, drop };

  // The delay is clamped (MeetWait::clampedSeconds) before anyone sleeps on
  // it or logs it.
  static MeetRetryDecision retry(double after) { return {Kind::retry, MeetWait::clampedSeconds(after), {}}; }
  static MeetRetryDecision fail(QString reason) { return {Kind::fail, 0, std::move(reason)}; }
  static MeetRetryDecision waitForNetwork() { return {Kind::waitForNetwork, 0, {}}; }
  static MeetRetryDecision drop() { return {Kind::drop, 0, {}}; }

  Kind kind() const { return kind_; }
  // Seconds to wait; 0 unless retry.
  double after() const { return after_; }
  // The failure's reason code; empty unless fail.
  const QString& reason() const { return reason_; }

  bool operator==(const MeetRetryDecision&) const = default;

 private:
  MeetRetryDecision(Kind kind, double after, QString reason)
      : kind_(kind), after_(after), reason_(std::move(reason)) {}
  Kind kind_;
  double after_;
  QString reason_;
};

namespace MeetRetryPolicy {

inline const QString uploadExhausted = QStringLiteral("meet_upload_failed");
inline const QString pollExhausted = QStringLiteral("meet_poll_failed");
inline const QString authExhausted = QStringLiteral("meet_auth");
inline const QString pollTimedOut = QStringLiteral("meet_poll_timeout");

// attemptsUsed is the count the caller keeps; attempts are left while it is
// below maxAttempts.
MeetRetryDecision decide(const MeetAPIError& error, qint64 attemptsUsed, qint64 maxAttempts, double delay,
                         bool audioUploaded);

}  // namespace MeetRetryPolicy

// The next step of a whole-file job.
class MeetUploadStep {
 public:
  enum class Kind { collect, fail, upload };

  static MeetUploadStep collect(QString jobID) { return {Kind::collect, std::move(jobID)}; }
  static MeetUploadStep fail(QString reason) { return {Kind::fail, std::move(reason)}; }
  static MeetUploadStep upload() { return {Kind::upload, {}}; }

  Kind kind() const { return kind_; }
  // The job id of collect, the reason code of fail; empty for upload.
  const QString& jobID() const { return value_; }
  const QString& reason() const { return value_; }

  bool operator==(const MeetUploadStep&) const = default;

 private:
  MeetUploadStep(Kind kind, QString value) : kind_(kind), value_(std::move(value)) {}
  Kind kind_;
  QString value_;
};

namespace MeetUploadPlan {

inline const QString missingAudio = QStringLiteral("meet_missing_audio");

MeetUploadStep next(const std::optional<QString>& jobID, bool audioUploaded, bool audioOnDisk);

}  // namespace MeetUploadPlan

enum class MeetPollAfterRefresh { pauseThenContinue, giveUp };

namespace MeetPollPolicy {

// refreshesInARow counts the refresh about to be made.
MeetPollAfterRefresh afterTicketRefresh(qint64 refreshesInARow, qint64 max);

}  // namespace MeetPollPolicy
