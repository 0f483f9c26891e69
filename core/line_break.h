#pragma once

#include <QChar>

// A character that ends a line: line feed, vertical tab, form feed, carriage
// return, next line, the line and paragraph separators, and the two
// noncharacters Qt's text documents mark frames with (QTextCursor::insertText
// turns them into paragraph breaks, so a text read line by line must too).
inline bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1;
}
