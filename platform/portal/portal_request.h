#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

class QDBusMessage;
class QObject;

// One call of xdg-desktop-portal that answers through a request object
// (org.freedesktop.portal.Request): a fresh handle_token goes into the
// call's options, and the request's path, known before the call, is
// listened to first so that its Response (uint response, a{sv} results)
// cannot come before we listen. Nothing waits: the call's reply and the
// Response arrive on the event loop, so a slow or hung portal never holds
// the main thread.
namespace PortalRequest {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

// How long the portal has to answer the call itself (not the Response,
// which may wait for the user).
constexpr int replyTimeoutMs = 5000;
// How long the Response may take, on the process clock: the desktop may be
// asking the user, but a request left unanswered must not hold a session
// "starting" for ever. The request is then closed (its dialog goes).
constexpr std::chrono::milliseconds responseTimeout{std::chrono::minutes(2)};

enum class Failure {
  call,        // an error reply, none within replyTimeoutMs, or no bus
  noResponse,  // the call was taken, but no Response within responseTimeout
};

using Answered = std::function<void(uint response, const QVariantMap& results)>;
using Failed = std::function<void(const QString& why, Failure failure)>;

// Sends `method` and returns at once. `answered` gets the request's
// Response; `failed` gets why there was none. One of them runs, once,
// unless `owner` is destroyed first; the request ends with it and stops
// listening.
void call(QObject* owner, const QString& interface, const QString& method, QList<QVariant> arguments,
          QVariantMap options, Answered answered, Failed failed);
// The session a CreateSession's results name: an object path, or a string
// holding one (as RemoteDesktop documents it); none when it is missing or
// of another type.
std::optional<QString> sessionHandle(const QVariantMap& results);
// Follows org.freedesktop.portal.Session.Closed of `sessionPath` into
// `slot` (one taking the whole QDBusMessage); false when the bus refused.
bool followSessionClosed(const QString& sessionPath, QObject* receiver, const char* slot);
void unfollowSessionClosed(const QString& sessionPath, QObject* receiver, const char* slot);
// Sends a plain method call and returns at once; `done` gets the reply (or
// the error: none within `timeoutMs`, or no session bus) on the event loop
// while `context` lives.
void callMethod(QObject* context, const QDBusMessage& message, int timeoutMs,
                std::function<void(const QDBusMessage& reply)> done);
// Closes a portal session, without waiting for the answer.
void closeSession(const QString& sessionPath);
// A token no other request of this process uses.
QString newToken(const char* prefix);

}  // namespace PortalRequest
