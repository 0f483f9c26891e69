#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One chunk of a chunked formatting run.
struct SmartFormattingChunkDebugItem {
  int index = 0;
  QString originalText;
  QString formattedText;
  int originalWordCount = 0;
  int formattedWordCount = 0;
  bool usedOriginalFallback = false;  // the chunk's own text replaced the model's answer

  bool operator==(const SmartFormattingChunkDebugItem&) const = default;
};

// What a chunked formatting run did, for the inspector.
struct SmartFormattingChunkDebugReport {
  SmartFormattingChunkDebugReport(QString sourceText, QString mergedText, int sourceWordCount, int mergedWordCount,
                                  int maxWordsPerChunk, QList<SmartFormattingChunkDebugItem> chunks,
                                  QString backendDescription, QDateTime timestamp)
      : sourceText(std::move(sourceText)),
        mergedText(std::move(mergedText)),
        sourceWordCount(sourceWordCount),
        mergedWordCount(mergedWordCount),
        maxWordsPerChunk(maxWordsPerChunk),
        chunks(std::move(chunks)),
        backendDescription(std::move(backendDescription)),
        timestamp(std::move(timestamp)) {}

  QString sourceText;
  QString mergedText;
  int sourceWordCount;
  int mergedWordCount;
  int maxWordsPerChunk;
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
  };

  // The backend used, or why formatting was skipped.
  std::optional<QString> backendDescription;
  std::optional<Outcome> outcome;
  std::optional<SmartFormattingChunkDebugReport> chunkDebugReport;
  // Set once a report was stored for this run; never cleared.
  bool didSetChunkDebugReport = false;
};
