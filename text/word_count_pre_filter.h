#pragma once

#include <QString>

// The word count shared by the formatting guard, the formatting manager and
// the chunking of long texts.
class WordCountPreFilter {
 public:
  WordCountPreFilter() = delete;

  // Pieces between white space (line breaks included) that are not empty.
  static qsizetype wordCount(const QString& text);
};
