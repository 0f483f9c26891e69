#pragma once

#include "text/smart_formatting_guard.h"

#include <QString>
#include <QStringList>

// Rejects an output that brings in too many words the input did not have,
// loosely for short dictations and strictly for long ones.
class FrequencyDivergencePostFilter : public SmartFormattingPostFilter {
 public:
  QString name() const override { return QStringLiteral("FrequencyDivergence"); }
  SmartFormattingPostVerdict evaluate(const QString& original, const QString& formatted) const override;

  // Lower-cased, split at every character that is not a letter, mark or
  // number; empty pieces dropped.
  static QStringList alphanumericTokens(const QString& text);
  // The share of the formatted tokens that the original cannot account for
  // (new words, or words repeated more often); 0 for no formatted tokens.
  static double frequencyDivergenceScore(const QStringList& originalTokens, const QStringList& formattedTokens);
  // 0.7 for no words, falling linearly to 0.3 at 200 words and beyond.
  static double adaptiveThreshold(qsizetype originalWordCount);
};
