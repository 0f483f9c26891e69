/*
 * Answers whether a status or transport code belongs to a set, looks up a watched application, and
 * builds the fallback configuration. The fixed values are function-local statics: the first call
 * builds them, even when several threads race, and callers share one const object. The fallback
 * takes in both conservative policies, so under it no status is classified and no transport
 * failure counts as offline.
 */
#include "meetings/config/meet_config_snapshot.h"

#include <algorithm>

bool MeetStatusSet::contains(qint64 status) const {
  // The ranges are walked only when the single codes miss. With the code 429 and a range from 500
  // to 599, 429 returns here, 599 matches the range and 600 gives false.
  if (codes.contains(status)) return true;
  return std::ranges::any_of(ranges, [status](const Range& range) {
    return range.lower <= status && status <= range.upper;
  });
}

const MeetStatusPolicy& MeetStatusPolicy::conservative() {
  static const MeetStatusPolicy policy;
  return policy;
}

bool MeetTransportSets::countsAsOffline(qint64 code, std::optional<bool> pathUsable) const {
  if (offlineCodes.contains(code)) return true;
  // An unknown path compares unequal to true, so none and false both give offline. A code held by
  // both sets never gets here: offlineCodes is tested first and ignores the path.
  if (unreachableCodes.contains(code)) return pathUsable != true;
  return false;
}

const MeetTransportSets& MeetTransportSets::conservative() {
  static const MeetTransportSets sets;
  return sets;
}

std::optional<MeetConfigSnapshot::DetectionApp> MeetConfigSnapshot::Detection::app(
    const QString& bundleID) const {
  for (const DetectionApp& entry : apps) {
    // The entry is returned as a copy, so it stays usable after the snapshot it came from is
    // replaced.
    if (entry.bundleID == bundleID) return entry;
  }
  return std::nullopt;
}

namespace {

// The initialisers name their fields and must follow the declaration order in the header. A field
// added there but not here compiles and takes the zero, false or empty value of its declaration.
MeetConfigSnapshot makeUnavailable() {
  MeetConfigSnapshot s;
  s.feature = {.enabled = false, .transcriberEnabled = false, .meetingMCPEnabled = false};
  s.recording = {
      .maxSessionMinutes = 1,
      .warnBeforeCapMinutes = 0,
      .audioBitrateKbps = 32,
      .watchdogSilenceSeconds = 10,
      .fragmentSeconds = 10,
      .terminationWaitSeconds = 2,
      .padThresholdMs = 200,
      .stopWaitSeconds = 3,
      .mixMinRatio = 1,
      .autoStopAfterCallSeconds = 30,
      .autoStopSilenceMinutes = 0,
      .silenceThresholdDbfs = -46,
      .autoStopNoticeSeconds = 60,
      .voiceProcessedCaptureEnabled = false,
      .callModeChannelThreshold = 2,
      .callModeBuiltinOnly = true,
      .modeChangeDebounceMs = 300,
  };
  s.balance = {.staleAfterSeconds = 300, .lowThresholdSeconds = 600};
  s.disk = {.startFloorMb = 1, .stopFloorMb = 1, .checkIntervalSeconds = 60};
  s.retention = {
      .successHours = 24,
      .deleteFailedAudio = false,
      .failureHours = 168,
      .janitorIntervalMinutes = 60,
      .dbBackupDays = 0,
  };
  s.upload = {
      .pollIntervalSeconds = 5,
      .pollTimeoutMinutes = 1,
      .requestTimeoutSeconds = 30,
      .audioTimeoutSeconds = 600,
      .maxTicketRefreshes = 1,
      .transcriberMaxFileMb = 1,
      .allowedExtensions = {QStringLiteral("m4a")},
  };
  s.retry = {.maxAutomaticAttempts = 0, .delaySeconds = 30};
  s.statuses = MeetStatusPolicy::conservative();
  s.transport = MeetTransportSets::conservative();
  s.detection = {
      .enabledDefault = false,
      .apps = {},
      .suggestionTimeoutSeconds = 45,
      .cooldownMinutes = 10,
      .recordingPollSeconds = 5,
  };
  s.templates = {.maxPromptChars = 2000, .defaultMeetingID = {}, .defaultTranscriberID = {}, .builtin = {}};
  s.chat = {
      .model = {},
      .maxTokens = 1,
      .temperature = 0,
      .timeoutSeconds = 30,
      .rewriteMaxTokens = 1,
      .rewriteTimeoutSeconds = 30,
      .maxTranscriptChars = 1,
      .historyTurns = 1,
      .routerURLOverride = {},
      .systemPrompt = {},
      .regenerateSystemPrompt = {},
      .openers = {},
  };
  s.transcriber = {.diarizeDefault = false};
  s.corrections = {.enabled = false, .maxWords = 1, .maxChars = 1};
  // Each number equals the lower end of a range in MeetConfigResolver::MCPLimits. Nothing checks
  // this snapshot against those ranges, so raising a lower end there means raising the number here
  // too.
  s.mcp = {
      .listPageSize = 1,
      .searchPageSize = 1,
      .responseChars = 4000,
      .searchMaxQueryChars = 1,
      .maxCallsPerMinute = 1,
      .requestTimeoutMs = 1000,
      .defaultOn = false,
  };
  s.liveUpload = {
      .enabled = false,
      .requestTimeoutSeconds = 4,
      .pieceUploadTimeoutSeconds = 30,
      .endRetries = 1,
      .ticketRenewMarginSeconds = 180,
      .cutGraceSeconds = 3,
      .summarySlowAfterSeconds = 8,
      .finishMaxMinutes = 1,
      .openPageOnStop = false,
      .openPageOnAutoStop = false,
      .maxSessionMinutes = 1,
      .voiceNoticeText = {},
      .summaryExpectedSeconds = 15,
      .transcriptFirst = false,
  };
  return s;
}

}  // namespace

const MeetConfigSnapshot& MeetConfigSnapshot::unavailable() {
  static const MeetConfigSnapshot snapshot = makeUnavailable();
  return snapshot;
}
