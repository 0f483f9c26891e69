#include "meetings/store/meet_word_correction.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>

namespace {

// Every ASCII punctuation character but the underscore is escaped: in the
// regular-expression syntax a backslash before any of them means the
// character itself, and none of them then opens a construct. Letters, digits
// and other scripts are never syntax. Escaping each character (rather than
// quoting the whole text) keeps a heard text holding "\E" literal as well.
QString escapedPiece(QStringView piece) {
  QString out;
  out.reserve(piece.size() * 2);
  for (const QChar c : piece) {
    const char16_t u = c.unicode();
    const bool asciiPunctuation = (u >= u'!' && u <= u'/') || (u >= u':' && u <= u'@') ||
                                  (u >= u'[' && u <= u'`' && u != u'_') || (u >= u'{' && u <= u'~');
    if (asciiPunctuation) out.append(u'\\');
    out.append(c);
  }
  return out;
}

// The heard text's alternative: its pieces escaped, joined by runs of white
// space. Empty when it has no pieces.
QStringList escapedPieces(const QString& heard) {
  QStringList pieces;
  for (const QString& piece : heard.simplified().split(u' ', Qt::SkipEmptyParts)) {
    pieces.append(escapedPiece(piece));
  }
  return pieces;
}

icu::UnicodeString alias(const QString& text) {
  return icu::UnicodeString(false, reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

// Compiling is the costly part (ICU closes the boundary's letter and digit
// sets over case, some milliseconds each time), and a page of search results
// mostly repeats the same few corrections: each distinct source is compiled
// once and kept among the most recently used. A compiled pattern is
// immutable and makes matchers for any thread.
class CompiledPatterns {
 public:
  static constexpr qsizetype capacity = 64;

  // None when the source does not compile.
  static std::shared_ptr<const icu::RegexPattern> get(const QString& source) {
    static CompiledPatterns cache;
    return cache.lookUp(source);
  }

 private:
  struct Entry {
    std::shared_ptr<const icu::RegexPattern> compiled;
    quint64 lastUse = 0;
  };

  std::shared_ptr<const icu::RegexPattern> lookUp(const QString& source) {
    {
      const std::lock_guard lock(mutex_);
      const auto found = entries_.find(source);
      if (found != entries_.end()) {
        found->lastUse = ++uses_;
        return found->compiled;
      }
    }
    // Compiled outside the lock; two threads may compile one source at once,
    // and either result serves.
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(alias(source), UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status) || !compiled) return nullptr;
    const std::lock_guard lock(mutex_);
    if (entries_.size() >= capacity && !entries_.contains(source)) {
      const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.lastUse < b.lastUse;
      });
      entries_.erase(oldest);
    }
    entries_.insert(source, Entry{compiled, ++uses_});
    return compiled;
  }

  std::mutex mutex_;
  QHash<QString, Entry> entries_;
  quint64 uses_ = 0;
};

}  // namespace

// The compiled pattern: immutable, so one may serve several threads (each
// search makes its own matcher).
class MeetCorrector::Pattern {
 public:
  // None when no heard text has a piece or the pattern does not compile.
  static std::shared_ptr<const Pattern> build(const QStringList& heardTexts) {
    struct Alternative {
      QStringList pieces;
      qsizetype length = 0;
    };
    QList<Alternative> alternatives;
    for (const QString& heard : heardTexts) {
      QStringList pieces = escapedPieces(heard);
      if (pieces.isEmpty()) continue;
      const qsizetype length = pieces.join(u' ').size();
      alternatives.append({std::move(pieces), length});
    }
    if (alternatives.isEmpty()) return nullptr;
    // The longer alternative is tried first where two match at one place.
    std::stable_sort(alternatives.begin(), alternatives.end(),
                     [](const Alternative& a, const Alternative& b) { return a.length > b.length; });
    QStringList joined;
    for (const Alternative& alternative : alternatives) joined.append(alternative.pieces.join(QStringLiteral("\\s+")));
    const QString source = QStringLiteral("(?<![\\p{L}\\p{N}_])(?:") + joined.join(u'|') +
                           QStringLiteral(")(?![\\p{L}\\p{N}_])");

    std::shared_ptr<const icu::RegexPattern> compiled = CompiledPatterns::get(source);
    if (!compiled) return nullptr;
    auto pattern = std::make_shared<Pattern>();
    pattern->compiled_ = std::move(compiled);
    return pattern;
  }

