#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// One delivered dictation as the transcript history stores it (one table row)
// and the windows show it.
struct TranscriptEntry {
  QUuid id;
  QDateTime createdAt;                          // when the dictation ended
  QString text;                                 // as delivered
  std::optional<QString> sourceAppBundleId;     // the application that received the text
  std::optional<QString> sourceAppName;         // its display name
  std::optional<qint64> wordCount;
  std::optional<double> durationSeconds;        // seconds of recorded audio

  bool operator==(const TranscriptEntry&) const = default;
};
