#include "core/character_count.h"

#include <gtest/gtest.h>

TEST(CharacterCount, CountsWhatAUserSeesAsOneCharacter) {
  const struct {
    QString text;
    qsizetype count;
  } cases[] = {
      {QString(), 0},
      {QStringLiteral("abc"), 3},
      {QStringLiteral("e\u0301t\u00e9"), 3},                   // a decomposed and a precomposed é
      {QStringLiteral("\U0001F600\U0001F600"), 2},             // two emoji, four UTF-16 units
      {QStringLiteral("\U0001F469\u200D\U0001F4BB"), 1},       // a ZWJ sequence
      {QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"), 2},  // two flags
      {QStringLiteral("a\r\nb"), 3},                           // CR LF is one
  };
  for (const auto& c : cases) EXPECT_EQ(characterCount(c.text), c.count) << c.text.toStdString();
}
