#pragma once

#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
class RegexMatcher;
class UnicodeString;
U_NAMESPACE_END

// One regular expression on ICU's engine, compiled once when constructed and
// shared read-only afterwards (safe from any thread). Positions are UTF-16
// code units, as in QString. A pattern that fails to compile leaves the
// expression invalid: it never matches and replaces nothing.
//
// Replacement templates follow ICU: "$1" inserts capture group 1, a
// backslash makes the next character literal ("\$" writes a dollar sign).
class IcuRegex {
 public:
  struct Match {
    qsizetype start = 0;
    qsizetype end = 0;
    // Index 0 is the whole match; a group that took no part is (-1, -1).
    std::vector<std::pair<qsizetype, qsizetype>> groups;

    // The text of `group` in `text`, none when it took no part.
    std::optional<QString> group(const QString& text, int group) const;
  };

  // The expression bound to one text, for repeated anchored tries.
  class Matcher {
   public:
    Matcher(Matcher&&) noexcept;
    ~Matcher();
    // The match that begins exactly at `position` when the expression is
    // searched over [position, end of text): nothing before `position` is
    // visible, so lookbehind sees no text there and `\b` holds at a word
    // character.
    std::optional<Match> matchAt(qsizetype position);

   private:
    friend class IcuRegex;
    Matcher(const icu::RegexPattern* pattern, const QString& text);
    std::unique_ptr<icu::UnicodeString> input_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
    qsizetype length_ = 0;
  };

  explicit IcuRegex(QStringView pattern, bool caseInsensitive = true);
  IcuRegex(IcuRegex&&) noexcept;
  IcuRegex& operator=(IcuRegex&&) noexcept;
  ~IcuRegex();

  bool isValid() const { return pattern_ != nullptr; }
  const QString& pattern() const { return source_; }

  bool matchesAnywhere(const QString& text) const;
  // Non-overlapping matches over the whole text, left to right.
  qsizetype countMatches(const QString& text) const;
  std::vector<Match> matches(const QString& text) const;
  // Every match replaced by the template; the text itself when nothing
  // matches or the expression is invalid.
  // `replaced`, when given, tells whether anything matched.
  QString replaceAll(const QString& text, QStringView replacementTemplate, bool* replaced = nullptr) const;
  // replaceAll() that also counts the matches, in the one search.
  QString replaceAllCounting(const QString& text, QStringView replacementTemplate, qsizetype& count) const;
  // An invalid expression gives a matcher that never matches.
  Matcher matcher(const QString& text) const;

 private:
  QString source_;
  std::unique_ptr<icu::RegexPattern> pattern_;
};
