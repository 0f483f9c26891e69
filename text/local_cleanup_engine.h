#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

enum class CleanupAggressiveness { light, medium };
QString cleanupAggressivenessRawValue(CleanupAggressiveness value);
// Exactly "light" or "medium".
std::optional<CleanupAggressiveness> cleanupAggressivenessFromRawValue(const QString& raw);

struct CleanupOptions {
  bool enabled = true;
  // Medium adds the two-word repetition rule.
  CleanupAggressiveness aggressiveness = CleanupAggressiveness::light;
  bool handleFillers = true;
  bool handleRepetitions = true;
  bool handleFalseStarts = true;
  // Always false in the options the application builds; no pass reads it.
  bool normalizePunctuation = false;
  // Inputs shorter than this, in characters after trimming, come back as
  // they are.
  int minimumLength = 12;
};

struct Edit {
  enum class EditType { removeRepetition, removeFiller, removeFalseStart, normalizePunctuation };

  EditType type = EditType::removeRepetition;
  QString original;
  QString replacement;  // empty for removals
  // Positions in the sentence; no pass fills them.
  std::optional<std::pair<qsizetype, qsizetype>> range;
  double confidence = 1.0;

  static QString typeRawValue(EditType type);
};

struct CleanupResult {
  QString cleanedText;
  std::vector<Edit> edits;
  double confidence = 1.0;
  // Values are QString, double, int or bool.
  QVariantMap metrics;
  bool wasModified = false;
};

// The on-device tidy-up of one finished dictation, sentence by sentence:
// false starts, immediate word (and, at medium, two-word) repetitions and
// spoken fillers go, and each sentence starts with a capital. Deterministic,
// no state between calls; any thread may call it.
class LocalCleanupEngine {
 public:
  static inline const QString version = QStringLiteral("1.0.0");

  static LocalCleanupEngine& shared();

  // With the options read from user defaults now (`dynamicOptions()`).
  CleanupResult clean(const QString& text) const;
  CleanupResult clean(const QString& text, const CleanupOptions& options) const;

  // The user-defaults options with a minimum length of 12.
  static CleanupOptions dynamicOptions();

  // The fillers, in table order. The two-word entries never match: the
  // filler pass looks at one word token at a time.
  static const QStringList& fillerWords();

 private:
  struct SentenceResult {
    QString text;
    std::vector<Edit> edits;
  };
  static CleanupOptions defaultOptions();
  static SentenceResult cleanSentence(const QString& sentence, const CleanupOptions& options);
  static std::optional<Edit> removeFalseStarts(QString& text);
  static std::vector<Edit> collapseImmediateRepetitions(QString& text, CleanupAggressiveness aggressiveness);
  static std::vector<Edit> removeFillers(QString& text);
  static void capitalizeFirstLetter(QString& text);
};
