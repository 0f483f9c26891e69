/*
 * Checks the pure decisions about how a meeting microphone is captured: raw or voice-processed.
 * One table picks the mode from the channel count, the device and the rules; another decides
 * whether a running capture should be rebuilt when the observed mode differs. The last test covers
 * the text names of the modes.
 */
#include "audio/meet_mic_mode_policy.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Gives plain C strings, so EXPECT_STREQ can compare with the table's text and failures print
// readable names.
const char* modeText(MeetMicMode mode) { return mode == MeetMicMode::raw ? "raw" : "voiceProcessed"; }

}  // namespace

// Three conditions must hold together: the switch is on, the channel count is strictly above the
// threshold, and the device is built in or any device is allowed. With threshold 2, three channels
// pass and two do not.
TEST(MeetMicModePolicyTest, VoiceProcessingNeedsTheSwitchMoreChannelsThanTheThresholdAndAnAllowedDevice) {
  const MeetMicModeRules on{.voiceProcessedCaptureEnabled = true, .callModeChannelThreshold = 2, .builtInOnly = true};
  const MeetMicModeRules anyDevice{.voiceProcessedCaptureEnabled = true, .callModeChannelThreshold = 2,
                                   .builtInOnly = false};
  const MeetMicModeRules off{.voiceProcessedCaptureEnabled = false, .callModeChannelThreshold = 2,
                             .builtInOnly = false};
  // With threshold -1 even zero channels pass, because 0 > -1. A count of -5 against threshold 2
  // stays raw, which an unsigned comparison would get wrong.
  const MeetMicModeRules negative{.voiceProcessedCaptureEnabled = true, .callModeChannelThreshold = -1,
                                  .builtInOnly = false};
  struct Case {
    const char* name;
    int64_t channels;
    bool builtIn;
    MeetMicModeRules rules;
    const char* mode;
  };
  const Case cases[] = {
      {"built in, above the threshold", 3, true, on, "voiceProcessed"},
      {"channels equal to the threshold", 2, true, on, "raw"},
      {"an external device while only built-in ones may", 4, false, on, "raw"},
      {"an external device when any may", 4, false, anyDevice, "voiceProcessed"},
      {"switched off", 8, true, off, "raw"},
      {"a negative threshold: any device with a channel", 0, false, negative, "voiceProcessed"},
      {"a huge channel count is compared as a signed number", std::numeric_limits<int64_t>::max(), true, on,
       "voiceProcessed"},
      {"a negative channel count", -5, true, on, "raw"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(modeText(MeetMicModePolicy::mode(c.channels, c.builtIn, c.rules)), c.mode) << c.name;
  }
}

// Of the combinations listed, only raw to voice-processed without an earlier failure leads to a
// rebuild. Once voice processing has failed, the raw capture stays, which prevents repeated
// attempts.
TEST(MeetMicModePolicyTest, OnlyARawCaptureIsRebuiltAndNeverIntoAFailedVoiceProcessing) {
  using M = MeetMicMode;
  struct Case {
    MeetMicMode current, observed;
    bool vpFailed;
    MeetMicRebind decision;
  };
  const Case cases[] = {
      {M::raw, M::raw, false, MeetMicRebind::none()},
      {M::raw, M::raw, true, MeetMicRebind::none()},
      {M::voiceProcessed, M::voiceProcessed, false, MeetMicRebind::none()},
      // A running voice-processed capture is never switched back.
      {M::voiceProcessed, M::raw, false, MeetMicRebind::none()},
      {M::voiceProcessed, M::raw, true, MeetMicRebind::none()},
      {M::raw, M::voiceProcessed, false, MeetMicRebind::rebuildAs(M::voiceProcessed)},
      {M::raw, M::voiceProcessed, true, MeetMicRebind::none()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeetMicModePolicy::rebindDecision(c.current, c.observed, c.vpFailed), c.decision)
        << modeText(c.current) << " -> " << modeText(c.observed) << ", failed " << c.vpFailed;
  }
}

// Names are matched exactly; a different case or spelling gives no mode instead of a default.
TEST(MeetMicModePolicyTest, ModeNamesRoundTripExactly) {
  for (const MeetMicMode mode : {MeetMicMode::raw, MeetMicMode::voiceProcessed}) {
    EXPECT_EQ(meetMicModeFromName(meetMicModeName(mode)), mode);
  }
  EXPECT_EQ(meetMicModeName(MeetMicMode::voiceProcessed), "voiceProcessed");
  for (const char* text : {"Raw", "voiceprocessed", "", "voice_processed"}) {
    EXPECT_FALSE(meetMicModeFromName(QString::fromUtf8(text)).has_value()) << text;
  }
}
