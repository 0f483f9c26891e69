#pragma once

#include <QChar>

// A character that ends a line: line feed, vertical tab, form feed, carriage
// return, next line, and the line and paragraph separators.
inline bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}
