#include "platform/session_events.h"

#include "platform/notification_center.h"
#include "tests/support/mock_logind.h"
#include "tests/support/test_environment.h"

#include <QStringList>

#include <gtest/gtest.h>

TEST(SessionEvents, LogindsPrepareForSleepBecomesWillSleepAndThenDidWake) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QStringList seen;
  std::vector<NotificationCenter::Token> tokens;
  for (const QString& name : {SessionEvents::willSleepNotification, SessionEvents::didWakeNotification}) {
    tokens.push_back(center.addObserver(name, NotificationCenter::Delivery::MainQueue,
                                        [&seen, name](const Notification&) { seen << name; }));
  }
  SessionEvents::shared().start();

  ASSERT_TRUE(MockLogind::emitPrepareForSleep(true));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !seen.isEmpty(); }));
  EXPECT_EQ(seen, QStringList{SessionEvents::willSleepNotification});

  ASSERT_TRUE(MockLogind::emitPrepareForSleep(false));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (QStringList{SessionEvents::willSleepNotification, SessionEvents::didWakeNotification}));

  for (NotificationCenter::Token token : tokens) center.removeObserver(token);
}
