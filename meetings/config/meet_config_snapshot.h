#pragma once

#include "meetings/policy/meet_detection_policy.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// A set of HTTP statuses: single codes and closed ranges.
struct MeetStatusSet {
  struct Range {
    qint64 lower = 0;
    qint64 upper = 0;  // never below lower
    bool operator==(const Range&) const = default;
  };

  QSet<qint64> codes;
  QList<Range> ranges;

  // True when the status is one of the codes or lies within one of the ranges
  // (both bounds included).
  bool contains(qint64 status) const;

  bool operator==(const MeetStatusSet&) const = default;
};

// How the meeting service client classifies an answer's status: within one
// group the sets are tested in the order declared and the first that holds the
// status wins.
struct MeetStatusPolicy {
  // The request for a transcription ticket.
  struct Ticket {
    MeetStatusSet notSignedIn;
    MeetStatusSet noMinutes;
    MeetStatusSet transient;
    bool operator==(const Ticket&) const = default;
  };
  // The requests of a transcription job (and of the live meeting).
  struct Job {
    MeetStatusSet ticketExpired;
    MeetStatusSet noMinutes;
    MeetStatusSet transient;
    bool operator==(const Job&) const = default;
  };
  // The audio upload.
  struct Upload {
    MeetStatusSet ticketExpired;
    bool operator==(const Upload&) const = default;
  };

  Ticket ticket;
  Job job;
  Upload upload;

  // Every set empty: no status is classified at all.
  static const MeetStatusPolicy& conservative();

  bool operator==(const MeetStatusPolicy&) const = default;
};

// Transport failures by the network layer's (negative) error code.
struct MeetTransportSets {
  // Always offline: the work waits for the network.
  QSet<qint64> offlineCodes;
  // Transient while the network path is usable, offline when it is not or
  // when its state is unknown.
  QSet<qint64> unreachableCodes;

  // Whether a failure with this code counts as offline; every other failure
  // is transient. pathUsable is none when the path's state is unknown.
  bool countsAsOffline(qint64 code, std::optional<bool> pathUsable) const;

  // Both sets empty: every failure is transient.
  static const MeetTransportSets& conservative();

  bool operator==(const MeetTransportSets&) const = default;
};

// The resolved meeting configuration: every field present and validated.
// Built by MeetConfigResolver; never changed once built.
struct MeetConfigSnapshot {
  struct Feature {
    bool enabled = false;
    bool transcriberEnabled = false;
    bool meetingMCPEnabled = false;
    bool operator==(const Feature&) const = default;
  };

  struct Recording {
    double maxSessionMinutes = 0;
    double warnBeforeCapMinutes = 0;
    double audioBitrateKbps = 0;
    double watchdogSilenceSeconds = 0;
    double fragmentSeconds = 0;
    double terminationWaitSeconds = 0;
    double padThresholdMs = 0;
    double stopWaitSeconds = 0;
    double mixMinRatio = 0;
    double autoStopAfterCallSeconds = 0;
    double autoStopSilenceMinutes = 0;
    double silenceThresholdDbfs = 0;
    double autoStopNoticeSeconds = 0;
    bool voiceProcessedCaptureEnabled = false;
    double callModeChannelThreshold = 0;
    bool callModeBuiltinOnly = false;
    double modeChangeDebounceMs = 0;
    bool operator==(const Recording&) const = default;
  };

  struct Balance {
    double staleAfterSeconds = 0;
    double lowThresholdSeconds = 0;
    bool operator==(const Balance&) const = default;
  };

  struct Disk {
    double startFloorMb = 0;
    double stopFloorMb = 0;
    double checkIntervalSeconds = 0;
    bool operator==(const Disk&) const = default;
  };

  struct Retention {
    double successHours = 0;
    bool deleteFailedAudio = false;
    double failureHours = 0;
    double janitorIntervalMinutes = 0;
    double dbBackupDays = 0;
    bool operator==(const Retention&) const = default;
  };

