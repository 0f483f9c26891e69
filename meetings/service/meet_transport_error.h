#pragma once

#include "meetings/service/meet_api_error.h"
#include "platform/net/http_client.h"

// A request that got no usable answer, as the error the service clients
// return.
namespace MeetTransportError {

// For a response whose error is not None. A network failure is offline or
// transient by the configuration's transport sets and the path mirror, with
// one "MEET_TRANSPORT lane=" warning line. A cancelled request is itemGone,
// unlogged: only the queue cancels, and only because the item left. An
// answer we refused ourselves (a redirect off limits, a body over its cap)
// is transient, unlogged.
MeetAPIError classify(const HttpResponse& failed, MeetTransportLane lane);

}  // namespace MeetTransportError
