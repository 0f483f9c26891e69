/*
 * Turns decoded configuration payloads into a MeetConfigSnapshot whose values are plain, not
 * optional. snapshot() builds one from the built-in document and returns nothing if a required
 * section or field is missing or a required list is unusable. overlay() copies such a snapshot and
 * applies a sparse served document to it, keeping the base value wherever the served one is absent
 * or not acceptable. Both use the same helpers for status sets, transport codes, apps, templates
 * and extensions, but plain numbers differ: snapshot() copies many as written, while overlay()
 * puts a floor, a range or a condition on them. The functions keep no state and change neither
 * argument.
 */
#include "meetings/config/meet_config_resolver.h"

#include "core/line_break.h"

#include <algorithm>
#include <cmath>

namespace MeetConfigResolver {

namespace {

// Spaces of every kind and the tab.
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Single-line values such as ids, names and extensions are trimmed of blanks only. Prompts,
// openers, the router override and the notice text also lose line breaks at their ends.
enum class Trim { blanks, blanksAndLineBreaks };

// Moves two indexes inwards and copies what lies between, so whitespace inside the text is kept.
// For a space, a tab, "ab" and a space, start stops at 2 and end at 4, which gives "ab". On text
// that is all blank the indexes meet and the result is empty; the start < end tests also keep the
// indexing in range.
QString trimmed(const QString& text, Trim trim) {
  const auto strip = [trim](QChar c) { return isBlank(c) || (trim == Trim::blanksAndLineBreaks && isLineBreak(c)); };
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && strip(text[start])) ++start;
  while (end > start && strip(text[end - 1])) --end;
  return text.mid(start, end - start);
}

// std::clamp requires lower <= upper, so any Bounds passed here must keep that order.
qint64 bounded(qint64 value, MCPLimits::Bounds bounds) { return std::clamp(value, bounds.lower, bounds.upper); }

// The served-value rules of the overlay. A value that is absent, not finite
// or outside a "taken if" condition leaves the base value alone.
void replaces(const std::optional<bool>& served, bool& target) {
  if (served) target = *served;
}

// Too small a value is raised to the floor and still replaces the base: with a floor of 1, a
// served 0.25 gives 1, not the base value. The finite test has to come first, because
// std::max(NaN, floor) returns NaN.
void atLeast(const std::optional<double>& served, double& target, double floor) {
  if (served && std::isfinite(*served)) target = std::max(*served, floor);
}

// Works like atLeast with a limit on both sides: for 0 to 1, a served 1.4 becomes 1 and -3 becomes
// 0. std::clamp would pass NaN through, hence the finite test.
void between(const std::optional<double>& served, double& target, double lower, double upper) {
  if (served && std::isfinite(*served)) target = std::clamp(*served, lower, upper);
}

// The integer form, chosen by the type of the served optional. Integers have no NaN or infinity,
// so presence is the only condition.
void atLeast(const std::optional<qint64>& served, qint64& target, qint64 floor) {
  if (served) target = std::max(*served, floor);
}

// For settings where zero or less is not a value at all. With a base of 3, a served 0 or -1 leaves
// 3, whereas atLeast with a floor of 1 would have changed it to 1.
void takenIfAboveZero(const std::optional<qint64>& served, qint64& target) {
  if (served && *served > 0) target = *served;
}

// The text is taken as served, without trimming.
void takenIfNotEmpty(const std::optional<QString>& served, QString& target) {
  if (served && !served->isEmpty()) target = *served;
}

// MCP numbers: taken only when above zero, then kept within their bounds.
void mcpNumber(const std::optional<qint64>& served, qint64& target, MCPLimits::Bounds bounds) {
  if (served && *served > 0) target = bounded(*served, bounds);
}

// All or nothing: the first unusable entry rejects the list, so a caller never gets a shortened
// one. An empty input gives an empty list and not nullopt, which lets a served document remove the
// apps altogether.
std::optional<QList<MeetConfigSnapshot::DetectionApp>> detectionApps(
    const QList<MeetConfigPayload::Detection::App>& apps) {
  QList<MeetConfigSnapshot::DetectionApp> result;
  result.reserve(apps.size());
  for (const auto& app : apps) {
    // detectionApp is defined further down, outside the unnamed namespace, so this call relies on
    // its declaration in the header.
    auto resolved = detectionApp(app);
    if (!resolved) return std::nullopt;
    result.append(std::move(*resolved));
  }
  return result;
}

// At least one template, and every one usable.
std::optional<QList<MeetConfigSnapshot::BuiltinTemplate>> builtinTemplates(
    const QList<MeetConfigPayload::Templates::Template>& templates) {
  if (templates.isEmpty()) return std::nullopt;
  QList<MeetConfigSnapshot::BuiltinTemplate> result;
  result.reserve(templates.size());
  for (const auto& item : templates) {
    auto resolved = builtinTemplate(item);
    if (!resolved) return std::nullopt;
    result.append(std::move(*resolved));
  }
  return result;
}

// More lenient than the app and template lists: a blank opener is left out and the others stay, in
// their order. The result can be empty.
QStringList trimmedOpeners(const QStringList& openers) {
  QStringList result;
  for (const QString& opener : openers) {
    QString text = trimmed(opener, Trim::blanksAndLineBreaks);
    if (!text.isEmpty()) result.append(std::move(text));
  }
  return result;
}

// Completeness of the built-in document: every field present and every
// number finite.
template <typename T>
bool given(const std::optional<T>& value) {
  // The branch is chosen at compile time, because std::isfinite could not be compiled for types
  // such as QString or QStringList. The value is tested for presence before it is read.
  if constexpr (std::is_same_v<T, double>) {
    return value && std::isfinite(*value);
  } else {
    return value.has_value();
  }
}

// Accepts optionals of mixed types and stops at the first one that is not given. The complete()
// overloads below name their fields by hand, so a field added to a payload section must be added
// there as well. Otherwise snapshot() could dereference an empty optional, which is undefined
// behaviour.
template <typename... T>
bool allGiven(const std::optional<T>&... values) {
  return (given(values) && ...);
}

bool complete(const MeetConfigPayload::Feature& s) {
  return allGiven(s.enabled, s.transcriberEnabled, s.meetingMcpEnabled);
}

bool complete(const MeetConfigPayload::Recording& s) {
  return allGiven(s.maxSessionMinutes, s.warnBeforeCapMinutes, s.audioBitrateKbps, s.watchdogSilenceSeconds,
                  s.fragmentSeconds, s.terminationWaitSeconds, s.padThresholdMs, s.stopWaitSeconds, s.mixMinRatio,
                  s.autoStopAfterCallSeconds, s.autoStopSilenceMinutes, s.silenceThresholdDbfs,
                  s.autoStopNoticeSeconds, s.voiceProcessedCaptureEnabled, s.callModeChannelThreshold,
                  s.callModeBuiltinOnly, s.modeChangeDebounceMs);
}

bool complete(const MeetConfigPayload::Balance& s) { return allGiven(s.staleAfterSeconds, s.lowThresholdSeconds); }

bool complete(const MeetConfigPayload::Disk& s) {
  return allGiven(s.startFloorMb, s.stopFloorMb, s.checkIntervalSeconds);
}

bool complete(const MeetConfigPayload::Retention& s) {
  return allGiven(s.successHours, s.deleteFailedAudio, s.failureHours, s.janitorIntervalMinutes, s.dbBackupDays);
}

bool complete(const MeetConfigPayload::Upload& s) {
  return allGiven(s.pollIntervalSeconds, s.pollTimeoutMinutes, s.requestTimeoutSeconds, s.audioTimeoutSeconds,
                  s.maxTicketRefreshes, s.transcriberMaxFileMb, s.allowedExtensions);
}

bool complete(const MeetConfigPayload::Retry& s) { return allGiven(s.maxAutomaticAttempts, s.delaySeconds); }

// Only the presence of the app list is tested here; its entries are checked later by
// detectionApps.
bool complete(const MeetConfigPayload::Detection& s) {
  return allGiven(s.enabledDefault, s.apps, s.suggestionTimeoutSeconds, s.cooldownMinutes, s.recordingPollSeconds);
}

// A builtin list that is present but empty passes this test and is turned down afterwards by
// builtinTemplates.
bool complete(const MeetConfigPayload::Templates& s) {
  return allGiven(s.maxPromptChars, s.defaultMeetingId, s.defaultTranscriberId, s.builtin);
}

// Empty texts and lists count as given, so a built-in document without a router override still has
// to carry the key, with an empty text.
bool complete(const MeetConfigPayload::Chat& s) {
  return allGiven(s.model, s.maxTokens, s.temperature, s.timeoutSeconds, s.rewriteMaxTokens,
                  s.rewriteTimeoutSeconds, s.maxTranscriptChars, s.historyTurns, s.routerUrlOverride,
                  s.systemPrompt, s.regenerateSystemPrompt, s.openers);
}

bool complete(const MeetConfigPayload::Transcriber& s) { return allGiven(s.diarizeDefault); }

bool complete(const MeetConfigPayload::Corrections& s) { return allGiven(s.enabled, s.maxWords, s.maxChars); }

bool complete(const MeetConfigPayload::Mcp& s) {
  return allGiven(s.listPageSize, s.searchPageSize, s.responseChars, s.searchMaxQueryChars, s.maxCallsPerMinute,
                  s.requestTimeoutMs, s.defaultOn);
}

bool complete(const MeetConfigPayload::LiveUpload& s) {
  return allGiven(s.enabled, s.requestTimeoutSeconds, s.pieceUploadTimeoutSeconds, s.endRetries,
                  s.ticketRenewMarginSeconds, s.cutGraceSeconds, s.summarySlowAfterSeconds, s.finishMaxMinutes,
                  s.openPageOnStop, s.openPageOnAutoStop, s.maxSessionMinutes, s.voiceNoticeText,
                  s.summaryExpectedSeconds, s.transcriptFirst);
}

// Needs a complete() overload for the section type. Statuses and Transport have none, because
// statusPolicy and transportSets do their checking.
template <typename T>
bool completeSection(const std::optional<T>& section) {
  return section && complete(*section);
}

}  // namespace

