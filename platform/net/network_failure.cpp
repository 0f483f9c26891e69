/*
 * Sorts failed transfers into a small set of failure kinds and turns each kind into a numeric code
 * or a log name. networkLooksDown judges the machine's network for a URL, and networkFailureFor
 * takes such a verdict as networkDown, to tell an unreachable host from a missing network.
 * answerCutShort covers the transfer that Qt reports without an error, by comparing byte counts.
 * Nothing is remembered between calls, so the network is read afresh each time.
 */
#include "platform/net/network_failure.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QNetworkInformation>
#include <QNetworkInterface>

int urlErrorCode(NetworkFailure failure) {
  switch (failure) {
    case NetworkFailure::offline: return -1009;
    case NetworkFailure::hostNotFound: return -1003;
    case NetworkFailure::refused: return -1004;
    case NetworkFailure::timedOut: return -1001;
    case NetworkFailure::connectionLost: return -1005;
    case NetworkFailure::cancelled: return -999;
    case NetworkFailure::other: return -1;
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new kind lacks a case.
  return -1;
}

QString rawValue(NetworkFailure failure) {
  switch (failure) {
    case NetworkFailure::offline: return QStringLiteral("offline");
    case NetworkFailure::hostNotFound: return QStringLiteral("host_not_found");
    case NetworkFailure::refused: return QStringLiteral("refused");
    case NetworkFailure::timedOut: return QStringLiteral("timed_out");
    case NetworkFailure::connectionLost: return QStringLiteral("connection_lost");
    case NetworkFailure::cancelled: return QStringLiteral("cancelled");
    case NetworkFailure::other: return QStringLiteral("other");
  }
  return QStringLiteral("other");
}

NetworkFailure networkFailureFor(QNetworkReply::NetworkError error, bool networkDown) {
  NetworkFailure kind = NetworkFailure::other;
  switch (error) {
    case QNetworkReply::ConnectionRefusedError: kind = NetworkFailure::refused; break;
    case QNetworkReply::HostNotFoundError: kind = NetworkFailure::hostNotFound; break;
    case QNetworkReply::RemoteHostClosedError: kind = NetworkFailure::connectionLost; break;
    case QNetworkReply::TimeoutError: return NetworkFailure::timedOut;
    case QNetworkReply::OperationCanceledError: return NetworkFailure::cancelled;
    // Qt's names for a network that went away or may not be used.
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError: return NetworkFailure::offline;
    // Any error not listed stays other unless networkDown is set: UnknownNetworkError gives other
    // with a network and offline without one.
    default: break;
  }
  // Without a network a lookup fails and a connect finds no route; the cause
  // is the missing network, not the host.
  return networkDown ? NetworkFailure::offline : kind;
}

bool networkLooksDown(const QUrl& url) {
  const QString host = url.host().toLower();
  if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return false;
  const QHostAddress address(host);
  if (!address.isNull() && address.isLoopback()) return false;

  // Only a backend someone loaded (the network watcher) is asked; loading one
  // here would start a D-Bus conversation on a failure path.
  if (const QNetworkInformation* info = QNetworkInformation::instance()) {
    // Only Disconnected settles the question. Every other reachability, Unknown included, falls
    // through to the interface list.
    if (info->reachability() == QNetworkInformation::Reachability::Disconnected) return true;
  }
  const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& iface : interfaces) {
    const auto flags = iface.flags();
    if (flags.testFlag(QNetworkInterface::IsLoopBack)) continue;
    if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)) continue;
    // One address on one running interface is enough, even if it has no route to this host.
    if (!iface.addressEntries().isEmpty()) return false;
  }
  return true;
}

bool answerCutShort(const QNetworkReply& reply, qint64 bodyBytes) {
  const bool head = reply.operation() == QNetworkAccessManager::HeadOperation ||
                    reply.request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "HEAD";
  // A HEAD answer may announce the length a GET would bring while carrying no body, so 0 bytes of
  // 5000 would look cut off.
  if (reply.error() != QNetworkReply::NoError || head) return false;
  const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A reply without a status attribute converts to 0 and leaves here too. A 304 may announce the
  // length of a body it does not send.
  if (status < 200 || status == 204 || status == 304 || reply.hasRawHeader("Content-Encoding")) return false;
  bool ok = false;
  const qint64 announced = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
  // Without a Content-Length, as in a chunked answer, ok is false and nothing can be told. With
  // 1000 announced, 600 bytes give true and 1000 give false.
  return ok && bodyBytes < announced;
}
