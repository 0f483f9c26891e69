#include "text/text_segmentation.h"

#include <gtest/gtest.h>

namespace {

struct CountCase {
  const char16_t* text;
  qsizetype characters;
};

}  // namespace

// ASCII is counted without the break iterator (CR LF stays one character);
// anything else goes through it, and both agree on where they meet.
TEST(TextSegmentation, CharacterCountsClustersInAsciiAndBeyond) {
  const CountCase cases[] = {
      {u"", 0},
      {u"a", 1},
      {u"full stop.", 10},
      {u"\r\n", 1},
      {u"a\r\nb", 3},
      {u"\n\r", 2},
      {u"\r\r\n\n", 3},
      {u"tab\tand\x01" u"control", 15},
      {u"e\u0301", 1},
      {u"caf\u00e9\r\n", 5},
      {u"\U0001F468\u200D\U0001F469\u200D\U0001F467 ok", 4},
  };
  for (const CountCase& c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(TextSegmentation::characterCount(text), c.characters) << text.toStdString();
  }
}