// Keeps two cases apart: nullopt means the set was not in the document, while a set with no codes
// and no ranges is a valid answer. statusPolicy depends on this difference.
std::optional<MeetStatusSet> statusSet(const std::optional<MeetConfigPayload::StatusSet>& set) {
  if (!set) return std::nullopt;
  MeetStatusSet result;
  for (qint64 code : set->codes.value_or(QList<qint64>{})) result.codes.insert(code);
  for (const QList<qint64>& pair : set->ranges.value_or(QList<QList<qint64>>{})) {
    // Drops the single pair and keeps the rest of the set. [500, 599] and [503, 503] are kept;
    // [599, 500] and [500] are dropped. The size test must stay first, since it protects the
    // access to pair[1].
    if (pair.size() != 2 || pair[1] < pair[0]) continue;
    result.ranges.append({.lower = pair[0], .upper = pair[1]});
  }
  return result;
}

// Yields a policy only when all seven sets are present, so rules from two documents are never
// mixed within one policy.
std::optional<MeetStatusPolicy> statusPolicy(const std::optional<MeetConfigPayload::Statuses>& statuses) {
  // The outer optional is tested before its members, and the lines below dereference the three
  // groups without testing again.
  if (!statuses || !statuses->ticket || !statuses->job || !statuses->upload) return std::nullopt;
  const auto notSignedIn = statusSet(statuses->ticket->notSignedIn);
  const auto ticketNoMinutes = statusSet(statuses->ticket->noMinutes);
  const auto ticketTransient = statusSet(statuses->ticket->transient);
  const auto jobTicketExpired = statusSet(statuses->job->ticketExpired);
  const auto jobNoMinutes = statusSet(statuses->job->noMinutes);
  const auto jobTransient = statusSet(statuses->job->transient);
  const auto uploadTicketExpired = statusSet(statuses->upload->ticketExpired);
  // Tests presence, not content: a set without codes passes and is stored as an empty set.
  if (!notSignedIn || !ticketNoMinutes || !ticketTransient || !jobTicketExpired || !jobNoMinutes || !jobTransient ||
      !uploadTicketExpired) {
    return std::nullopt;
  }
  MeetStatusPolicy policy;
  policy.ticket = {.notSignedIn = *notSignedIn, .noMinutes = *ticketNoMinutes, .transient = *ticketTransient};
  policy.job = {.ticketExpired = *jobTicketExpired, .noMinutes = *jobNoMinutes, .transient = *jobTransient};
  policy.upload = {.ticketExpired = *uploadTicketExpired};
  return policy;
}

