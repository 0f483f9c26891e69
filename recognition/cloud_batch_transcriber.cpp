/*
 * Times one cloud recognition and reports it. transcribe() hands the job's settings and samples to
 * the coroutine runCloud(), which awaits CloudWhisperClient, passes an error straight on, and on
 * success sends one telemetry event built from the call's numbers before it returns the text with
 * its duration.
 */
#include "recognition/cloud_batch_transcriber.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "recognition/cloud_whisper_client.h"

#include <QElapsedTimer>

#include <cmath>

namespace {
// A free coroutine with parameters taken by value: they live in its own frame, so the
// CloudBatchTranscriber may be destroyed while the call is still running.
QCoro::Task<BatchTranscriptionResult> runCloud(DictationMode mode, std::optional<QString> language,
                                               std::optional<QString> prompt,
                                               std::shared_ptr<CloudCallDiagnostics> diagnostics,
                                               std::vector<float> samples) {
  QElapsedTimer timer;
  timer.start();
  CloudWhisperClient::Result text = co_await CloudWhisperClient::transcribe(std::move(samples), language, prompt, diagnostics);
  // Leaves before the event below, so a failed call is not counted as a success.
  if (!text) co_return std::unexpected(text.error());
  // Nanoseconds to seconds; 823400000 ns gives 0.8234 here and 823 as latency_ms.
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  // May be null; the last...() readers then give the process-wide numbers.
  const CloudCallDiagnostics* bound = diagnostics.get();
  // Runs on the main thread, before the result goes back.
  Telemetry::trackEvent(EventType::cloudWhisperSucceeded,
                                          {{QStringLiteral("latency_ms"), std::llround(seconds * 1000)},
                                           {QStringLiteral("char_count"), text->size()},
                                           {QStringLiteral("mode"), dictationModeRawValue(mode)},
                                           {QStringLiteral("http_status"), CloudWhisperClient::lastHTTPStatus(bound)},
                                           {QStringLiteral("rtt_ms"), CloudWhisperClient::lastRTTMs(bound)},
                                           {QStringLiteral("bytes"), CloudWhisperClient::lastRequestBytes(bound)},
                                           {QStringLiteral("cloud_model"), CloudWhisperClient::lastModel(bound)}});
  co_return BatchTranscription{TranscribeOutcome{*text, TranscribeReason::success, std::nullopt, std::nullopt}, seconds};
}
}  // namespace

QCoro::Task<BatchTranscriptionResult> CloudBatchTranscriber::transcribe(std::vector<float> samples) {
  return runCloud(mode, language, prompt, diagnostics, std::move(samples));
}
