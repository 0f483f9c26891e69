/*
 * Filters text in one pass over its UTF-16 units, taking a valid surrogate pair as one code point
 * so that its category and direction are judged whole.
 */
#include "dictation/insertable_text.h"

namespace {

bool isBidiControl(char32_t c) {
  switch (QChar::direction(c)) {
    case QChar::DirLRE:
    case QChar::DirRLE:
    case QChar::DirLRO:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI: return true;
    default: return false;
  }
}

}  // namespace

namespace InsertableText {

QString clean(const QString& text) {
  QString out;
  out.reserve(text.size());
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    const QChar unit = text.at(i);
    if (unit.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
      const char32_t c = QChar::surrogateToUcs4(unit, text.at(i + 1));
      if (!isBidiControl(c) && QChar::category(c) != QChar::Other_Control) {
        out.append(unit);
        out.append(text.at(i + 1));
      }
      // Skips the low half, which was kept or dropped together with the high one.
      ++i;
      continue;
    }
    const char16_t c = unit.unicode();
    // Line feed and tab are control characters too, so they must be accepted before the category
    // test below.
    if (c == u'\n' || c == u'\t') {
      out.append(unit);
    } else if (c == u'\r') {
      // Before a line feed nothing is added, since the next pass appends that one: "a\r\nb" and
      // "a\rb" both give "a\nb".
      if (i + 1 >= size || text.at(i + 1) != u'\n') out.append(u'\n');
    } else if (unit.category() == QChar::Other_Control || unit.isSurrogate() || isBidiControl(c)) {
      continue;
    } else {
      out.append(unit);
    }
  }
  return out;
}

}  // namespace InsertableText