// At least one offline code is required, while the unreachable list may be empty as long as it is
// present. Going through QSet removes duplicates and order, so [7, 7, 8] becomes a set of two.
std::optional<MeetTransportSets> transportSets(const std::optional<MeetConfigPayload::Transport>& transport) {
  if (!transport || !transport->offlineCodes || transport->offlineCodes->isEmpty() || !transport->unreachableCodes) {
    return std::nullopt;
  }
  MeetTransportSets sets;
  sets.offlineCodes = QSet<qint64>(transport->offlineCodes->begin(), transport->offlineCodes->end());
  sets.unreachableCodes = QSet<qint64>(transport->unreachableCodes->begin(), transport->unreachableCodes->end());
  return sets;
}

// Both values are stored trimmed, and the emptiness test runs on the trimmed text, so a name made
// of spaces is as unusable as a missing one.
std::optional<MeetConfigSnapshot::DetectionApp> detectionApp(const MeetConfigPayload::Detection::App& app) {
  if (!app.bundleId || !app.name) return std::nullopt;
  QString bundleID = trimmed(*app.bundleId, Trim::blanks);
  QString name = trimmed(*app.name, Trim::blanks);
  if (bundleID.isEmpty() || name.isEmpty()) return std::nullopt;
  return MeetConfigSnapshot::DetectionApp{.bundleID = std::move(bundleID), .name = std::move(name)};
}

