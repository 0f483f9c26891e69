/*
 * Gathers the facts of one dictation and turns them into the map that is uploaded. The constructor
 * fixes identity, start time and engine; the record methods then add to the counters as the
 * dictation runs. toSessionJSON() reads whatever has been gathered by then and changes nothing in
 * the record. The counters have no lock, so recording and serialising must not overlap on
 * different threads.
 */
#include "core/session_record.h"

#include "platform/base/bundle.h"
#include "platform/base/clock.h"

namespace {

// Language-model formatting is not part of this build: never on.
bool smartFormattingForAllModes() { return false; }

// A QVariantMap holds only QVariant values, so a typed count map is rebuilt entry by entry before
// it can be nested in the session map.
QVariantMap countsObject(const QMap<QString, qint64>& counts) {
  QVariantMap out;
  for (auto it = counts.begin(); it != counts.end(); ++it) out.insert(it.key(), QVariant(it.value()));
  return out;
}

QString orUnknown(const QString& value) { return value.isEmpty() ? QStringLiteral("Unknown") : value; }

}  // namespace

// The parameters hide the members of the same name, so inside the parentheses each name means the
// argument. The two moves out of `engine` take different strings and do not disturb each other.
SessionRecord::SessionRecord(QUuid id, DictationMode mode, QString hotkey, QDateTime startedAt, Engine engine)
    : id(id),
      startedAt(std::move(startedAt)),
      mode(mode),
      hotkey(std::move(hotkey)),
      engine(std::move(engine.name)),
      sttModel(std::move(engine.sttModel)) {
  formattingOn = smartFormattingForAllModes();
}

void SessionRecord::recordFirstSegmentIfNeeded(std::optional<QDateTime> at) {
  if (firstSegmentCaptured_) return;
  const QDateTime when = at.value_or(Clock::shared().now());
  firstSegmentLatencyMs = startedAt.msecsTo(when);
  // A flag marks the capture because a latency of 0 is a valid result and could not tell
  // "measured" from "not yet".
  firstSegmentCaptured_ = true;
}

void SessionRecord::recordChunkOutcome(const QString& reasonCode) {
  ++chunkCount;
  // operator[] starts an unseen code at 0, so its first outcome counts 1.
  chunkReasonCounts[reasonCode] += 1;
}

void SessionRecord::recordSpokenPunctuation(const QMap<QString, qint64>& counts) {
  // Adds to earlier totals instead of replacing them: 2 for a key, then 1 for the same key, leaves
  // 3.
  for (auto it = counts.begin(); it != counts.end(); ++it) spokenPunctuationCounts[it.key()] += it.value();
}

QVariantMap SessionRecord::toSessionJSON(const UploadSettings& settings) const {
  const Bundle& bundle = Bundle::main();
  // The cast cuts off the fraction: 100 words in 90 seconds are 100 / 1.5 = 66.67, reported as 66.
  // Without any audio the rate is 0, which avoids a division by zero.
  const qint64 sessionWPM =
      audioDurationSec > 0 ? static_cast<qint64>(static_cast<double>(wordCount) / (audioDurationSec / 60)) : 0;

  QString appName;
  // "Notes" with "com.example.notes" becomes "Notes (com.example.notes)". One of the two alone is
  // used as it is, and neither gives an empty text.
  if (sourceAppName && sourceAppBundleId) {
    appName = *sourceAppName + QStringLiteral(" (") + *sourceAppBundleId + QStringLiteral(")");
  } else {
    appName = sourceAppName.value_or(sourceAppBundleId.value_or(QString()));
  }

  QVariantMap json{
      {"timestamp", startedAt.toUTC().toString(Qt::ISODate)},
      {"app_version", orUnknown(bundle.shortVersion())},
      {"build_number", orUnknown(bundle.buildNumber())},
      {"word_count", QVariant(wordCount)},
      {"duration_seconds", QVariant(audioDurationSec)},
      {"session_wpm", QVariant(sessionWPM)},
      {"minutes_saved", QVariant(audioDurationSec / 60 * 3.0)},
      {"audio_input_data", audioInputData ? QString::fromLatin1(audioInputData->toBase64()) : QString()},
      {"transcribed_text", transcribedText.value_or(QString())},
      {"transcribed_text_pre_cleanup", preCleanupText.value_or(QString())},
      {"error_message", errorMessage.value_or(QString())},
      {"app_name", appName},
      {"dictation_language", settings.dictationLanguage},
      {"source_bundle_id", sourceAppBundleId.value_or(QStringLiteral("unknown"))},
      {"window_title", sourceWindowTitle.value_or(QString())},
      {"dictation_mode", dictationModeRawValue(mode)},
      // The record's own engine travels in the upload's custom data.
      {"engine", settings.cloudEngine ? QStringLiteral("cloud") : QStringLiteral("local")},
      {"hotkey", hotkey},
      {"continuous_pause_count", QVariant(pauseCount)},
      {"chunk_count", QVariant(chunkCount)},
      {"chunk_reasons", countsObject(chunkReasonCounts)},
      {"e2e_post_stop_ms", QVariant(e2ePostStopMs)},
      {"stt_ms", QVariant(sttMs)},
      {"smart_formatting_ms", QVariant(smartFormattingMs)},
      {"local_cleanup_ms", QVariant(localCleanupMs)},
      {"injection_ms", QVariant(injectionMs)},
      {"first_segment_latency_ms", QVariant(firstSegmentLatencyMs)},
  };
  // These keys are left out when unset, so an unknown in_meeting stays distinct from false.
  if (webApp) json.insert("web_app", *webApp);
  if (inMeeting) json.insert("in_meeting", *inMeeting);
  if (meetingApp) json.insert("meeting_app", *meetingApp);
  return json;
}
