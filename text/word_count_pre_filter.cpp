/*
 * Counts words in one pass by spotting each step from white space to text.
 */
#include "text/word_count_pre_filter.h"

qsizetype WordCountPreFilter::wordCount(const QString& text) {
  qsizetype count = 0;
  bool inWord = false;
  for (const QChar c : text) {
    if (c.isSpace()) {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++count;
    }
  }
  return count;
}
