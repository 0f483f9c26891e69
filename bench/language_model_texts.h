#pragma once

// Texts as language models write them, for the meeting page's benchmarks:
// an emoji on every line, bold names, and tables whose cells break their
// lines with `&#10;` character references. `version` makes each text one
// the views have never seen (nothing cached from an earlier iteration).

#include <QString>

namespace LanguageModelTexts {

// A summary of `size` characters: headings, action items with an emoji at
// both ends, and a table of owners every few items.
inline QString summary(qsizetype size, int version) {
  QString text = QStringLiteral("## \U0001F4CB Summary (%1)\n").arg(version);
  text.reserve(size + 256);
  for (int part = 1; text.size() < size; ++part) {
    text += QStringLiteral("### \U0001F3AF Part %1\n").arg(part);
    for (int item = 0; item < 6; ++item) {
      text += QStringLiteral("- \u2705 **Ada** will send the figures \U0001F680\n");
      text += QStringLiteral("- \U0001F4C5 **Ben** books the review for *Thursday* \U0001F44D\n");
    }
    text += QStringLiteral("| \U0001F464 Owner | \U0001F4DD Task | \u23F0 Due |\n| --- | --- | --- |\n");
    for (int row = 0; row < 3; ++row) {
      text += QStringLiteral("| **Ada** \u2705 | Send the figures&#10;to the board&#10;and support \U0001F4CA | "
                             "Friday&#10;noon \U0001F552 |\n");
    }
  }
  return text;
}

// A chat answer of about `size` characters in the same manner: a heading,
// emoji items, a short table with `&#10;` in its cells, a closing line.
inline QString answer(qsizetype size, int index, int version) {
  QString text = QStringLiteral("### \U0001F4A1 Answer %1 (%2)\n").arg(index).arg(version);
  text.reserve(size + 256);
  while (text.size() < size) {
    text += QStringLiteral("- \u2705 **Ada** will send the figures \U0001F680\n"
                           "- \U0001F914 The group asked whether *support* needs a macro \U0001F4AC\n"
                           "| \U0001F464 Who | \U0001F4DD What |\n| --- | --- |\n"
                           "| **Ben** \U0001F44D | Book the review&#10;for Thursday \U0001F4C5 |\n");
  }
  return text + QStringLiteral("Anything else? \U0001F60A");
}

// A question typed as one word: `letters` letters without a space.
inline QString longWord(qsizetype letters, int version) {
  QString text = QStringLiteral("v%1 ").arg(version);
  while (text.size() < letters) text += QStringLiteral("abcdefghij");
  return text.left(letters);
}

// A question of `size` characters of words and emoji.
inline QString emojiQuestion(qsizetype size, int version) {
  QString text = QStringLiteral("v%1 ").arg(version);
  while (text.size() < size) text += QStringLiteral("What did \U0001F469\u200D\U0001F4BB Ada say \U0001F680\u2705? ");
  return text.left(size);
}

// Text made of character references: line ends, frame markers and emoji
// written as `&#...;`, in paragraphs and table cells.
inline QString characterReferences(qsizetype size, int version) {
  QString text = QStringLiteral("v%1\n").arg(version);
  while (text.size() < size) {
    text += QStringLiteral("| Owner&#10;and backup | Due&#13;&#10;date | &#x1F680; &#9989; |\n"
                           "Line&#10;break&#8233;and&#xFDD0;marker &amp; &#128640;&#10;\n");
  }
  return text;
}

}  // namespace LanguageModelTexts
