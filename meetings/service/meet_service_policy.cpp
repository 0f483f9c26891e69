#include "meetings/service/meet_service_policy.h"

#include <algorithm>
#include <cmath>

namespace MeetWait {

double clampedSeconds(double seconds) {
  if (std::isnan(seconds) || seconds <= 0) return 0;
  return std::min(seconds, maxSeconds);
}

}  // namespace MeetWait

namespace MeetReasonCode {

QString normalized(const std::optional<QString>& code) {
  if (!code) return fallback;
  QString trimmed = code->trimmed();
  return trimmed.isEmpty() ? fallback : trimmed;
}

}  // namespace MeetReasonCode

namespace {

// A refusal for lack of minutes keeps the service's own reason when it gave one.
MeetAPIError meetNoMinutesRefusal(const QString& reason) {
  return MeetAPIError::refused(reason == MeetReasonCode::fallback ? MeetReasonCode::noMinutes : reason);
}

}  // namespace

namespace MeetStatusMapper {

MeetAPIError ticketError(qint64 status, const std::optional<QString>& reasonCode, const MeetStatusPolicy& policy) {
  const QString reason = MeetReasonCode::normalized(reasonCode);
  if (policy.ticket.notSignedIn.contains(status)) return MeetAPIError::notSignedIn();
  if (policy.ticket.noMinutes.contains(status)) return meetNoMinutesRefusal(reason);
  if (policy.ticket.transient.contains(status)) return MeetAPIError::transient();
  if (reason == MeetReasonCode::unavailable) return MeetAPIError::transient();
  return MeetAPIError::refused(reason);
}

MeetAPIError jobError(qint64 status, const std::optional<QString>& reasonCode, const MeetStatusPolicy& policy) {
  const QString reason = MeetReasonCode::normalized(reasonCode);
  if (policy.job.ticketExpired.contains(status)) return MeetAPIError::ticketExpired();
  if (policy.job.noMinutes.contains(status)) return meetNoMinutesRefusal(reason);
  if (policy.job.transient.contains(status)) return MeetAPIError::transient();
  return MeetAPIError::refused(reason);
}

MeetAPIError uploadError(qint64 status, const MeetStatusPolicy& policy) {
  return policy.upload.ticketExpired.contains(status) ? MeetAPIError::ticketExpired() : MeetAPIError::transient();
}

}  // namespace MeetStatusMapper

namespace MeetTransportPolicy {

MeetAPIError classify(qint64 code, MeetPathState path, const MeetTransportSets& sets) {
  std::optional<bool> pathUsable;
  if (path == MeetPathState::satisfied) pathUsable = true;
  if (path == MeetPathState::unsatisfied) pathUsable = false;
  return sets.countsAsOffline(code, pathUsable) ? MeetAPIError::offline() : MeetAPIError::transient();
}

}  // namespace MeetTransportPolicy

namespace MeetRetryPolicy {

MeetRetryDecision decide(const MeetAPIError& error, qint64 attemptsUsed, qint64 maxAttempts, double delay,
                         bool audioUploaded) {
  const bool attemptsLeft = attemptsUsed < maxAttempts;
  const QString exhausted = audioUploaded ? pollExhausted : uploadExhausted;
  switch (error.kind()) {
    case MeetAPIError::Kind::offline: return MeetRetryDecision::waitForNetwork();
    case MeetAPIError::Kind::transient:
    case MeetAPIError::Kind::ticketExpired:
      return attemptsLeft ? MeetRetryDecision::retry(delay) : MeetRetryDecision::fail(exhausted);
    case MeetAPIError::Kind::notSignedIn:
      return attemptsLeft ? MeetRetryDecision::retry(delay) : MeetRetryDecision::fail(authExhausted);
    case MeetAPIError::Kind::itemGone: return MeetRetryDecision::drop();
    case MeetAPIError::Kind::pollTimedOut: return MeetRetryDecision::fail(pollTimedOut);
    case MeetAPIError::Kind::ticketRefreshLoop: return MeetRetryDecision::fail(authExhausted);
    case MeetAPIError::Kind::refused: return MeetRetryDecision::fail(error.reason());
  }
  return MeetRetryDecision::fail(exhausted);
}

}  // namespace MeetRetryPolicy

namespace MeetUploadPlan {

MeetUploadStep next(const std::optional<QString>& jobID, bool audioUploaded, bool audioOnDisk) {
  if (jobID && !jobID->isEmpty() && audioUploaded) return MeetUploadStep::collect(*jobID);
  if (audioOnDisk) return MeetUploadStep::upload();
  return MeetUploadStep::fail(missingAudio);
}

}  // namespace MeetUploadPlan

namespace MeetPollPolicy {

MeetPollAfterRefresh afterTicketRefresh(qint64 refreshesInARow, qint64 max) {
  return refreshesInARow > std::max<qint64>(max, 0) ? MeetPollAfterRefresh::giveUp
                                                    : MeetPollAfterRefresh::pauseThenContinue;
}

}  // namespace MeetPollPolicy
