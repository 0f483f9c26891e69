#include "platform/pulse/pulse_context.h"

#include <pulse/sample.h>
#include <pulse/stream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace std::chrono_literals;

namespace {

pa_timing_info report(int64_t writeIndex, pa_usec_t transport = 1000, pa_usec_t source = 20000,
                      pa_usec_t sink = 0) {
  pa_timing_info timing{};
  timing.write_index = writeIndex;
  timing.transport_usec = transport;
  timing.source_usec = source;
  timing.sink_usec = sink;
  // A wall-clock stamp the server may send: not read.
  timing.timestamp.tv_sec = std::numeric_limits<decltype(timing.timestamp.tv_sec)>::max();
  return timing;
}

// 48 kHz mono float: 192 bytes a millisecond.
constexpr pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};

}  // namespace

// A report is placed by when it arrived, less its transport and the
// source's latency, plus a monitor's sink latency; the read position lies
// the audio between the two indexes after it.
TEST(PulseRecordTimingTest, AReportPlacesTheReadPositionOnTheMonotonicClock) {
  const auto arrived = std::chrono::steady_clock::time_point(1000s);
  const auto anchor = PulseRecordTiming::anchorOf(report(192'000, 1000, 20000, 5000), arrived);
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->soundedAt, arrived - 1ms - 20ms + 5ms);
  EXPECT_EQ(anchor->writeIndex, 192'000);
  EXPECT_EQ(PulseRecordTiming::soundedAt(*anchor, 192'000 + 19'200, spec), anchor->soundedAt + 100ms);
  EXPECT_EQ(PulseRecordTiming::soundedAt(*anchor, 192'000 - 19'200, spec), anchor->soundedAt - 100ms);
}

// Values no record stream has, sent by a server or left by a damaged
// report, are refused before any sum or difference of them is taken (the
// sanitizer build fails on an overflow).
TEST(PulseRecordTimingTest, ValuesBeyondAnyBufferAreNoTiming) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  constexpr int64_t least = std::numeric_limits<int64_t>::min();
  constexpr pa_usec_t far = std::numeric_limits<pa_usec_t>::max();
  const auto arrived = std::chrono::steady_clock::time_point(1000s);
  struct Report {
    const char* name;
    pa_timing_info timing;
  };
  const Report refused[] = {
      {"nothing written yet", report(0)},
      {"a negative write index", report(least)},
      {"a transport over a second", report(1000, 1'000'001)},
      {"the longest transport", report(1000, far)},
      {"the longest source latency", report(1000, 1000, far)},
      {"the longest sink latency", report(1000, 1000, 1000, far)},
  };
  for (const Report& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(PulseRecordTiming::anchorOf(r.timing, arrived));
  }
  struct Position {
    const char* name;
    int64_t writeIndex;
    int64_t readIndex;
  };
  const Position beyond[] = {
      {"read far behind a written index", most, least},
      {"read far ahead of a written index", 1, most},
      {"just over ten seconds ahead", 1, 1 + 1'920'004},
      {"just over ten seconds behind", 1'920'005, 1},
  };
  for (const Position& p : beyond) {
    SCOPED_TRACE(p.name);
    const auto anchor = PulseRecordTiming::anchorOf(report(p.writeIndex), arrived);
    ASSERT_TRUE(anchor);
    EXPECT_FALSE(PulseRecordTiming::soundedAt(*anchor, p.readIndex, spec));
  }
  const auto anchor = PulseRecordTiming::anchorOf(report(1), arrived);
  ASSERT_TRUE(anchor);
  EXPECT_TRUE(PulseRecordTiming::soundedAt(*anchor, 1 + 1'920'000, spec));
  EXPECT_FALSE(PulseRecordTiming::soundedAt(*anchor, 1, pa_sample_spec{PA_SAMPLE_FLOAT32NE, 0, 1}));
}
