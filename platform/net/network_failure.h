#pragma once

#include <QNetworkReply>
#include <QString>
#include <QUrl>

// Why a request got no HTTP answer, in the kinds the meeting configuration's
// transport code sets speak of. One table, used by HttpClient for every
// failed request.
enum class NetworkFailure { offline, hostNotFound, refused, timedOut, connectionLost, cancelled, other };

// The URL-loading error code of a failure kind: offline -1009 (not connected
// to the internet), hostNotFound -1003, refused -1004 (cannot connect to the
// host), timedOut -1001, connectionLost -1005, cancelled -999, other -1.
int urlErrorCode(NetworkFailure failure);

// A short name for log lines: "offline", "host_not_found", "refused",
// "timed_out", "connection_lost", "cancelled", "other".
QString rawValue(NetworkFailure failure);

// The kind of a transfer that ended in `error` (anything but NoError).
// networkDown: the device had no usable network for the request's host (see
// networkLooksDown); a failure that a missing network explains (the host not
// found, refused, the connection lost, an unknown network error) is then
// offline. Qt's own "network session failed" and "temporary network failure"
// are offline whatever networkDown says. A time-out or a cancellation keeps
// its kind.
NetworkFailure networkFailureFor(QNetworkReply::NetworkError error, bool networkDown);

// Whether a request to `url` finds no network: never for a loopback host
// (this machine needs none); otherwise when a loaded QNetworkInformation
// backend reports Disconnected, or when no interface other than loopback is
// up and running with an address.
bool networkLooksDown(const QUrl& url);

// Whether an answer's body of `bodyBytes` is shorter than the length its
// headers announce: cut off, whatever Qt made of it (a connection closed
// while Qt sent the request again has been seen to end without an error).
// Only a finished reply without an error is looked at; answers that carry no
// body, and compressed ones, whose length is not the body's, never are.
bool answerCutShort(const QNetworkReply& reply, qint64 bodyBytes);
