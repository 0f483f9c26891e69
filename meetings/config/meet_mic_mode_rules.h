#pragma once

#include "meetings/config/meet_config_snapshot.h"
#include "audio/meet_mic_mode_policy.h"

// The microphone-mode rules of the recording configuration, as every capture
// that chooses between raw and voice-processed reads them: the channel
// threshold loses its fraction toward zero.
MeetMicModeRules meetMicModeRules(const MeetConfigSnapshot::Recording& recording);