// Follows the same rule as detectionApp for three fields. The prompt may span several lines; only
// the line breaks at its ends are removed.
std::optional<MeetConfigSnapshot::BuiltinTemplate> builtinTemplate(const MeetConfigPayload::Templates::Template& item) {
  if (!item.id || !item.name || !item.prompt) return std::nullopt;
  QString id = trimmed(*item.id, Trim::blanks);
  QString name = trimmed(*item.name, Trim::blanks);
  QString prompt = trimmed(*item.prompt, Trim::blanksAndLineBreaks);
  if (id.isEmpty() || name.isEmpty() || prompt.isEmpty()) return std::nullopt;
  return MeetConfigSnapshot::BuiltinTemplate{.id = std::move(id), .name = std::move(name), .prompt = std::move(prompt)};
}

// Entries are trimmed and lower-cased, so " MP3" and "mp3" become one entry. Membership tests are
// case-sensitive, so a lookup needs a lower-case extension. Nothing else is altered: ".mp3" and
// "mp3" remain two entries. Blank entries are skipped, and callers must handle an empty result.
QSet<QString> extensionSet(const QStringList& extensions) {
  QSet<QString> result;
  for (const QString& extension : extensions) {
    QString text = trimmed(extension, Trim::blanks).toLower();
    if (!text.isEmpty()) result.insert(std::move(text));
  }
  return result;
}

