/*
 * Keeps idle and sleep off by holding an inhibitor obtained over D-Bus, asking logind first and
 * the ScreenSaver service when the system bus is not connected or logind's call ends in an error.
 * begin() returns its token while the question is still open. The token and the reply handler
 * share one Hold, and either may be the last to need it: the token's destructor marks it released,
 * and a handler that finds the mark gives back what it has just received.
 */
#include "platform/desktop/activity.h"

#include "platform/base/log.h"
#include "platform/base/shared_instances.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <optional>

namespace {

const Log& activityLog() {
  static const Log logger(QStringLiteral("activity"));
  return logger;
}

QString applicationName() {
  const QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("Zoved") : name;
}

// What one begin() obtained. Shared between the token and the pending
// answers, so whichever ends last gives the inhibitor back.
struct Hold {
  // Set by the token's destructor and not cleared again: from then on no token is left to release
  // what a late answer brings.
  bool released = false;
  QDBusUnixFileDescriptor logindFd;  // closing it ends logind's inhibitor
  std::optional<uint> screenSaverCookie;

  // May run twice on one Hold, so it leaves nothing behind to return again. If the token goes
  // after 100 ms and the answer comes at 300 ms, the first call finds nothing and the second
  // releases the inhibitor.
  void giveBack() {
    logindFd = QDBusUnixFileDescriptor();
    if (screenSaverCookie) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
          QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
      call << *screenSaverCookie;
      QDBusConnection::sessionBus().asyncCall(call);
      screenSaverCookie.reset();
    }
  }
};

class DBusToken : public Activity::Token {
 public:
  explicit DBusToken(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}
  ~DBusToken() override {
    hold_->released = true;
    hold_->giveBack();
  }

 private:
  std::shared_ptr<Hold> hold_;
};

void askScreenSaver(const std::shared_ptr<Hold>& hold, const QString& reason) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    activityLog().info(QStringLiteral("No inhibitor service; the computer may sleep while dictating"));
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                                     QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
  call << applicationName() << reason;
  // The watcher has no parent and deletes itself in the handler. A service that stays silent for
  // 2000 ms ends in an error, so the handler runs then too.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [hold](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      activityLog().info(QStringLiteral("No inhibitor service; the computer may sleep while dictating"));
      return;
    }
    hold->screenSaverCookie = reply.value();
    // The cookie has to be stored first, since giveBack() sends UnInhibit only for a stored one.
    if (hold->released) hold->giveBack();
  });
}

}  // namespace

Activity& Activity::shared() { return SharedInstances::get<Activity>(); }

std::unique_ptr<Activity> Activity::makeShared() { return std::make_unique<DBusActivity>(); }

std::unique_ptr<Activity::Token> DBusActivity::begin(const QString& reason) {
  auto hold = std::make_shared<Hold>();
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    askScreenSaver(hold, reason);
    return std::make_unique<DBusToken>(hold);
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                     QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  // "block" holds off both idle and sleep for as long as the descriptor stays open; logind's
  // "delay" mode would merely postpone sleep.
  call << QStringLiteral("idle:sleep") << applicationName() << reason << QStringLiteral("block");
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [hold, reason](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                     if (reply.isError()) {
                       // With the token already gone there is nothing left to inhibit, so the
                       // second service is not asked.
                       if (!hold->released) askScreenSaver(hold, reason);
                       return;
                     }
                     hold->logindFd = reply.value();
                     if (hold->released) hold->giveBack();
                   });
  return std::make_unique<DBusToken>(hold);
}
