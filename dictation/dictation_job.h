#pragma once

#include "audio/audio_interruption_manager.h"
#include "audio/dictation_audio_clip.h"
#include "formatting/formatting_run.h"
#include "core/session_record.h"
#include "platform/focused_window.h"
#include "recognition/cloud_call_diagnostics.h"
#include "recognition/decode_diagnostics.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>

// One dictation attempt, from the start of its capture until it is pasted
// or settled. Shared by reference (std::shared_ptr) between the controller,
// the capture sink, the dictation queue and the recognition work. Fields
// change on the main thread, except the voice total (audio thread, under
// its lock), the clip and the cloud diagnostics (which guard themselves).
class DictationJob {
 public:
  DictationJob() = default;
  DictationJob(const DictationJob&) = delete;
  DictationJob& operator=(const DictationJob&) = delete;

  const QUuid localId = QUuid::createUuid();
  std::shared_ptr<SessionRecord> record;
  std::optional<QString> sourceAppBundleId;
  std::optional<QString> sourceAppName;
  std::optional<QString> sourceWindowTitle;
  std::optional<QString> liveStartBundleId;
  std::optional<RunningApplication> liveStartApplication;  // its window, to bring back
  std::optional<QDateTime> recordingStartTime;
  std::optional<QDateTime> sessionStartTime;
  bool sourceAppQuitWhileRecording = false;
  std::shared_ptr<DictationAudioClip> audio;
  double idleGapS = -1.0;
  int streakIndex = 0;
  qint64 audioSetupMs = -1;
  qint64 transcribeMs = 0;
  bool didWarmup = false;
  const std::shared_ptr<CloudCallDiagnostics> cloud = std::make_shared<CloudCallDiagnostics>();
  std::optional<DecodeDiagnostics> decode;
  const std::shared_ptr<FormattingRun> formatting = std::make_shared<FormattingRun>();
  std::optional<AudioInterruptionManager::HoldToken> musicHold;

  // The record's id (equal to `localId`) as upper-case hyphenated text.
  QString sessionId() const;
  // A UUID as session ids write it: upper-case, hyphenated, no braces.
  static QString uuidText(const QUuid& id);
  // The job's id in the queue and the paste sequencer.
  QString queueId() const { return localId.toString(QUuid::WithoutBraces); }

  double voiceDuration() const;
  void addVoice(double seconds);
  void resetVoice();

 private:
  mutable std::mutex voiceLock_;
  double voiceDuration_ = 0;
};
