/*
 * Delays system sleep by holding a file descriptor that logind hands out over D-Bus. hold() sends
 * an asynchronous Inhibit call and returns a token at once; the answer later puts the descriptor
 * into a grant that token and reply handler share. Destroying the token closes that descriptor.
 */
#include "platform/sleep_delay.h"

#include "platform/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

namespace {

const Log& sleepDelayLog() {
  static const Log log(QStringLiteral("sleep-delay"));
  return log;
}

// What a token and logind's answer share: the answer may come after the
// token is gone, and then its descriptor must not be kept.
struct SleepDelayGrant {
  bool dropped = false;
  QDBusUnixFileDescriptor descriptor;  // open while held
};

class LogindSleepToken : public SleepDelay::Token {
 public:
  explicit LogindSleepToken(std::shared_ptr<SleepDelayGrant> grant) : grant_(std::move(grant)) {}
  ~LogindSleepToken() override {
    grant_->dropped = true;
    grant_->descriptor = QDBusUnixFileDescriptor();  // closing it ends the delay
  }
  // False until logind has answered, and it stays false when the call failed.
  bool isHeld() const override { return grant_->descriptor.isValid(); }

 private:
  std::shared_ptr<SleepDelayGrant> grant_;
};

class LogindSleepDelay : public SleepDelay {
 public:
  explicit LogindSleepDelay(const QDBusConnection& bus) : bus_(bus) {}

  std::unique_ptr<Token> hold(const QString& why) override {
    // With no bus the caller still gets a token, never null, and no call is sent.
    if (!bus_.isConnected()) return std::make_unique<Token>();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Zoved") << why << QStringLiteral("delay");
    auto grant = std::make_shared<SleepDelayGrant>();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
    // The handler keeps its own share of the grant, so the grant outlives a token destroyed before
    // the answer. The watcher has no parent and is deleted here, after an error too.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [grant](QDBusPendingCallWatcher* done) {
      const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
      if (reply.isError()) {
        sleepDelayLog().info(QStringLiteral("no sleep delay: %1").arg(reply.error().name()));
      } else if (!grant->dropped) {
        grant->descriptor = reply.value();
      }
      // The reply's own copy of the descriptor goes with the watcher.
      done->deleteLater();
    });
    return std::make_unique<LogindSleepToken>(std::move(grant));
  }

 private:
  QDBusConnection bus_;
};

std::unique_ptr<SleepDelay>& sleepDelayInstance() {
  static std::unique_ptr<SleepDelay> instance;
  return instance;
}

}  // namespace

SleepDelay& SleepDelay::shared() {
  std::unique_ptr<SleepDelay>& instance = sleepDelayInstance();
  if (!instance) instance = logind(QDBusConnection::systemBus());
  return *instance;
}

// Destroys the previous instance, so references taken from shared() before this must not be used
// afterwards. After a null `delay`, the next shared() makes the logind one again.
void SleepDelay::setShared(std::unique_ptr<SleepDelay> delay) { sleepDelayInstance() = std::move(delay); }

std::unique_ptr<SleepDelay> SleepDelay::logind(const QDBusConnection& bus) {
  return std::make_unique<LogindSleepDelay>(bus);
}
