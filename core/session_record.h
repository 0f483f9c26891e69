#pragma once

#include "core/dictation_mode.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <optional>

// The facts about one dictation attempt, filled by the steps of the
// dictation and uploaded once at its end. Shared by reference (hold it by
// std::shared_ptr), never copied; created, filled and serialised on the main
// thread.
class SessionRecord {
 public:
  // The recognition engine and model a dictation starts with, read from the
  // settings when it starts (`currentSessionEngine()`, recognition/).
  struct Engine {
    QString name = QStringLiteral("local");
    QString sttModel;
  };

  // Every field but those given starts at its initial value.
  SessionRecord(QUuid id, DictationMode mode, QString hotkey, QDateTime startedAt, Engine engine);
  SessionRecord(QUuid id, DictationMode mode, QString hotkey, QDateTime startedAt)
      : SessionRecord(id, mode, std::move(hotkey), std::move(startedAt), Engine()) {}

  SessionRecord(const SessionRecord&) = delete;
  SessionRecord& operator=(const SessionRecord&) = delete;

  QUuid id;
  QDateTime startedAt;
  DictationMode mode;
  QString hotkey;
  std::optional<QString> sourceAppBundleId;
  std::optional<QString> sourceAppName;
  std::optional<QString> sourceWindowTitle;
  std::optional<QString> webApp;
  std::optional<bool> inMeeting;
  std::optional<QString> meetingApp;
  qint64 sttMs = 0;
  qint64 pauseCount = 0;
  qint64 firstSegmentLatencyMs = 0;
  qint64 chunkCount = 0;
  QMap<QString, qint64> chunkReasonCounts;
  QMap<QString, qint64> spokenPunctuationCounts;
  QString engine;
  QString sttModel;
  std::optional<QString> sttErrorReason;
  std::optional<qint64> cloudSTTRTTMs;
  std::optional<qint64> cloudSTTBytes;
  std::optional<double> vadPeakDbfs;
  std::optional<double> vadRmsDbfs;
  std::optional<double> vadMaxSpeechProb;
  bool formattingOn = false;
  QString formattingEngine = QStringLiteral("skipped");
  std::optional<QString> formattingReason = QStringLiteral("not_run");
  std::optional<QDateTime> endedAt;
  double audioDurationSec = 0;
  qint64 wordCount = 0;
  qint64 smartFormattingMs = 0;
  qint64 localCleanupMs = 0;
  qint64 injectionMs = 0;
  qint64 e2ePostStopMs = 0;
  std::optional<QString> transcribedText;
  std::optional<QString> preCleanupText;
  std::optional<QByteArray> audioInputData;
  std::optional<QString> errorMessage;

  void recordChunkInference(qint64 ms) { sttMs += ms; }
  void recordPause() { ++pauseCount; }
  // Only the first call of a session counts; `at` defaults to the clock's now.
  void recordFirstSegmentIfNeeded(std::optional<QDateTime> at = std::nullopt);
  void recordChunkOutcome(const QString& reasonCode);
  void recordSpokenPunctuation(const QMap<QString, qint64>& counts);

  // The "session" object of the upload, computed now.
  // Settings of the moment of the upload that the session JSON reports.
  struct UploadSettings {
    QString dictationLanguage;
    bool cloudEngine = false;
  };
  QVariantMap toSessionJSON(const UploadSettings& settings) const;

 private:
  bool firstSegmentCaptured_ = false;
};
