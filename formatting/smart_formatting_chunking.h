#pragma once

#include "formatting/smart_formatting_types.h"
#include "text/app_context.h"

#include <qcoro/qcorotask.h>
#include <QString>

#include <memory>
#include <vector>

// Long texts and language models: one more request when an answer looks cut
// off, and cutting a long text into pieces a model takes whole. The
// formatting manager inherits these, so they read as its own statics.
class SmartFormattingChunking {
 public:
  struct RetryResult {
    QString output;  // trimmed
    bool didRetry = false;
  };

  // A half-open range of token indices.
  struct IndexRange {
    qsizetype lower = 0;
    qsizetype upper = 0;
    bool operator==(const IndexRange&) const = default;
  };

  // A maximal run of non-white-space and where it sits in its text (UTF-16).
  struct Token {
    QString word;
    qsizetype start = 0;
    qsizetype end = 0;
  };

  // Asks `formatter` once, and once more when a text of more than 80
  // characters came back under 0.4 of its length; keeps the longer answer.
  // An error of the first request is the caller's; one of the second is not.
  static QCoro::Task<SmartFormattingResult<RetryResult>> formatWithTruncationRetry(
      std::shared_ptr<SmartFormatterBackendProtocol> formatter, QString text, AppContext context);

  // Chunks of at most `maxWordsPerChunk` words, cut between sentences where
  // possible and never inside an address, number, time, quotation or list
  // head. Together they carry every word in order; no words, no chunks.
  static std::vector<QString> chunkTextBySentenceAwareWordLimit(const QString& text, qsizetype maxWordsPerChunk);
  // Stretches between sentence ends followed by white space and blank lines,
  // trimmed; none for a blank text.
  static std::vector<QString> splitIntoSentenceLikeSegments(const QString& text);
  // Token ranges a cut must not split, merged.
  static std::vector<IndexRange> protectedWordRanges(const QString& text, const std::vector<Token>& tokens);
  // Sorted, with overlapping and touching ranges joined.
  static std::vector<IndexRange> mergedRanges(std::vector<IndexRange> ranges);
  // The runs of non-white-space of `text`.
  static std::vector<Token> tokens(const QString& text);
};
