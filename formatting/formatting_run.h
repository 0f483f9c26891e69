#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One formatted chunk of a long on-device run.
struct SmartFormattingChunkDebugItem {
  int index = 0;  // position of the chunk, from 1
  QString originalText;
  QString formattedText;
  int originalWordCount = 0;
  int formattedWordCount = 0;
  // The chunk's own text went out because formatting failed or was rejected.
  bool usedOriginalFallback = false;

  bool operator==(const SmartFormattingChunkDebugItem&) const = default;
};

// One chunked run, for the chunk inspector.
struct SmartFormattingChunkDebugReport {
  QString sourceText;
  QString mergedText;
  int sourceWordCount = 0;
  int mergedWordCount = 0;
  int maxWordsPerChunk = 199;
  QList<SmartFormattingChunkDebugItem> chunks;
  QString backendDescription;
  QDateTime timestamp;

  bool operator==(const SmartFormattingChunkDebugReport&) const = default;
};

// What the language-model formatter did with one dictation's text. Created
// empty with each job; the formatter fills it while the job's text is
// formatted. Main thread only.
struct FormattingRun {
  struct Outcome {
    QString engine;
    QString provider;
    std::optional<QString> reason;

    bool operator==(const Outcome&) const = default;
  };

  std::optional<QString> backendDescription;
  std::optional<Outcome> outcome;
  std::optional<SmartFormattingChunkDebugReport> chunkDebugReport;
  // Set once a chunk report, or the explicit absence of one, was recorded.
  bool didSetChunkDebugReport = false;
};
