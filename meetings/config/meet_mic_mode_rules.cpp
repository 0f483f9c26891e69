#include "meetings/config/meet_mic_mode_rules.h"

#include <cmath>
#include <limits>

MeetMicModeRules meetMicModeRules(const MeetConfigSnapshot::Recording& recording) {
  const double threshold = recording.callModeChannelThreshold;
  int64_t whole = 0;
  // Out of range would be undefined as a conversion; the ends of the range
  // give the same answers for any channel count.
  if (std::isnan(threshold)) {
    whole = 0;
  } else if (threshold >= 9.2e18) {
    whole = std::numeric_limits<int64_t>::max();
  } else if (threshold <= -9.2e18) {
    whole = std::numeric_limits<int64_t>::min();
  } else {
    whole = static_cast<int64_t>(std::trunc(threshold));
  }
  return {recording.voiceProcessedCaptureEnabled, whole, recording.callModeBuiltinOnly};
}
