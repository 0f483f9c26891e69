/*
 * Checks that D-Bus signals about sleep and the screen saver come out as notifications of the
 * default center. Each test registers observers that append the notification's name to a list,
 * starts the shared SessionEvents, emits the signals and waits for the list to fill. The list
 * therefore shows both which notifications came and in what order.
 */
#include "platform/desktop/session_events.h"

#include "platform/base/notification_center.h"
#include "tests/support/mock_logind.h"
#include "tests/support/test_environment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

#include <gtest/gtest.h>

TEST(SessionEvents, LogindsPrepareForSleepBecomesWillSleepAndThenDidWake) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QStringList seen;
  std::vector<NotificationCenter::Token> tokens;
  for (const QString& name : {SessionEvents::willSleepNotification, SessionEvents::didWakeNotification}) {
    // The name is captured by value because the loop variable is gone when the notification
    // arrives; the list is captured by reference and belongs to the test.
    tokens.push_back(center.addObserver(name, NotificationCenter::Delivery::MainQueue,
                                        [&seen, name](const Notification&) { seen << name; }));
  }
  SessionEvents::shared().start();

  ASSERT_TRUE(MockLogind::emitPrepareForSleep(true));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !seen.isEmpty(); }));
  // Checked before the wake signal is sent, so a didWake posted together with willSleep would show
  // up here.
  EXPECT_EQ(seen, QStringList{SessionEvents::willSleepNotification});

  ASSERT_TRUE(MockLogind::emitPrepareForSleep(false));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (QStringList{SessionEvents::willSleepNotification, SessionEvents::didWakeNotification}));

  // The center is shared between tests and the observers refer to this test's local list, so they
  // are removed before it goes away.
  for (NotificationCenter::Token token : tokens) center.removeObserver(token);
}

// The screen saver's ActiveChanged from anyone on the session bus: true is
// the lock, false the user back in the session.
TEST(SessionEvents, ScreenSaverActiveChangedBecomesLockedAndThenDidBecomeActive) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QStringList seen;
  std::vector<NotificationCenter::Token> tokens;
  for (const QString& name :
       {SessionEvents::screenLockedNotification, SessionEvents::sessionDidBecomeActiveNotification}) {
    tokens.push_back(center.addObserver(name, NotificationCenter::Delivery::MainQueue,
                                        [&seen, name](const Notification&) { seen << name; }));
  }
  SessionEvents::shared().start();

  // A private connection under its own name makes the signal come from another peer on the bus, as
  // a real screen saver's would.
  QDBusConnection screenSaver = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("screen-saver"));
  ASSERT_TRUE(screenSaver.isConnected());
  // Both signals go out without a wait between them. D-Bus keeps the order of messages from one
  // sender, so locked must be seen before active.
  for (bool active : {true, false}) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                     QStringLiteral("org.freedesktop.ScreenSaver"),
                                                     QStringLiteral("ActiveChanged"));
    signal << active;
    ASSERT_TRUE(screenSaver.send(signal));
  }
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen,
            (QStringList{SessionEvents::screenLockedNotification, SessionEvents::sessionDidBecomeActiveNotification}));

  // Drops Qt's named reference to the connection, so the name is free if the test runs again in
  // the same process.
  QDBusConnection::disconnectFromBus(QStringLiteral("screen-saver"));
  for (NotificationCenter::Token token : tokens) center.removeObserver(token);
}
