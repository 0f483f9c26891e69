#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QObject;

// One call of xdg-desktop-portal that answers through a request object
// (org.freedesktop.portal.Request): a fresh handle_token goes into the
// call's options, and the request's path, known before the call, is
// listened to first so that its Response (uint response, a{sv} results)
// cannot come before it reaches `receiver`'s `slot`.
namespace PortalRequest {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

// False when the call itself failed (logged with `why`).
bool call(QObject* receiver, const char* slot, const QString& interface, const QString& method,
          QList<QVariant> arguments, QVariantMap options, QString* why = nullptr);
// Closes a portal session, without waiting for the answer.
void closeSession(const QString& sessionPath);
// A token no other request of this process uses.
QString newToken(const char* prefix);

}  // namespace PortalRequest
