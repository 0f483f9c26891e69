/*
 * Judges a rewritten text by how its word counts differ from the input's, in both directions. Both
 * texts are cut into lower-case tokens; one score function measures the words brought in and then,
 * with its arguments swapped, the words lost. Both results are held against a single threshold
 * that tightens as the input grows, and the first one over it decides the reason given. The
 * functions keep no state.
 */
#include "text/frequency_divergence_post_filter.h"

#include "text/word_count_pre_filter.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

// Marks count too, so a letter followed by a separate combining accent stays in one token.
// Apostrophes and hyphens do not: "don't" gives "don" and "t", in both texts alike.
bool isAlphanumeric(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
      return true;
    default:
      return false;
  }
}

}  // namespace

QStringList FrequencyDivergencePostFilter::alphanumericTokens(const QString& text) {
  const QString lower = text.toLower();
  QStringList tokens;
  QString current;
  for (qsizetype i = 0; i < lower.size(); ++i) {
    const QChar c = lower[i];
    char32_t code = c.unicode();
    qsizetype width = 1;
    // A surrogate pair is classed as the one character it encodes; a lone surrogate is in none of
    // the accepted categories and so splits.
    if (c.isHighSurrogate() && i + 1 < lower.size() && lower[i + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(c, lower[i + 1]);
      width = 2;
    }
    if (isAlphanumeric(code)) {
      current.append(lower.mid(i, width));
    } else if (!current.isEmpty()) {
      tokens.append(current);
      current.clear();
    }
    i += width - 1;
  }
  if (!current.isEmpty()) tokens.append(current);
  return tokens;
}

double FrequencyDivergencePostFilter::frequencyDivergenceScore(const QStringList& originalTokens,
                                                               const QStringList& formattedTokens) {
  if (formattedTokens.isEmpty()) return 0;
  QHash<QString, qsizetype> original;
  QHash<QString, qsizetype> formatted;
  for (const QString& t : originalTokens) ++original[t];
  for (const QString& t : formattedTokens) ++formatted[t];
  qsizetype added = 0;
  // Floored at 0 so that words the original uses more often cannot offset new ones. Original a b
  // against formatted a a c: a adds 1 and c adds 1, which gives 2/3.
  for (auto it = formatted.cbegin(); it != formatted.cend(); ++it)
    added += std::max<qsizetype>(0, it.value() - original.value(it.key()));
  return static_cast<double>(added) / static_cast<double>(formattedTokens.size());
}

double FrequencyDivergencePostFilter::adaptiveThreshold(qsizetype originalWordCount) {
  const double m = static_cast<double>(std::min<qsizetype>(originalWordCount, 200));
  // In this order, so the truncated percentages come out the same everywhere.
  const double loose = 0.7;
  const double strict = 0.3;
  // 100 words give 0.7 - 0.5 * 0.4 = 0.5; the cap at 200 keeps the result from sinking under 0.3.
  return loose + (m / -200.0) * (loose - strict);
}

SmartFormattingPostVerdict FrequencyDivergencePostFilter::evaluate(const QString& original,
                                                                   const QString& formatted) const {
  const QStringList formattedTokens = alphanumericTokens(formatted);
  // An empty output is the caller's concern.
  if (formattedTokens.isEmpty()) return SmartFormattingPostVerdict::accept();
  const QStringList originalTokens = alphanumericTokens(original);
  const double score = frequencyDivergenceScore(originalTokens, formattedTokens);
  const double threshold = adaptiveThreshold(WordCountPreFilter::wordCount(original));
  // A score equal to the threshold passes. An input without tokens makes every output token new,
  // so the score is 1 and over even the loosest threshold.
  if (score > threshold) {
    return SmartFormattingPostVerdict::reject(QStringLiteral("%1% frequency divergence > %2% adaptive threshold")
                                                  .arg(static_cast<qint64>(std::trunc(score * 100)))
                                                  .arg(static_cast<qint64>(std::trunc(threshold * 100))));
  }
  // The same measure the other way round: a rewrite that drops most of what
  // was said ("Hello." for a paragraph) loses the dictation.
  const double dropped = frequencyDivergenceScore(formattedTokens, originalTokens);
  if (dropped > threshold) {
    return SmartFormattingPostVerdict::reject(QStringLiteral("%1% of the words dropped > %2% adaptive threshold")
                                                  .arg(static_cast<qint64>(std::trunc(dropped * 100)))
                                                  .arg(static_cast<qint64>(std::trunc(threshold * 100))));
  }
  return SmartFormattingPostVerdict::accept();
}
