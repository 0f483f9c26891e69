#pragma once

#include <QString>

#include <optional>

// What the language-model formatter did with one dictation's text. Created
// empty with each job; the formatter, once it exists, fills it while the
// job's text is formatted. Main thread only.
struct FormattingRun {
  struct Outcome {
    QString engine;
    QString provider;
    std::optional<QString> reason;
  };

  std::optional<QString> backendDescription;
  std::optional<Outcome> outcome;
};