// Refuses the document as a whole instead of filling gaps, since there is nothing beneath the
// built-in defaults to fall back on.
std::optional<MeetConfigSnapshot> snapshot(const MeetConfigPayload& bundled) {
  const MeetConfigPayload& b = bundled;
  // This gate has to stay ahead of everything below, which dereferences the sections and their
  // fields without further tests. Statuses and transport are tested for presence only, and their
  // contents are checked next.
  if (!completeSection(b.feature) || !completeSection(b.recording) || !completeSection(b.balance) ||
      !completeSection(b.disk) || !completeSection(b.retention) || !completeSection(b.upload) ||
      !completeSection(b.retry) || !b.statuses || !b.transport || !completeSection(b.detection) ||
      !completeSection(b.templates) || !completeSection(b.chat) || !completeSection(b.transcriber) ||
      !completeSection(b.corrections) || !completeSection(b.mcp) || !completeSection(b.liveUpload)) {
    return std::nullopt;
  }
  // The parts that can still fail are resolved before the snapshot is filled in, so a half-built
  // snapshot is never returned.
  const auto policy = statusPolicy(b.statuses);
  if (!policy) return std::nullopt;
  const auto transport = transportSets(b.transport);
  if (!transport) return std::nullopt;
  const auto apps = detectionApps(*b.detection->apps);
  if (!apps) return std::nullopt;
  const auto templates = builtinTemplates(*b.templates->builtin);
  if (!templates) return std::nullopt;
  // A list with only blank entries is present but normalises to nothing, and that fails the
  // document too.
  const QSet<QString> extensions = extensionSet(*b.upload->allowedExtensions);
  if (extensions.isEmpty()) return std::nullopt;

  // References into the payload that only shorten the code below; they copy nothing.
  const auto& feature = *b.feature;
  const auto& recording = *b.recording;
  const auto& upload = *b.upload;
  const auto& detection = *b.detection;
  const auto& chat = *b.chat;
  const auto& mcp = *b.mcp;
  const auto& live = *b.liveUpload;

  MeetConfigSnapshot s;
  // Designated initialisers must follow the declaration order of the snapshot's fields, so
  // reordering those fields means reordering these lists as well.
  s.feature = {.enabled = *feature.enabled,
               .transcriberEnabled = *feature.transcriberEnabled,
               .meetingMCPEnabled = *feature.meetingMcpEnabled};
  // Built-in recording numbers are copied as written except mixMinRatio, which is held to 0 to 1:
  // 1.5 would become 1.0. The floors that overlay() uses for this section do not apply here. NaN
  // has already been ruled out by complete().
  s.recording = {
      .maxSessionMinutes = *recording.maxSessionMinutes,
      .warnBeforeCapMinutes = *recording.warnBeforeCapMinutes,
      .audioBitrateKbps = *recording.audioBitrateKbps,
      .watchdogSilenceSeconds = *recording.watchdogSilenceSeconds,
      .fragmentSeconds = *recording.fragmentSeconds,
      .terminationWaitSeconds = *recording.terminationWaitSeconds,
      .padThresholdMs = *recording.padThresholdMs,
      .stopWaitSeconds = *recording.stopWaitSeconds,
      .mixMinRatio = std::clamp(*recording.mixMinRatio, 0.0, 1.0),
      .autoStopAfterCallSeconds = *recording.autoStopAfterCallSeconds,
      .autoStopSilenceMinutes = *recording.autoStopSilenceMinutes,
      .silenceThresholdDbfs = *recording.silenceThresholdDbfs,
      .autoStopNoticeSeconds = *recording.autoStopNoticeSeconds,
      .voiceProcessedCaptureEnabled = *recording.voiceProcessedCaptureEnabled,
      .callModeChannelThreshold = *recording.callModeChannelThreshold,
      .callModeBuiltinOnly = *recording.callModeBuiltinOnly,
      .modeChangeDebounceMs = *recording.modeChangeDebounceMs,
  };
  s.balance = {.staleAfterSeconds = *b.balance->staleAfterSeconds,
               .lowThresholdSeconds = *b.balance->lowThresholdSeconds};
  s.disk = {.startFloorMb = *b.disk->startFloorMb,
            .stopFloorMb = *b.disk->stopFloorMb,
            .checkIntervalSeconds = *b.disk->checkIntervalSeconds};
  s.retention = {
      .successHours = *b.retention->successHours,
      .deleteFailedAudio = *b.retention->deleteFailedAudio,
      .failureHours = *b.retention->failureHours,
      .janitorIntervalMinutes = *b.retention->janitorIntervalMinutes,
      .dbBackupDays = *b.retention->dbBackupDays,
  };
  s.upload = {
      .pollIntervalSeconds = *upload.pollIntervalSeconds,
      .pollTimeoutMinutes = *upload.pollTimeoutMinutes,
      .requestTimeoutSeconds = *upload.requestTimeoutSeconds,
      .audioTimeoutSeconds = *upload.audioTimeoutSeconds,
      .maxTicketRefreshes = *upload.maxTicketRefreshes,
      .transcriberMaxFileMb = *upload.transcriberMaxFileMb,
      .allowedExtensions = extensions,
  };
  s.retry = {.maxAutomaticAttempts = *b.retry->maxAutomaticAttempts, .delaySeconds = *b.retry->delaySeconds};
  s.statuses = *policy;
  s.transport = *transport;
  s.detection = {
      .enabledDefault = *detection.enabledDefault,
      .apps = *apps,
      .suggestionTimeoutSeconds = *detection.suggestionTimeoutSeconds,
      .cooldownMinutes = *detection.cooldownMinutes,
      .recordingPollSeconds = *detection.recordingPollSeconds,
  };
  s.templates = {
      .maxPromptChars = *b.templates->maxPromptChars,
      .defaultMeetingID = *b.templates->defaultMeetingId,
      .defaultTranscriberID = *b.templates->defaultTranscriberId,
      .builtin = *templates,
  };
  // The openers and the router override are stored exactly as the built-in document has them;
  // overlay() trims the served ones.
  s.chat = {
      .model = *chat.model,
      .maxTokens = *chat.maxTokens,
      .temperature = *chat.temperature,
      .timeoutSeconds = *chat.timeoutSeconds,
      .rewriteMaxTokens = *chat.rewriteMaxTokens,
      .rewriteTimeoutSeconds = *chat.rewriteTimeoutSeconds,
      .maxTranscriptChars = *chat.maxTranscriptChars,
      .historyTurns = *chat.historyTurns,
      .routerURLOverride = *chat.routerUrlOverride,
      .systemPrompt = *chat.systemPrompt,
      .regenerateSystemPrompt = *chat.regenerateSystemPrompt,
      .openers = *chat.openers,
  };
  s.transcriber = {.diarizeDefault = *b.transcriber->diarizeDefault};
  // A limit of 0 or less becomes 1. The template argument is spelled out because qint64 and the
  // int literal would otherwise give std::max two different types to deduce.
  s.corrections = {
      .enabled = *b.corrections->enabled,
      .maxWords = std::max<qint64>(*b.corrections->maxWords, 1),
      .maxChars = std::max<qint64>(*b.corrections->maxChars, 1),
  };
  // Out-of-range numbers, zero and negatives included, move to the nearest bound. A served zero or
  // negative is treated differently: mcpNumber ignores it.
  s.mcp = {
      .listPageSize = bounded(*mcp.listPageSize, MCPLimits::rows),
      .searchPageSize = bounded(*mcp.searchPageSize, MCPLimits::rows),
      .responseChars = bounded(*mcp.responseChars, MCPLimits::responseChars),
      .searchMaxQueryChars = bounded(*mcp.searchMaxQueryChars, MCPLimits::queryChars),
      .maxCallsPerMinute = bounded(*mcp.maxCallsPerMinute, MCPLimits::callsPerMinute),
      .requestTimeoutMs = bounded(*mcp.requestTimeoutMs, MCPLimits::timeoutMs),
      .defaultOn = *mcp.defaultOn,
  };
  // These floors match the ones overlay() uses for the same fields, so a change to one belongs in
  // both places. Only endRetries differs below its limit: -2 becomes 0 here, while a served -2 is
  // ignored.
  s.liveUpload = {
      .enabled = *live.enabled,
      .requestTimeoutSeconds = std::max(*live.requestTimeoutSeconds, 1.0),
      .pieceUploadTimeoutSeconds = std::max(*live.pieceUploadTimeoutSeconds, 1.0),
      .endRetries = std::max<qint64>(*live.endRetries, 0),
      .ticketRenewMarginSeconds = std::max(*live.ticketRenewMarginSeconds, 0.0),
      .cutGraceSeconds = std::max(*live.cutGraceSeconds, 0.0),
      .summarySlowAfterSeconds = std::max(*live.summarySlowAfterSeconds, 0.0),
      .finishMaxMinutes = std::max(*live.finishMaxMinutes, 1.0),
      .openPageOnStop = *live.openPageOnStop,
      .openPageOnAutoStop = *live.openPageOnAutoStop,
      .maxSessionMinutes = std::max(*live.maxSessionMinutes, 1.0),
      .voiceNoticeText = *live.voiceNoticeText,
      .summaryExpectedSeconds = std::max(*live.summaryExpectedSeconds, 1.0),
      .transcriptFirst = *live.transcriptFirst,
  };
  return s;
}

