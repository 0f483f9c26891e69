#pragma once

#include "text/icu_regex.h"

#include <QByteArrayList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Rewrites an English dictation by fixed rules: spoken punctuation, symbols,
// brackets and quotation marks, currency amounts, spoken lists and e-mail
// addresses become written ones; then spaces and punctuation are tidied and
// sentences capitalised. No model, no network; safe from any thread.
class DeterministicSmartFormatting {
 public:
  enum class Category { punctuation, bracketsQuotes, symbols, bullets, numbered, email };

  struct Result {
    QString text;
    // Raw category value → replacements made in this call; only categories
    // with at least one replacement appear.
    QMap<QString, qint64> categoryCounts;
  };

  // One replacement rule; `regex` is none when its pattern failed to compile,
  // and the rule is then skipped.
  struct CompiledRule {
    std::optional<IcuRegex> regex;
    QString replacement;
    // Words of which every match holds at least one; in ASCII text a rule
    // whose words are all absent cannot match and is not run. Empty: always run.
    QStringList keywords;
    // The same words in Latin-1, for the search over ASCII text.
    QByteArrayList keywordBytes;

    static CompiledRule compile(QStringView pattern, QStringView replacement, QStringList keywords = {});
  };

  struct ListPassResult {
    QString text;
    qint64 bullets = 0;
    qint64 numbered = 0;
  };

  DeterministicSmartFormatting() = delete;

  // Unchanged text and no counts unless the switch is on and the selected
  // language is English. Reads the settings on every call; never fails.
  static Result format(const QString& text);

  static Category category(QStringView replacement);
  static QString categoryRawValue(Category category);

  // The replacement table, in the order applied; compiled on first use.
  static const std::vector<CompiledRule>& compiledRules();
  static const QStringList& triggerWords();
  static const QStringList& listTriggerWords();
  // Applies every rule once, in order, to the whole text, adding each rule's
  // match count to its category in `counts`.
  static QString applyRules(const QString& text, const std::vector<CompiledRule>& rules,
                            QMap<Category, qint64>& counts);

  // Spoken list commands become bullet and numbered lines.
  static ListPassResult applySpokenLists(const QString& text);
  // Spaces around marks, doubled or clashing punctuation, joined symbols,
  // domain names, list layout and quotation marks.
  static QString postProcess(const QString& text);
  // Raises the first letter of the text, of each line and of each sentence.
  static QString capitalizeSentences(const QString& text);

  // Compiles every expression now; the patterns that failed (expected empty).
  static QStringList patternsThatFailedToCompile();
};
