#include "meetings/policy/meet_power_guard.h"

#include "platform/base/shared_instances.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Records each hold and whether it is still held; no machine here has an
// idle-sleep service worth asking.
class RecordingActivity : public Activity {
 public:
  // Kept apart from the activity because ownership of that moves into SharedInstances while the
  // test still needs the counters.
  struct State {
    QStringList reasons;
    int held = 0;
  };

  std::unique_ptr<Token> begin(const QString& reason) override {
    state->reasons << reason;
    ++state->held;
    return std::make_unique<HeldToken>(state);
  }

  std::shared_ptr<State> state = std::make_shared<State>();

 private:
  class HeldToken : public Token {
   public:
    explicit HeldToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Destroying the token is what ends a hold; there is no separate call for it.
    ~HeldToken() override { --state_->held; }

   private:
    std::shared_ptr<State> state_;
  };
};

std::shared_ptr<RecordingActivity::State> installRecordingActivity() {
  auto activity = std::make_unique<RecordingActivity>();
  // Must be copied before the move below, which leaves the local pointer null.
  auto state = activity->state;
  SharedInstances::install<Activity>(std::move(activity));
  return state;
}

int powerLines(const LogCapture& log, const QString& line) {
  int count = 0;
  for (const Log::Record& record : log.records()) {
    // Matches part of a message, so "MEET_POWER" alone counts lines of both directions.
    if (record.message.contains(line)) ++count;
  }
  return count;
}

}  // namespace

TEST(MeetPowerGuardTest, HoldsOneActivityAndWritesOneLineEachWay) {
  const auto state = installRecordingActivity();
  LogCapture log;
  MeetPowerGuard guard;

  guard.end();  // nothing held: no line
  EXPECT_EQ(powerLines(log, "MEET_POWER"), 0);

  guard.begin();
  guard.begin();
  EXPECT_TRUE(guard.isHolding());
  // One reason proves that the second begin() asked for nothing; the held count alone would miss a
  // hold swapped for another.
  EXPECT_EQ(state->reasons, QStringList{"Zoved is recording a meeting"});
  EXPECT_EQ(state->held, 1);
  EXPECT_EQ(powerLines(log, "MEET_POWER hold=1"), 1);

  guard.end();
  guard.end();
  EXPECT_FALSE(guard.isHolding());
  EXPECT_EQ(state->held, 0);
  EXPECT_EQ(powerLines(log, "MEET_POWER hold=0"), 1);

  // A new recording takes the hold again.
  guard.begin();
  EXPECT_EQ(state->held, 1);
  EXPECT_EQ(powerLines(log, "MEET_POWER hold=1"), 2);
}

TEST(MeetPowerGuardTest, DroppingTheGuardGivesTheHoldBackSilently) {
  const auto state = installRecordingActivity();
  LogCapture log;
  {
    MeetPowerGuard guard;
    guard.begin();
    EXPECT_EQ(state->held, 1);
  }
  EXPECT_EQ(state->held, 0);
  EXPECT_EQ(powerLines(log, "MEET_POWER hold=0"), 0);
}
