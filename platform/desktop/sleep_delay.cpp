/*
 * Holds off sleep by keeping open a file descriptor that logind hands out. hold() sends two
 * asynchronous calls, one for the descriptor and one for the longest delay allowed, and returns a
 * token at once. Token and reply handlers share one grant object, so answers can arrive in either
 * order, or after the token has been destroyed. Destroying the token closes the descriptor and
 * lets sleep proceed.
 */
#include "platform/desktop/sleep_delay.h"

#include "platform/base/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <algorithm>
#include <optional>

namespace {

const Log& sleepDelayLog() {
  static const Log log(QStringLiteral("sleep-delay"));
  return log;
}

// What a token and logind's answer share: the answer may come after the
// token is gone, and then its descriptor must not be kept.
struct SleepDelayGrant {
  // Set once by the token's destructor and never cleared; the Inhibit reply checks it before
  // storing its descriptor.
  bool dropped = false;
  QDBusUnixFileDescriptor descriptor;  // open while held
  std::optional<std::chrono::milliseconds> maxDelay;  // logind's, once read
};

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");

// Reads its state from the grant on every call, so its answers can change from one event loop turn
// to the next as replies arrive.
class LogindSleepToken : public SleepDelay::Token {
 public:
  explicit LogindSleepToken(std::shared_ptr<SleepDelayGrant> grant) : grant_(std::move(grant)) {}
  ~LogindSleepToken() override {
    // Covers the case where Inhibit is still unanswered: there is no descriptor to close yet, and
    // the flag makes the later reply discard its own.
    grant_->dropped = true;
    grant_->descriptor = QDBusUnixFileDescriptor();  // closing it ends the delay
  }
  bool isHeld() const override { return grant_->descriptor.isValid(); }
  std::chrono::milliseconds grantedDelay() const override {
    // Independent of isHeld(): the two replies succeed or fail separately, so a held token may
    // still report the default of 5000 ms.
    return grant_->maxDelay.value_or(SleepDelay::defaultGrantedDelay);
  }

 private:
  std::shared_ptr<SleepDelayGrant> grant_;
};

class LogindSleepDelay : public SleepDelay {
 public:
  explicit LogindSleepDelay(const QDBusConnection& bus) : bus_(bus) {}

  std::unique_ptr<Token> hold(const QString& why) override {
    // Without a bus the plain base token is returned, so callers get a non-null token that reports
    // not held.
    if (!bus_.isConnected()) return std::make_unique<Token>();
    QDBusMessage call = QDBusMessage::createMethodCall(logindService, logindPath, logindManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Zoved") << why << QStringLiteral("delay");
    auto grant = std::make_shared<SleepDelayGrant>();
    // The watcher has no parent and outlives this call; its handler captures only the grant, not
    // this object or the token, and deletes the watcher at the end.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [grant](QDBusPendingCallWatcher* done) {
      const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
      if (reply.isError()) {
        // A refusal is only logged. The grant keeps its invalid descriptor, so isHeld() stays
        // false.
        sleepDelayLog().info(QStringLiteral("no sleep delay: %1").arg(reply.error().name()));
      } else if (!grant->dropped) {
        grant->descriptor = reply.value();
      }
      // The reply's own copy of the descriptor goes with the watcher.
      done->deleteLater();
    });
    // Must come before the return below, which moves the grant into the token and leaves this
    // pointer empty.
    readMaxDelay(grant);
    return std::make_unique<LogindSleepToken>(std::move(grant));
  }

 private:
  // The delay logind allows a holder, asked beside the hold itself; a
  // logind that does not say leaves its default.
  void readMaxDelay(const std::shared_ptr<SleepDelayGrant>& grant) {
    QDBusMessage get = QDBusMessage::createMethodCall(logindService, logindPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << logindManager << QStringLiteral("InhibitDelayMaxUSec");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [grant](QDBusPendingCallWatcher* done) {
      const QDBusPendingReply<QDBusVariant> reply = *done;
      if (!reply.isError()) {
        bool ok = false;
        const qulonglong microseconds = reply.value().variant().toULongLong(&ok);
        // Microseconds are capped at one hour and then cut to whole milliseconds: 5,000,000
        // becomes 5000 ms, and anything above 3,600,000,000 becomes 3,600,000 ms. A value that is
        // not a number leaves maxDelay unset, so the default applies.
        if (ok) grant->maxDelay = std::chrono::milliseconds(qint64(std::min<qulonglong>(microseconds, 3'600'000'000ull) / 1000));
      }
      done->deleteLater();
    });
  }

  QDBusConnection bus_;
};

std::unique_ptr<SleepDelay>& sleepDelayInstance() {
  static std::unique_ptr<SleepDelay> instance;
  return instance;
}

}  // namespace

SleepDelay& SleepDelay::shared() {
  std::unique_ptr<SleepDelay>& instance = sleepDelayInstance();
  // Created on first use, and again on the next call after setShared() was given null.
  if (!instance) instance = logind(QDBusConnection::systemBus());
  return *instance;
}

// The previous instance is destroyed here, so references obtained earlier from shared() must not
// be used afterwards. Logind tokens own their grant and stay valid.
void SleepDelay::setShared(std::unique_ptr<SleepDelay> delay) { sleepDelayInstance() = std::move(delay); }

std::unique_ptr<SleepDelay> SleepDelay::logind(const QDBusConnection& bus) {
  return std::make_unique<LogindSleepDelay>(bus);
}