  struct Upload {
    double pollIntervalSeconds = 0;
    double pollTimeoutMinutes = 0;
    double requestTimeoutSeconds = 0;
    double audioTimeoutSeconds = 0;
    qint64 maxTicketRefreshes = 0;
    double transcriberMaxFileMb = 0;
    QSet<QString> allowedExtensions;  // lower case
    bool operator==(const Upload&) const = default;
  };

  struct Retry {
    qint64 maxAutomaticAttempts = 0;
    double delaySeconds = 0;
    bool operator==(const Retry&) const = default;
  };

  // A watched call application; both texts trimmed and never empty.
  using DetectionApp = ::DetectionApp;

  struct Detection {
    bool enabledDefault = false;
    QList<DetectionApp> apps;
    double suggestionTimeoutSeconds = 0;
    double cooldownMinutes = 0;
    double recordingPollSeconds = 0;

    // The first watched application with exactly this identifier (case
    // included), or none.
    std::optional<DetectionApp> app(const QString& bundleID) const;

    bool operator==(const Detection&) const = default;
  };

  // A summary template that ships with the configuration; all three texts
  // trimmed and never empty.
  struct BuiltinTemplate {
    QString id;
    QString name;
    QString prompt;
    bool operator==(const BuiltinTemplate&) const = default;
  };

  struct Templates {
    qint64 maxPromptChars = 0;
    QString defaultMeetingID;
    QString defaultTranscriberID;
    QList<BuiltinTemplate> builtin;
    bool operator==(const Templates&) const = default;
  };

  struct Chat {
    QString model;
    qint64 maxTokens = 0;
    double temperature = 0;
    double timeoutSeconds = 0;
    qint64 rewriteMaxTokens = 0;
    double rewriteTimeoutSeconds = 0;
    qint64 maxTranscriptChars = 0;
    qint64 historyTurns = 0;
    QString routerURLOverride;  // empty: no override
    QString systemPrompt;
    QString regenerateSystemPrompt;
    QStringList openers;
    bool operator==(const Chat&) const = default;
  };

  struct Transcriber {
    bool diarizeDefault = false;
    bool operator==(const Transcriber&) const = default;
  };

  struct Corrections {
    bool enabled = false;
    qint64 maxWords = 0;
    qint64 maxChars = 0;
    bool operator==(const Corrections&) const = default;
  };

  struct MCP {
    qint64 listPageSize = 0;
    qint64 searchPageSize = 0;
    qint64 responseChars = 0;
    qint64 searchMaxQueryChars = 0;
    qint64 maxCallsPerMinute = 0;
    qint64 requestTimeoutMs = 0;
    bool defaultOn = false;
    bool operator==(const MCP&) const = default;
  };

  struct LiveUpload {
    bool enabled = false;
    double requestTimeoutSeconds = 0;
    double pieceUploadTimeoutSeconds = 0;
    qint64 endRetries = 0;
    double ticketRenewMarginSeconds = 0;
    double cutGraceSeconds = 0;
    double summarySlowAfterSeconds = 0;
    double finishMaxMinutes = 0;
    bool openPageOnStop = false;
    bool openPageOnAutoStop = false;
    double maxSessionMinutes = 0;
    QString voiceNoticeText;
    double summaryExpectedSeconds = 0;
    bool transcriptFirst = false;
    bool operator==(const LiveUpload&) const = default;
  };

  Feature feature;
  Recording recording;
  Balance balance;
  Disk disk;
  Retention retention;
  Upload upload;
  Retry retry;
  MeetStatusPolicy statuses;
  MeetTransportSets transport;
  Detection detection;
  Templates templates;
  Chat chat;
  Transcriber transcriber;
  Corrections corrections;
  MCP mcp;
  LiveUpload liveUpload;

  bool operator==(const MeetConfigSnapshot&) const = default;

  // The fixed configuration used when the built-in document is missing or
  // incomplete: every meeting feature off, conservative limits.
  static const MeetConfigSnapshot& unavailable();
};
