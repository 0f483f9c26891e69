#include "platform/desktop/sleep_delay.h"

#include "tests/support/mock_logind.h"
#include "tests/support/test_environment.h"

#include <QDBusConnection>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// A reason no other test process uses, so its inhibitor is ours alone.
MockLogind::Inhibitor sleepDelayOf(const QString& why) {
  return {QStringLiteral("sleep"), QStringLiteral("Zoved"), why, QStringLiteral("delay")};
}

QString uniqueWhy() { return QStringLiteral("Saving the meeting ") + QUuid::createUuid().toString(); }

}  // namespace

TEST(SleepDelay, LogindHoldsTheDelayWhileTheTokenLivesAndLetsGoWhenItIsDropped) {
  const QString why = uniqueWhy();

  auto token = SleepDelay::shared().hold(why);

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return token->isHeld(); }));
  EXPECT_TRUE(MockLogind::holds(sleepDelayOf(why)));

  token.reset();

  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !MockLogind::holds(sleepDelayOf(why)); }));
}

TEST(SleepDelay, ATokenDroppedBeforeLogindAnswersLetsGoAsSoonAsTheAnswerComes) {
  const QString why = uniqueWhy();

  // The call is on its way; the token goes before the event loop runs.
  SleepDelay::shared().hold(why).reset();

  // logind answers calls in order: once this list comes back it has granted
  // the delay, and only the dropped token's descriptor keeps it.
  MockLogind::inhibitors();
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !MockLogind::holds(sleepDelayOf(why)); }));
}

TEST(SleepDelay, ATokenKnowsTheDelayLogindGrants) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(MockLogind::setInhibitDelayMax(2'500'000));
  auto token = SleepDelay::shared().hold(uniqueWhy());
  EXPECT_EQ(token->grantedDelay(), SleepDelay::defaultGrantedDelay) << "logind's default until it answers";
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return token->grantedDelay() == 2500ms; }));
  ASSERT_TRUE(MockLogind::setInhibitDelayMax(5'000'000));

  // Without logind, its default.
  auto none = SleepDelay::logind(QDBusConnection::sessionBus())->hold(uniqueWhy());
  TestEnvironment::waitUntil([] { return false; }, 200ms);
  EXPECT_EQ(none->grantedDelay(), SleepDelay::defaultGrantedDelay);
}

TEST(SleepDelay, WithoutLogindTheTokenHoldsNothingAndTheCallerNeverWaits) {
  // A bus that is not connected, and one without logind on it.
  auto none = SleepDelay::logind(QDBusConnection(QStringLiteral("zoved-no-such-bus")));
  EXPECT_FALSE(none->hold(uniqueWhy())->isHeld());

  LogCapture logs;
  auto noLogind = SleepDelay::logind(QDBusConnection::sessionBus());
  auto token = noLogind->hold(uniqueWhy());
  EXPECT_FALSE(token->isHeld());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return logs.contains(QStringLiteral("no sleep delay: ")); }));
  EXPECT_FALSE(token->isHeld());
}
