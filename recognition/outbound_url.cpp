/*
 * Leaves the decision to HttpClient and adds no rule of its own.
 */
#include "recognition/outbound_url.h"

#include "platform/net/http_client.h"

namespace OutboundUrl {

bool isAllowed(const QUrl& url) { return HttpClient::isSecureOrLoopback(url); }

}  // namespace OutboundUrl