// Cannot fail: the result starts as a copy of the base, and whatever the served document lacks or
// gets wrong simply stays as it was. Scalar fields are judged one at a time, so one rejected value
// does not affect its neighbours. Lists and the status and transport sections are replaced as a
// whole or not at all.
MeetConfigSnapshot overlay(const MeetConfigSnapshot& base, const MeetConfigPayload& remote) {
  MeetConfigSnapshot s = base;

  // The condition binds a reference to the optional section and tests it for presence, so inside
  // the block the arrow reaches the section's fields.
  if (const auto& f = remote.feature) {
    replaces(f->enabled, s.feature.enabled);
    replaces(f->transcriberEnabled, s.feature.transcriberEnabled);
    replaces(f->meetingMcpEnabled, s.feature.meetingMCPEnabled);
  }

  if (const auto& r = remote.recording) {
    auto& t = s.recording;
    // The last argument is the smallest value that can take effect. A served 0 here gives a
    // session limit of 1 minute and neither disables the limit nor keeps the base.
    atLeast(r->maxSessionMinutes, t.maxSessionMinutes, 1);
    atLeast(r->warnBeforeCapMinutes, t.warnBeforeCapMinutes, 0);
    atLeast(r->audioBitrateKbps, t.audioBitrateKbps, 16);
    atLeast(r->watchdogSilenceSeconds, t.watchdogSilenceSeconds, 1);
    atLeast(r->fragmentSeconds, t.fragmentSeconds, 1);
    atLeast(r->terminationWaitSeconds, t.terminationWaitSeconds, 0);
    atLeast(r->padThresholdMs, t.padThresholdMs, 0);
    atLeast(r->stopWaitSeconds, t.stopWaitSeconds, 1);
    between(r->mixMinRatio, t.mixMinRatio, 0, 1);
    atLeast(r->autoStopAfterCallSeconds, t.autoStopAfterCallSeconds, 0);
    atLeast(r->autoStopSilenceMinutes, t.autoStopSilenceMinutes, 0);
    // A served 5 becomes 0 and -200 becomes -120.
    between(r->silenceThresholdDbfs, t.silenceThresholdDbfs, -120, 0);
    atLeast(r->autoStopNoticeSeconds, t.autoStopNoticeSeconds, 1);
    replaces(r->voiceProcessedCaptureEnabled, t.voiceProcessedCaptureEnabled);
    atLeast(r->callModeChannelThreshold, t.callModeChannelThreshold, 0);
    replaces(r->callModeBuiltinOnly, t.callModeBuiltinOnly);
    atLeast(r->modeChangeDebounceMs, t.modeChangeDebounceMs, 0);
  }

  if (const auto& r = remote.balance) {
    atLeast(r->staleAfterSeconds, s.balance.staleAfterSeconds, 0);
    atLeast(r->lowThresholdSeconds, s.balance.lowThresholdSeconds, 0);
  }

  if (const auto& r = remote.disk) {
    atLeast(r->startFloorMb, s.disk.startFloorMb, 1);
    atLeast(r->stopFloorMb, s.disk.stopFloorMb, 1);
    atLeast(r->checkIntervalSeconds, s.disk.checkIntervalSeconds, 1);
  }

  if (const auto& r = remote.retention) {
    // Zero hours is an accepted value for both retention periods, and negatives become zero. The
    // janitor interval below cannot go under 1 minute.
    atLeast(r->successHours, s.retention.successHours, 0);
    replaces(r->deleteFailedAudio, s.retention.deleteFailedAudio);
    atLeast(r->failureHours, s.retention.failureHours, 0);
    atLeast(r->janitorIntervalMinutes, s.retention.janitorIntervalMinutes, 1);
    atLeast(r->dbBackupDays, s.retention.dbBackupDays, 0);
  }

  if (const auto& r = remote.upload) {
    auto& t = s.upload;
    atLeast(r->pollIntervalSeconds, t.pollIntervalSeconds, 1);
    atLeast(r->pollTimeoutMinutes, t.pollTimeoutMinutes, 1);
    atLeast(r->requestTimeoutSeconds, t.requestTimeoutSeconds, 5);
    atLeast(r->audioTimeoutSeconds, t.audioTimeoutSeconds, 30);
    // A served 0 is ignored here, unlike the timeouts around it, which are raised to their floors.
    takenIfAboveZero(r->maxTicketRefreshes, t.maxTicketRefreshes);
    atLeast(r->transcriberMaxFileMb, t.transcriberMaxFileMb, 1);
    if (r->allowedExtensions) {
      // The test is on the normalised set, so a served list of blanks keeps the base extensions.
      // An accepted list replaces them and is not added to them.
      if (QSet<QString> extensions = extensionSet(*r->allowedExtensions); !extensions.isEmpty()) {
        t.allowedExtensions = std::move(extensions);
      }
    }
  }

  if (const auto& r = remote.retry) {
    // Zero attempts is accepted, and a negative count becomes zero. This call uses the integer
    // overload and the next one the floating-point overload.
    atLeast(r->maxAutomaticAttempts, s.retry.maxAutomaticAttempts, 0);
    atLeast(r->delaySeconds, s.retry.delaySeconds, 1);
  }

  // Replaces the complete policy or nothing. If a served document lacks just one of the sets, the
  // base policy stays in full, including the parts that were served correctly.
  if (auto policy = statusPolicy(remote.statuses)) s.statuses = std::move(*policy);
  if (auto transport = transportSets(remote.transport)) s.transport = std::move(*transport);

  if (const auto& r = remote.detection) {
    auto& t = s.detection;
    replaces(r->enabledDefault, t.enabledDefault);
    if (r->apps) {
      // An unusable entry keeps the base list, while the other detection fields are still applied.
      // An empty served list is usable and clears the apps.
      if (auto apps = detectionApps(*r->apps)) t.apps = std::move(*apps);
    }
    atLeast(r->suggestionTimeoutSeconds, t.suggestionTimeoutSeconds, 1);
    atLeast(r->cooldownMinutes, t.cooldownMinutes, 0);
    atLeast(r->recordingPollSeconds, t.recordingPollSeconds, 1);
  }

  if (const auto& r = remote.templates) {
    auto& t = s.templates;
    takenIfAboveZero(r->maxPromptChars, t.maxPromptChars);
    takenIfNotEmpty(r->defaultMeetingId, t.defaultMeetingID);
    takenIfNotEmpty(r->defaultTranscriberId, t.defaultTranscriberID);
    if (r->builtin) {
      // Two served templates over five in the base leave two. An empty list, or one with an
      // unusable template, leaves the five.
      if (auto templates = builtinTemplates(*r->builtin)) t.builtin = std::move(*templates);
    }
  }

  if (const auto& r = remote.chat) {
    auto& t = s.chat;
    takenIfNotEmpty(r->model, t.model);
    takenIfAboveZero(r->maxTokens, t.maxTokens);
    // A served temperature above 2 becomes 2, and one below 0 becomes 0.
    between(r->temperature, t.temperature, 0, 2);
    atLeast(r->timeoutSeconds, t.timeoutSeconds, 5);
    takenIfAboveZero(r->rewriteMaxTokens, t.rewriteMaxTokens);
    atLeast(r->rewriteTimeoutSeconds, t.rewriteTimeoutSeconds, 5);
    takenIfAboveZero(r->maxTranscriptChars, t.maxTranscriptChars);
    takenIfAboveZero(r->historyTurns, t.historyTurns);
    // A served override that is blank switches the override off.
    if (r->routerUrlOverride) t.routerURLOverride = trimmed(*r->routerUrlOverride, Trim::blanksAndLineBreaks);
    takenIfNotEmpty(r->systemPrompt, t.systemPrompt);
    takenIfNotEmpty(r->regenerateSystemPrompt, t.regenerateSystemPrompt);
    // Applied even when nothing is left after trimming, so an empty or all-blank list removes the
    // openers. An absent list keeps them.
    if (r->openers) t.openers = trimmedOpeners(*r->openers);
  }

  if (const auto& r = remote.transcriber) replaces(r->diarizeDefault, s.transcriber.diarizeDefault);

  if (const auto& r = remote.corrections) {
    replaces(r->enabled, s.corrections.enabled);
    // A served 0 leaves the base limit; only the built-in document has its zero turned into 1.
    takenIfAboveZero(r->maxWords, s.corrections.maxWords);
    takenIfAboveZero(r->maxChars, s.corrections.maxChars);
  }

  // Bounds are applied to served values only. Untouched numbers remain as the base has them, and a
  // base made by snapshot() is already within the same limits.
  if (const auto& r = remote.mcp) {
    auto& t = s.mcp;
    mcpNumber(r->listPageSize, t.listPageSize, MCPLimits::rows);
    mcpNumber(r->searchPageSize, t.searchPageSize, MCPLimits::rows);
    mcpNumber(r->responseChars, t.responseChars, MCPLimits::responseChars);
    mcpNumber(r->searchMaxQueryChars, t.searchMaxQueryChars, MCPLimits::queryChars);
    mcpNumber(r->maxCallsPerMinute, t.maxCallsPerMinute, MCPLimits::callsPerMinute);
    mcpNumber(r->requestTimeoutMs, t.requestTimeoutMs, MCPLimits::timeoutMs);
    replaces(r->defaultOn, t.defaultOn);
  }

  if (const auto& r = remote.liveUpload) {
    auto& t = s.liveUpload;
    replaces(r->enabled, t.enabled);
    atLeast(r->requestTimeoutSeconds, t.requestTimeoutSeconds, 1);
    atLeast(r->pieceUploadTimeoutSeconds, t.pieceUploadTimeoutSeconds, 1);
    // Zero retries is a real choice and is taken, but a negative count is ignored. atLeast with a
    // floor of 0 would turn -1 into 0 and lose the base value.
    if (r->endRetries && *r->endRetries >= 0) t.endRetries = *r->endRetries;
    atLeast(r->ticketRenewMarginSeconds, t.ticketRenewMarginSeconds, 0);
    atLeast(r->cutGraceSeconds, t.cutGraceSeconds, 0);
    atLeast(r->summarySlowAfterSeconds, t.summarySlowAfterSeconds, 0);
    atLeast(r->finishMaxMinutes, t.finishMaxMinutes, 1);
    replaces(r->openPageOnStop, t.openPageOnStop);
    replaces(r->openPageOnAutoStop, t.openPageOnAutoStop);
    atLeast(r->maxSessionMinutes, t.maxSessionMinutes, 1);
    if (r->voiceNoticeText) {
      // Stored trimmed, and a blank text keeps the base notice. This is the opposite of the router
      // override, where a blank text takes effect.
      if (QString text = trimmed(*r->voiceNoticeText, Trim::blanksAndLineBreaks); !text.isEmpty()) {
        t.voiceNoticeText = std::move(text);
      }
    }
    atLeast(r->summaryExpectedSeconds, t.summaryExpectedSeconds, 1);
    replaces(r->transcriptFirst, t.transcriptFirst);
  }

  return s;
}

}  // namespace MeetConfigResolver
