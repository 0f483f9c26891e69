#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// Sentence, word and character boundaries on ICU's break iterators.
// Positions are UTF-16 code units of the text.
namespace TextSegmentation {

struct Range {
  qsizetype start = 0;
  qsizetype end = 0;
  qsizetype length() const { return end - start; }
  bool operator==(const Range&) const = default;
};

// Consecutive sentences that together cover the whole text (each keeps the
// white space that follows it).
std::vector<Range> sentences(const QString& text);
// Word tokens only: letters, numbers and the like, never white space or
// punctuation ("don't" is one token). At most `limit` of them, from the start.
std::vector<Range> words(const QString& text, size_t limit = SIZE_MAX);
// User-perceived characters (grapheme clusters).
qsizetype characterCount(const QString& text);

// Without leading and trailing spaces and tabs (line breaks stay).
QString trimSpacesAndTabs(const QString& text);

}  // namespace TextSegmentation
