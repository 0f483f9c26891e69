#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>

#include <utility>
#include <vector>

// org.freedesktop.Notifications on the test bus, keeping what each Notify
// carried; answers on its own connection of this thread. Tests that use it
// hold the `notifications` lock.
class FakeNotificationServer : public QDBusVirtualObject {
 public:
  FakeNotificationServer();
  ~FakeNotificationServer() override;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  static QString path() { return QStringLiteral("/org/freedesktop/Notifications"); }
  bool registered() const { return registered_; }
  std::vector<std::pair<QString, QString>> shown;  // summary, body

 private:
  QString name_;
  bool registered_ = false;
};
