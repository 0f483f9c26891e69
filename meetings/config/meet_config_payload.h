/*
 * Holds a decoded configuration document as nested optionals, so that a value the document left
 * out stays distinct from one it set to zero, false or an empty list. decode() turns JSON bytes
 * into a MeetConfigPayload or an error text. The resolver uses the same type in two ways: the
 * built-in document has to be complete to become a snapshot, while a served one may be sparse and
 * changes only what it carries. These types enforce no ranges; limits, trimming and the dropping
 * of unusable entries happen in the resolver.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <expected>
#include <optional>

// A meeting configuration document as it was decoded: the built-in defaults,
// the cached copy or the service's answer. Every section and every field is
// optional; MeetConfigResolver decides what an absent one means, and nothing
// else reads this type.
struct MeetConfigPayload {
  struct Feature {
    std::optional<bool> enabled;
    std::optional<bool> transcriberEnabled;
    std::optional<bool> meetingMcpEnabled;
  };

  // Numbers held as double must be finite before the resolver takes them; the qint64 fields in
  // other sections need no such test. The unit is part of the field name and nothing is converted
  // on the way to the snapshot, so 90 in maxSessionMinutes stays 90 minutes.
  struct Recording {
    std::optional<double> maxSessionMinutes;
    std::optional<double> warnBeforeCapMinutes;
    std::optional<double> audioBitrateKbps;
    std::optional<double> watchdogSilenceSeconds;
    std::optional<double> fragmentSeconds;
    std::optional<double> terminationWaitSeconds;
    std::optional<double> padThresholdMs;
    std::optional<double> stopWaitSeconds;
    std::optional<double> mixMinRatio;
    std::optional<double> autoStopAfterCallSeconds;
    std::optional<double> autoStopSilenceMinutes;
    // Decibels relative to full scale, where 0 is the loudest, so useful values are negative. A
    // served value is kept within -120 to 0.
    std::optional<double> silenceThresholdDbfs;
    std::optional<double> autoStopNoticeSeconds;
    std::optional<bool> voiceProcessedCaptureEnabled;
    std::optional<double> callModeChannelThreshold;
    std::optional<bool> callModeBuiltinOnly;
    std::optional<double> modeChangeDebounceMs;
  };

  struct Balance {
    std::optional<double> staleAfterSeconds;
    std::optional<double> lowThresholdSeconds;
  };

  struct Disk {
    std::optional<double> startFloorMb;
    std::optional<double> stopFloorMb;
    std::optional<double> checkIntervalSeconds;
  };

  struct Retention {
    std::optional<double> successHours;
    std::optional<bool> deleteFailedAudio;
    std::optional<double> failureHours;
    std::optional<double> janitorIntervalMinutes;
    std::optional<double> dbBackupDays;
  };

  struct Upload {
    std::optional<double> pollIntervalSeconds;
    std::optional<double> pollTimeoutMinutes;
    std::optional<double> requestTimeoutSeconds;
    std::optional<double> audioTimeoutSeconds;
    std::optional<qint64> maxTicketRefreshes;
    std::optional<double> transcriberMaxFileMb;
    std::optional<QStringList> allowedExtensions;
  };

  struct Retry {
    std::optional<qint64> maxAutomaticAttempts;
    std::optional<double> delaySeconds;
  };

  // HTTP statuses: single codes and [low, high] pairs. Malformed pairs are
  // kept here and dropped when the document is resolved.
  struct StatusSet {
    // An absent list reads as an empty one, so a set that is present with neither list is a valid
    // empty set. An absent set is different: it makes the whole status policy unusable.
    std::optional<QList<qint64>> codes;
    std::optional<QList<QList<qint64>>> ranges;
  };

  // Taken all or nothing: the three groups and their seven sets must be present. Otherwise the
  // overlay ignores the section, and a built-in document is refused.
  struct Statuses {
    struct Ticket {
      std::optional<StatusSet> notSignedIn;
      std::optional<StatusSet> noMinutes;
      std::optional<StatusSet> transient;
    };
    struct Job {
      std::optional<StatusSet> ticketExpired;
      std::optional<StatusSet> noMinutes;
      std::optional<StatusSet> transient;
    };
    struct Upload {
      std::optional<StatusSet> ticketExpired;
    };
    std::optional<Ticket> ticket;
    std::optional<Job> job;
    std::optional<Upload> upload;
  };

  struct Transport {
    // Needs at least one code for the section to be used. The unreachable list must be present
    // too, but it may be empty.
    std::optional<QList<qint64>> offlineCodes;
    std::optional<QList<qint64>> unreachableCodes;
  };

  struct Detection {
    // An entry needs both fields, with more than blanks in them. One entry that fails this
    // discards the list it came in, not just itself.
    struct App {
      std::optional<QString> bundleId;
      std::optional<QString> name;
    };
    std::optional<bool> enabledDefault;
    // An empty list is a valid value and means no apps; in a served document an absent list keeps
    // the apps already in force.
    std::optional<QList<App>> apps;
    std::optional<double> suggestionTimeoutSeconds;
    std::optional<double> cooldownMinutes;
    std::optional<double> recordingPollSeconds;
  };

  struct Templates {
    struct Template {
      std::optional<QString> id;
      std::optional<QString> name;
      std::optional<QString> prompt;
    };
    std::optional<qint64> maxPromptChars;
    std::optional<QString> defaultMeetingId;
    std::optional<QString> defaultTranscriberId;
    // Unlike the app list, this one needs at least one entry to be accepted. It replaces the
    // earlier templates as a whole and is not merged with them by id.
    std::optional<QList<Template>> builtin;
  };

  struct Chat {
    std::optional<QString> model;
    std::optional<qint64> maxTokens;
    std::optional<double> temperature;
    std::optional<double> timeoutSeconds;
    std::optional<qint64> rewriteMaxTokens;
    std::optional<double> rewriteTimeoutSeconds;
    std::optional<qint64> maxTranscriptChars;
    std::optional<qint64> historyTurns;
    // In a served document absent and blank differ: absent keeps the current override, blank
    // clears it.
    std::optional<QString> routerUrlOverride;
    std::optional<QString> systemPrompt;
    std::optional<QString> regenerateSystemPrompt;
    std::optional<QStringList> openers;
  };

  struct Transcriber {
    std::optional<bool> diarizeDefault;
  };

  struct Corrections {
    std::optional<bool> enabled;
    std::optional<qint64> maxWords;
    std::optional<qint64> maxChars;
  };

  // The numbers here end up within the MCPLimits bounds. A served number of zero or less is
  // ignored and not raised to the lower bound.
  struct Mcp {
    std::optional<qint64> listPageSize;
    std::optional<qint64> searchPageSize;
    std::optional<qint64> responseChars;
    std::optional<qint64> searchMaxQueryChars;
    std::optional<qint64> maxCallsPerMinute;
    std::optional<qint64> requestTimeoutMs;
    std::optional<bool> defaultOn;
  };

  struct LiveUpload {
    std::optional<bool> enabled;
    std::optional<double> requestTimeoutSeconds;
    std::optional<double> pieceUploadTimeoutSeconds;
    std::optional<qint64> endRetries;
    std::optional<double> ticketRenewMarginSeconds;
    std::optional<double> cutGraceSeconds;
    std::optional<double> summarySlowAfterSeconds;
    std::optional<double> finishMaxMinutes;
    std::optional<bool> openPageOnStop;
    std::optional<bool> openPageOnAutoStop;
    // Independent of Recording::maxSessionMinutes: the resolver carries each into its own section
    // and does not compare them.
    std::optional<double> maxSessionMinutes;
    std::optional<QString> voiceNoticeText;
    std::optional<double> summaryExpectedSeconds;
    std::optional<bool> transcriptFirst;
  };

  // A section that is present with absent fields is normal in a served document, and only the
  // fields it has are applied. The built-in document must have every section.
  std::optional<Feature> feature;
  std::optional<Recording> recording;
  std::optional<Balance> balance;
  std::optional<Disk> disk;
  std::optional<Retention> retention;
  std::optional<Upload> upload;
  std::optional<Retry> retry;
  std::optional<Statuses> statuses;
  std::optional<Transport> transport;
  std::optional<Detection> detection;
  std::optional<Templates> templates;
  std::optional<Chat> chat;
  std::optional<Transcriber> transcriber;
  std::optional<Corrections> corrections;
  std::optional<Mcp> mcp;
  std::optional<LiveUpload> liveUpload;

  // Decodes a document. A key matches a field when it is the field's name or
  // its snake_case spelling; unknown keys are ignored and null counts as
  // absent. One value of the wrong kind anywhere fails the whole document:
  // the error names the key's path.
  static std::expected<MeetConfigPayload, QString> decode(const QByteArray& json);
};
