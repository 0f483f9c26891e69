/*
 * Sorts a failed response into the error the service clients return: the cases settled here leave
 * early, the rest go to the policy with a numeric code, the current network path and the
 * configured sets, and its verdict is logged and returned.
 */
#include "meetings/service/meet_transport_error.h"

#include "core/diagnostics_log.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_path_mirror.h"
#include "meetings/service/meet_service_policy.h"

namespace MeetTransportError {

MeetAPIError classify(const HttpResponse& failed, MeetTransportLane lane) {
  using Error = HttpResponse::Error;
  if (failed.error == Error::Cancelled) return MeetAPIError::itemGone();
  if (failed.error == Error::None || failed.error == Error::RedirectRefused || failed.error == Error::TooLarge) {
    return MeetAPIError::transient();
  }

  const MeetPathState path = MeetPathMirror::read();
  // A response without a networkFailure is coded as NetworkFailure::other, so the policy has a
  // code to look up in that case too.
  const qint64 code = urlErrorCode(failed.networkFailure.value_or(NetworkFailure::other));
  const MeetTransportSets sets = MeetConfigStore::snapshot().transport;
  const MeetAPIError result = MeetTransportPolicy::classify(code, path, sets);
  const QString host = failed.failingURL.host().isEmpty() ? QStringLiteral("-") : failed.failingURL.host();
  DiagnosticsLog::event(QStringLiteral("MEET_TRANSPORT lane=") + rawValue(lane) + QStringLiteral(" code=") +
                            QString::number(code) + QStringLiteral(" host=") + host + QStringLiteral(" path=") +
                            logValue(path) + QStringLiteral(" result=") + result.logCode(),
                        DiagnosticsLog::Level::warn);
  return result;
}

}  // namespace MeetTransportError