  // Calls found(start, end) for each match, left to right, without overlap.
  template <typename Found>
  void forEachMatch(const QString& text, Found found) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = alias(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(input, status));
    if (U_FAILURE(status)) return;
    while (matcher->find(status) && U_SUCCESS(status)) {
      const int32_t start = matcher->start(status);
      const int32_t end = matcher->end(status);
      if (U_FAILURE(status)) return;
      found(static_cast<qsizetype>(start), static_cast<qsizetype>(end));
    }
  }

 private:
  std::shared_ptr<const icu::RegexPattern> compiled_;
};

QString MeetWordCorrection::key() const { return MeetCorrector::key(heard); }

QString MeetCorrector::key(const QString& text) {
  // toLower is Unicode's full default mapping and ignores the locale;
  // simplified splits at white space and joins with single spaces.
  return text.toLower().simplified();
}

MeetCorrector::MeetCorrector(const QList<MeetWordCorrection>& corrections) : corrections_(corrections) {
  QStringList keysInOrder;
  for (const MeetWordCorrection& correction : corrections_) {
    const QString k = correction.key();
    if (!byKey_.contains(k)) keysInOrder.append(k);
    byKey_.insert(k, correction);
  }
  QStringList heardTexts;
  heardTexts.reserve(keysInOrder.size());
  for (const QString& k : keysInOrder) heardTexts.append(byKey_.value(k).heard);
  pattern_ = Pattern::build(heardTexts);
}

const MeetCorrector& MeetCorrector::none() {
  static const MeetCorrector empty;
  return empty;
}

bool MeetCorrector::isEmpty() const { return pattern_ == nullptr; }

std::optional<MeetWordCorrection> MeetCorrector::correction(const QString& key) const {
  const auto found = byKey_.constFind(key);
  if (found == byKey_.constEnd()) return std::nullopt;
  return *found;
}

QString MeetCorrector::apply(const QString& text) const { return marked(text).text; }

MeetTranscript MeetCorrector::apply(const MeetTranscript& transcript) const {
  if (isEmpty()) return transcript;
  MeetTranscript corrected = transcript;
  for (MeetUtterance& utterance : corrected.utterances) utterance.text = apply(utterance.text);
  return corrected;
}

MeetCorrector::Marked MeetCorrector::marked(const QString& text) const {
  if (isEmpty()) return {text, {}};
  Marked result;
  qsizetype cursor = 0;
  pattern_->forEachMatch(text, [&](qsizetype start, qsizetype end) {
    const QString matchedKey = key(text.mid(start, end - start));
    const auto found = byKey_.constFind(matchedKey);
    // Case folding can match a text whose own key names no correction
    // ("ß" and "ss"): it stays as it was.
    if (found == byKey_.constEnd()) return;
    result.text.append(QStringView(text).mid(cursor, start - cursor));
    result.marks.append({result.text.size(), found->replacement.size(), matchedKey});
    result.text.append(found->replacement);
    cursor = end;
  });
  result.text.append(QStringView(text).mid(cursor));
  return result;
}

qsizetype MeetCorrector::occurrences(const QString& heard, const QStringList& texts) {
  const MeetCorrector single({MeetWordCorrection{heard, heard, {}}});
  if (single.isEmpty()) return 0;
  const QString heardKey = key(heard);
  qsizetype count = 0;
  for (const QString& text : texts) {
    single.pattern_->forEachMatch(text, [&](qsizetype start, qsizetype end) {
      if (key(text.mid(start, end - start)) == heardKey) ++count;
    });
  }
  return count;
}
