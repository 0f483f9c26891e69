/*
 * Splits text into sentences and words and counts characters with ICU iterators. Each function
 * clones a shared prototype, lays a non-copying ICU view over the QString and walks the boundaries
 * from the start. When no iterator is available, each has its own fallback.
 */
#include "text/text_segmentation.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace TextSegmentation {

namespace {

enum class Kind { sentence, word, character };

// Creating an iterator loads its rules; cloning a prototype is much cheaper.
std::unique_ptr<icu::BreakIterator> makeIterator(Kind kind) {
  static const auto prototypes = [] {
    struct Prototypes {
      std::unique_ptr<icu::BreakIterator> sentence, word, character;
    } p;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::getEnglish();
    p.sentence.reset(icu::BreakIterator::createSentenceInstance(locale, status));
    // ICU calls return at once if the status already holds an error. Without the reset, one failed
    // iterator would take the following ones down with it.
    status = U_ZERO_ERROR;
    p.word.reset(icu::BreakIterator::createWordInstance(locale, status));
    status = U_ZERO_ERROR;
    p.character.reset(icu::BreakIterator::createCharacterInstance(locale, status));
    return p;
  }();
  const icu::BreakIterator* prototype = kind == Kind::sentence ? prototypes.sentence.get()
                                        : kind == Kind::word   ? prototypes.word.get()
                                                               : prototypes.character.get();
  // An iterator holds its text and position, so every caller gets a clone of its own and the
  // prototypes stay untouched.
  return std::unique_ptr<icu::BreakIterator>(prototype ? prototype->clone() : nullptr);
}

// The result borrows the buffer of the QString, which must outlive it and stay unmodified while an
// iterator uses it.
icu::UnicodeString alias(const QString& text) {
  return icu::UnicodeString(false, reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

}  // namespace

std::vector<Range> sentences(const QString& text) {
  std::vector<Range> out;
  if (text.isEmpty()) return out;
  auto it = makeIterator(Kind::sentence);
  if (!it) {
    out.push_back({0, text.size()});
    return out;
  }
  const icu::UnicodeString input = alias(text);
  it->setText(input);
  int32_t start = it->first();
  // Each boundary ends one range and starts the next, so no gaps arise: "Hi. Bye." gives {0, 4}
  // and {4, 8}.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
    out.push_back({start, end});
  return out;
}

std::vector<Range> words(const QString& text, size_t limit) {
  std::vector<Range> out;
  if (text.isEmpty() || limit == 0) return out;
  auto it = makeIterator(Kind::word);
  if (!it) return out;
  const icu::UnicodeString input = alias(text);
  it->setText(input);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    // The rule status describes the piece that ends at the current boundary; values below this
    // limit mark spaces and punctuation. "Hi, you" gives {0, 2} and {4, 7}.
    if (it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT) {
      out.push_back({start, end});
      if (out.size() == limit) break;
    }
  }
  return out;
}

qsizetype characterCount(const QString& text) {
  if (text.isEmpty()) return 0;
  // In ASCII every character is a cluster of its own but CR LF, which is
  // one: no iterator needed for most dictations.
  qsizetype crlf = 0;
  bool ascii = true;
  for (qsizetype i = 0; i < text.size() && ascii; ++i) {
    const char16_t u = text.at(i).unicode();
    ascii = u < 0x80;
    if (u == u'\n' && i > 0 && text.at(i - 1) == u'\r') ++crlf;
  }
  // "a\r\nb" has four code units and one CR LF pair, hence three characters.
  if (ascii) return text.size() - crlf;
  auto it = makeIterator(Kind::character);
  if (!it) return text.size();
  const icu::UnicodeString input = alias(text);
  it->setText(input);
  qsizetype count = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

QString trimSpacesAndTabs(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (start < end && blank(text[start])) ++start;
  while (end > start && blank(text[end - 1])) --end;
  return start == 0 && end == text.size() ? text : text.mid(start, end - start);
}

}  // namespace TextSegmentation
