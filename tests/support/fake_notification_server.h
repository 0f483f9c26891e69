#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <utility>
#include <vector>

// org.freedesktop.Notifications on the test bus, keeping what each Notify
// from this process carried; answers on its own connection of this thread.
// Tests that use it hold the `notifications` lock.
class FakeNotificationServer : public QDBusVirtualObject {
 public:
  // One Notify as the server received it, with the id it answered.
  struct Received {
    uint id = 0;
    QString appName;
    QString summary;
    QString body;
    QStringList actions;  // key, label, key, label...
    QVariantMap hints;
  };

  FakeNotificationServer();
  ~FakeNotificationServer() override;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  static QString path() { return QStringLiteral("/org/freedesktop/Notifications"); }
  bool registered() const { return registered_; }
  std::vector<std::pair<QString, QString>> shown;  // summary, body
  std::vector<Received> received;

  // Answers every later Notify with this D-Bus error text; empty: accepts.
  QString refuseWith;
  // What GetCapabilities answers; how often it was asked.
  QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup"),
                           QStringLiteral("sound")};
  int capabilityRequests = 0;

  // The user's click on an action (the notification itself is "default");
  // any key, offered or not.
  void invokeAction(uint id, const QString& actionKey);
  // The notification went away (reason 1 expired, 2 dismissed, 3 closed).
  void closeNotification(uint id, uint reason = 2);

 private:
  QString name_;
  bool registered_ = false;
  uint nextID_ = 1;
};
