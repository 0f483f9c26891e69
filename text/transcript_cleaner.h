#pragma once

#include "text/icu_regex.h"

#include <QString>

#include <optional>

// Tidies each piece of continuous dictation before it is shown in the panel.
class TranscriptCleaner {
 public:
  TranscriptCleaner() = delete;

  // A run of two or more dots, each optionally followed by white space;
  // none when it failed to compile.
  static const std::optional<IcuRegex>& repeatedDotsPattern();

  // Trimmed; runs of dots become "..." and runs of spaces one space. An
  // all-blank chunk gives the empty text.
  static QString normalizeDotsAndSpacesForOverlay(const QString& text);
};
