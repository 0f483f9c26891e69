#pragma once

#include "core/dictation_mode.h"
#include "recognition/batch_transcription_backend.h"
#include "recognition/cloud_stall_trace.h"

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class DictationJob;
class WhisperBridge;

// Which recognizer a stopped push-to-talk or hands-free job goes to: with
// cloud recognition on, the router behind the device's voice filter with
// the device as its fallback; otherwise the device engine. Reports the
// fallbacks and asks for a fresh token when the router refuses one. Main
// thread; the backends it makes may call back from their own threads.
class BatchBackendChooser {
 public:
  explicit BatchBackendChooser(std::shared_ptr<WhisperBridge> bridge);

  // Notes the engine and model in the job's record.
  std::shared_ptr<BatchTranscriptionBackend> make(const std::shared_ptr<DictationJob>& job);

  // A stall trace's properties join an event's; the event's own win.
  static void mergeStallTrace(QVariantMap& properties, const std::optional<CloudStallTrace>& trace);
  static QString withStallTrace(QString line, const std::optional<CloudStallTrace>& trace);

 private:
  static void reportCloudFallback(const std::shared_ptr<DictationJob>& job, const CloudWhisperError& error,
                                  const TranscribeOutcome& localOutcome, DictationMode mode);
  static void reportRetryNoRefresh(const std::shared_ptr<DictationJob>& job, const CloudWhisperError& error,
                                   DictationMode mode);
  static QCoro::Task<> refreshTokenIfAlive(std::weak_ptr<void> alive, QString reason);

  std::shared_ptr<WhisperBridge> bridge_;
  // Callbacks of backends still running check it before reporting.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};
