#include "platform/portal/portal_request.h"

#include "platform/base/clock.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QRegularExpression>

#include <atomic>
#include <memory>

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// One request under way: listens on its request path until the Response
// or a failed call ends it, then deletes itself. A child of the caller's
// object, so that it goes (and stops listening) with it.
class PortalRequestCall : public QObject {
  Q_OBJECT

 public:
  PortalRequestCall(QObject* owner, PortalRequest::Answered answered, PortalRequest::Failed failed)
      : QObject(owner), answered_(std::move(answered)), failed_(std::move(failed)) {}

  ~PortalRequestCall() override { unfollow(); }

  void send(const QDBusMessage& message, const QString& predictedPath) {
    if (!follow(predictedPath)) {
      // Said on the event loop, as every answer is.
      QMetaObject::invokeMethod(
          this, [this] { fail(QStringLiteral("could not listen for the portal's answer")); }, Qt::QueuedConnection);
      return;
    }
    PortalRequest::callMethod(this, message, PortalRequest::replyTimeoutMs, [this](const QDBusMessage& reply) {
      if (ended_) return;
      if (reply.type() != QDBusMessage::ReplyMessage) return fail(reply.errorMessage());
      const QVariant handle = reply.arguments().value(0);
      if (handle.userType() != qMetaTypeId<QDBusObjectPath>()) {
        return fail(QStringLiteral("the portal answered with %1, not a request path").arg(reply.signature()));
      }
      // Portals before 0.9 made up their own path: the answer comes there.
      const QString actual = handle.value<QDBusObjectPath>().path();
      if (!actual.isEmpty() && actual != path_) {
        unfollow();
        if (!follow(actual)) return fail(QStringLiteral("could not listen for the portal's answer"));
      }
      // Taken: the Response may wait for the user, within its limit.
      responseTimer_ = Clock::shared().after(PortalRequest::responseTimeout, [this] {
        QDBusConnection::sessionBus().send(
            QDBusMessage::createMethodCall(PortalRequest::service, path_, requestInterface, QStringLiteral("Close")));
        fail(QStringLiteral("no answer within %1 s")
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(PortalRequest::responseTimeout).count()),
             PortalRequest::Failure::noResponse);
      });
    });
  }

 private Q_SLOTS:
  // Taken whole: a typed slot would never hear a Response of another
  // signature, and the request would wait out its time limit.
  void onResponse(const QDBusMessage& message) {
    if (ended_) return;
    if (message.signature() != QLatin1String("ua{sv}")) {
      return fail(QStringLiteral("the portal answered (%1), not (ua{sv})").arg(message.signature()));
    }
    const uint response = message.arguments().at(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(message.arguments().at(1));
    // Taken out first: the caller may destroy its object, and this with it.
    PortalRequest::Answered answered = std::move(answered_);
    end();
    if (answered) answered(response, results);
  }

 private:
  bool follow(const QString& requestPath) {
    if (!QDBusConnection::sessionBus().connect(PortalRequest::service, requestPath, requestInterface,
                                               QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)))) {
      return false;
    }
    path_ = requestPath;
    return true;
  }

  void unfollow() {
    if (path_.isEmpty()) return;
    QDBusConnection::sessionBus().disconnect(PortalRequest::service, path_, requestInterface, QStringLiteral("Response"),
                                             this, SLOT(onResponse(QDBusMessage)));
    path_.clear();
  }

  void fail(const QString& why, PortalRequest::Failure failure = PortalRequest::Failure::call) {
    PortalRequest::Failed failed = std::move(failed_);
    end();
    if (failed) failed(why, failure);
  }

  // Whichever comes first ends the request: nothing answers twice.
  void end() {
    ended_ = true;
    answered_ = {};
    failed_ = {};
    unfollow();
    if (responseTimer_) responseTimer_->stop();
    deleteLater();
  }

  std::unique_ptr<Timer> responseTimer_;
  PortalRequest::Answered answered_;
  PortalRequest::Failed failed_;
  QString path_;
  bool ended_ = false;
};

}  // namespace

QString PortalRequest::newToken(const char* prefix) {
  static std::atomic<int> counter{0};
  return QStringLiteral("%1_%2").arg(QLatin1String(prefix)).arg(++counter);
}

void PortalRequest::call(QObject* owner, const QString& interface, const QString& method, QList<QVariant> arguments,
                         QVariantMap options, Answered answered, Failed failed) {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  const QString token = newToken("zoved");
  options.insert(QStringLiteral("handle_token"), token);
  const QString sender = bus.baseService().mid(1).replace('.', '_');
  const QString requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
  arguments.append(options);
  message.setArguments(arguments);
  (new PortalRequestCall(owner, std::move(answered), std::move(failed)))->send(message, requestPath);
}

void PortalRequest::callMethod(QObject* context, const QDBusMessage& message, int timeoutMs,
                               std::function<void(const QDBusMessage& reply)> done) {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a bus Qt hands back a call that never finishes: the error comes
  // from here, on the event loop all the same.
  if (!bus.isConnected()) {
    QMetaObject::invokeMethod(
        context,
        [done = std::move(done), error = message.createErrorReply(QDBusError::Disconnected,
                                                                   QStringLiteral("no session bus"))] { done(error); },
        Qt::QueuedConnection);
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMs), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                     finished->deleteLater();
                     done(finished->reply());
                   });
}

void PortalRequest::closeSession(const QString& sessionPath) {
  if (sessionPath.isEmpty()) return;
  QDBusConnection::sessionBus().send(
      QDBusMessage::createMethodCall(service, sessionPath, sessionInterface, QStringLiteral("Close")));
}

std::optional<QString> PortalRequest::sessionHandle(const QVariantMap& results) {
  const QVariant handle = results.value(QStringLiteral("session_handle"));
  if (handle.userType() == qMetaTypeId<QDBusObjectPath>()) return handle.value<QDBusObjectPath>().path();
  // RemoteDesktop documents the path as a string (s); Session.Close needs a valid one.
  static const QRegularExpression objectPath(QStringLiteral("^(/[A-Za-z0-9_]+)+$"));
  if (handle.userType() == QMetaType::QString && objectPath.match(handle.toString()).hasMatch()) return handle.toString();
  return std::nullopt;
}

bool PortalRequest::followSessionClosed(const QString& sessionPath, QObject* receiver, const char* slot) {
  return QDBusConnection::sessionBus().connect(service, sessionPath, sessionInterface, QStringLiteral("Closed"),
                                               receiver, slot);
}

void PortalRequest::unfollowSessionClosed(const QString& sessionPath, QObject* receiver, const char* slot) {
  if (sessionPath.isEmpty()) return;
  QDBusConnection::sessionBus().disconnect(service, sessionPath, sessionInterface, QStringLiteral("Closed"), receiver,
                                           slot);
}

#include "portal_request.moc"
