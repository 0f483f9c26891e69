/*
 * Runs regular expressions over QStrings through ICU. The constructor compiles the pattern once;
 * each search then makes its own ICU matcher over an alias of the caller's text, so the expression
 * itself holds no search state. When ICU cannot make that matcher, the answer is no match or the
 * unchanged text. Matcher keeps one ICU matcher for many tries, so both the expression and the
 * text must outlive it.
 */
#include "text/icu_regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace {

// A read-only view of the QString's UTF-16 buffer; the QString must outlive it.
icu::UnicodeString alias(const QString& text) {
  return icu::UnicodeString(false, reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString toQString(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Needs a matcher whose last find() or lookingAt() succeeded. Pattern (a)|(b) on "b" gives the
// groups (0, 1), (-1, -1), (0, 1).
IcuRegex::Match currentMatch(const icu::RegexMatcher& matcher) {
  UErrorCode status = U_ZERO_ERROR;
  IcuRegex::Match match;
  match.start = matcher.start(status);
  match.end = matcher.end(status);
  const int32_t count = matcher.groupCount();
  match.groups.reserve(static_cast<size_t>(count) + 1);
  for (int32_t i = 0; i <= count; ++i) {
    // A fresh status for each group: ICU calls do nothing once handed a failed one, so one bad
    // group would spoil those after it.
    UErrorCode groupStatus = U_ZERO_ERROR;
    const int32_t start = matcher.start(i, groupStatus);
    const int32_t end = matcher.end(i, groupStatus);
    if (U_FAILURE(groupStatus) || start < 0) {
      match.groups.emplace_back(-1, -1);
    } else {
      match.groups.emplace_back(start, end);
    }
  }
  return match;
}

}  // namespace

std::optional<QString> IcuRegex::Match::group(const QString& text, int group) const {
  if (group < 0 || static_cast<size_t>(group) >= groups.size()) return std::nullopt;
  const auto [start, end] = groups[static_cast<size_t>(group)];
  // A group that matched the empty string has a start of 0 or more and gives an empty string, not
  // nullopt.
  if (start < 0) return std::nullopt;
  return text.mid(start, end - start);
}

IcuRegex::IcuRegex(QStringView pattern, bool caseInsensitive) : source_(pattern.toString()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  const icu::UnicodeString source(reinterpret_cast<const char16_t*>(source_.utf16()),
                                  static_cast<int32_t>(source_.size()));
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  // On failure pattern_ stays null, which is what isValid() and the searches test; source_ still
  // holds the text for pattern().
  if (U_SUCCESS(status)) pattern_ = std::move(compiled);
}

// Defaulted here and not in the header, where the ICU types are only declared: unique_ptr needs
// the complete type to delete it.
IcuRegex::IcuRegex(IcuRegex&&) noexcept = default;
IcuRegex& IcuRegex::operator=(IcuRegex&&) noexcept = default;
IcuRegex::~IcuRegex() = default;

bool IcuRegex::matchesAnywhere(const QString& text) const {
  if (!pattern_) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = alias(text);
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
  return U_SUCCESS(status) && m->find(status) && U_SUCCESS(status);
}

qsizetype IcuRegex::countMatches(const QString& text) const {
  if (!pattern_) return 0;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = alias(text);
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
  if (U_FAILURE(status)) return 0;
  qsizetype count = 0;
  while (m->find(status) && U_SUCCESS(status)) ++count;
  return count;
}

std::vector<IcuRegex::Match> IcuRegex::matches(const QString& text) const {
  std::vector<Match> out;
  if (!pattern_) return out;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = alias(text);
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
  if (U_FAILURE(status)) return out;
  while (m->find(status) && U_SUCCESS(status)) out.push_back(currentMatch(*m));
  return out;
}

QString IcuRegex::replaceAll(const QString& text, QStringView replacementTemplate, bool* replaced) const {
  if (replaced) *replaced = false;
  if (!pattern_) return text;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = alias(text);
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
  // This find() only learns whether there is a match; ICU's replaceAll() resets the matcher first,
  // so the match found here is replaced too.
  if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return text;
  const icu::UnicodeString replacement(reinterpret_cast<const char16_t*>(replacementTemplate.utf16()),
                                       static_cast<int32_t>(replacementTemplate.size()));
  icu::UnicodeString result = m->replaceAll(replacement, status);
  if (U_FAILURE(status)) return text;
  if (replaced) *replaced = true;
  return toQString(result);
}

QString IcuRegex::replaceAllCounting(const QString& text, QStringView replacementTemplate, qsizetype& count) const {
  count = 0;
  if (!pattern_) return text;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = alias(text);
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
  if (U_FAILURE(status)) return text;
  const icu::UnicodeString replacement(reinterpret_cast<const char16_t*>(replacementTemplate.utf16()),
                                       static_cast<int32_t>(replacementTemplate.size()));
  // What ICU's replaceAll does, counting on the way.
  icu::UnicodeString result;
  qsizetype found = 0;
  while (m->find(status) && U_SUCCESS(status)) {
    // Appends the text since the previous match and then the filled-in template, so it must run
    // once after each find(). With o replaced by 0, "foo boo" gives "f00 b00" and a count of 4.
    m->appendReplacement(result, replacement, status);
    if (U_FAILURE(status)) return text;
    ++found;
  }
  if (found == 0) return text;
  m->appendTail(result);
  // Handed over only here, so a template error midway leaves count at 0 beside the unchanged text.
  count = found;
  return toQString(result);
}

IcuRegex::Matcher IcuRegex::matcher(const QString& text) const { return Matcher(pattern_.get(), text); }

// The ICU string sits on the heap because the ICU matcher refers to it: moving a Matcher leaves
// its address alone. input_ is declared before matcher_, so it is built first and destroyed last.
IcuRegex::Matcher::Matcher(const icu::RegexPattern* pattern, const QString& text)
    : input_(std::make_unique<icu::UnicodeString>(alias(text))), length_(text.size()) {
  if (!pattern) return;
  UErrorCode status = U_ZERO_ERROR;
  matcher_.reset(pattern->matcher(*input_, status));
  if (U_FAILURE(status)) matcher_.reset();
}

IcuRegex::Matcher::Matcher(Matcher&&) noexcept = default;
IcuRegex::Matcher::~Matcher() = default;

std::optional<IcuRegex::Match> IcuRegex::Matcher::matchAt(qsizetype position) {
  if (!matcher_ || position < 0 || position > length_) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Opaque bounds (ICU's default): the region's start is the text's start.
  matcher_->region(position, length_, status);
  if (U_FAILURE(status)) return std::nullopt;
  // lookingAt() needs the match to begin at the region's start but not to reach its end. region()
  // resets the matcher, so tries may come in any order. With b+ on "abba", position 1 gives [1, 3)
  // and position 0 gives none.
  if (!matcher_->lookingAt(status) || U_FAILURE(status)) return std::nullopt;
  return currentMatch(*matcher_);
}
