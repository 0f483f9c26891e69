#include "meetings/record/capture_hand_over.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using Route = CaptureHandOver::Route;
using namespace std::chrono_literals;

const CaptureHandOver::TimePoint t0{10s};

}  // namespace

// Capture 1 runs, capture 2 replaces it: 1's blocks go on until 2 takes
// over, 2's wait meanwhile, then 1's and any unknown capture's are dropped.
TEST(CaptureHandOver, TheIncomingCapturesBlocksWaitUntilItTakesOverFromItsFirstBlocksTime) {
  CaptureHandOver handOver;
  EXPECT_FALSE(handOver.takeOver(1));
  handOver.expect(2);
  const std::vector<float> a{1, 2}, b{3}, c{4};

  EXPECT_EQ(handOver.route(1, a, t0), Route::write);
  EXPECT_FALSE(handOver.incomingDelivered());
  EXPECT_EQ(handOver.route(2, a, t0 + 1s), Route::waitsFirst);
  EXPECT_EQ(handOver.route(1, c, t0 + 2s), Route::write);
  EXPECT_EQ(handOver.route(2, b, t0 + 3s), Route::waits);
  EXPECT_EQ(handOver.route(3, c, t0), Route::drop);
  EXPECT_TRUE(handOver.incomingDelivered());

  const auto waited = handOver.takeOver(2);
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->samples, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(waited->capturedAt, t0 + 1s);
  EXPECT_EQ(handOver.running(), 2u);
  EXPECT_EQ(handOver.incoming(), 0u);
  EXPECT_EQ(handOver.route(2, c, t0 + 4s), Route::write);
  EXPECT_EQ(handOver.route(1, c, t0 + 4s), Route::drop);
  // Nothing waits a second time.
  EXPECT_FALSE(handOver.takeOver(2));
}

// One that gives way loses what it delivered; giving way for another
// generation leaves the incoming one as it is.
TEST(CaptureHandOver, OnlyTheIncomingCaptureGivesWayAndWhatItDeliveredGoesWithIt) {
  CaptureHandOver handOver;
  handOver.takeOver(1);
  handOver.expect(2);
  const std::vector<float> a{1};
  EXPECT_EQ(handOver.route(2, a, t0), Route::waitsFirst);

  handOver.giveWay(3);
  EXPECT_EQ(handOver.incoming(), 2u);
  EXPECT_TRUE(handOver.incomingDelivered());

  handOver.giveWay(2);
  EXPECT_EQ(handOver.incoming(), 0u);
  EXPECT_FALSE(handOver.incomingDelivered());
  EXPECT_EQ(handOver.route(2, a, t0), Route::drop);
  EXPECT_EQ(handOver.route(1, a, t0), Route::write);

  // The next one starts afresh: its first block is first again.
  handOver.expect(4);
  EXPECT_EQ(handOver.route(4, a, t0 + 1s), Route::waitsFirst);
  // At the end no capture runs, and what waited still comes out.
  const auto waited = handOver.takeOver(0);
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->capturedAt, t0 + 1s);
  EXPECT_EQ(handOver.route(1, a, t0), Route::drop);
}
