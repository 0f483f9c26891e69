#pragma once

#include <QUrl>

// URLs from remote configuration that carry a token or decide what code is
// loaded: https only; plain http for loopback addresses (the test service).
namespace OutboundUrl {
bool isAllowed(const QUrl& url);
}
