/*
 * Steps a grapheme boundary finder through the text until it returns -1, counting one per
 * boundary, so "e" followed by a combining accent gives 1.
 */
#include "core/character_count.h"

#include <QTextBoundaryFinder>

qsizetype characterCount(const QString& text) {
  if (text.isEmpty()) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}
