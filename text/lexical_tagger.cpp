/*
 * Gives a word its class by looking it up, lower-cased, in fixed English word lists, with context
 * rules for "like" alone. setString() segments the text and builds a table of the next visible
 * character; tag() finds the token at a position and classifies it, and remove() updates the table
 * so that later answers fit the shortened text. Call setString() first, then work with tag() and
 * remove() from the end of the text towards its start.
 */
#include "text/lexical_tagger.h"

#include <QSet>

#include <algorithm>

namespace {

// Entries here and in the other lists must be lower case, because lowerWord() is what gets looked
// up.
const QSet<QString>& interjections() {
  static const QSet<QString> words{"um", "uh", "erm", "hmm", "uhm", "umm", "uhh", "er", "ah", "oh", "huh",
                                   "mm", "mhm", "hm", "wow", "oops", "hey", "ugh", "yeah", "okay", "ok"};
  return words;
}
const QSet<QString>& pronouns() {
  static const QSet<QString> words{"i", "you", "he", "she", "it", "we", "they", "me", "him", "us", "them",
                                   "myself", "yourself", "itself", "ourselves", "themselves", "someone",
                                   "something", "anyone", "anything", "everyone", "everything", "nobody",
                                   "nothing", "who", "what", "i'm", "you're", "we're", "they're", "it's"};
  return words;
}
const QSet<QString>& determiners() {
  static const QSet<QString> words{"the", "a", "an", "this", "that", "these", "those", "my", "your", "his", "her",
                                   "its", "our", "their", "some", "any", "no", "every", "each", "all", "both"};
  return words;
}
const QSet<QString>& prepositions() {
  static const QSet<QString> words{"in", "on", "at", "of", "for", "with", "about", "from", "by", "into", "over",
                                   "under", "after", "before", "between", "through", "during", "without",
                                   "within", "against", "among", "around", "near", "than", "via"};
  return words;
}
const QSet<QString>& conjunctions() {
  static const QSet<QString> words{"and", "or", "but", "so", "because", "if", "while", "although", "though",
                                   "unless", "whether", "nor", "yet", "since", "when"};
  return words;
}
// LocalCleanupEngine::removeFillers() drops only words tagged interjection, particle or otherWord,
// so a word listed here stays in the text. That holds for "actually" and "kinda", though they are
// among its filler words.
const QSet<QString>& adverbs() {
  static const QSet<QString> words{"actually", "kinda", "really", "very", "just", "also", "maybe", "perhaps",
                                   "probably", "basically", "literally", "quite", "rather", "too", "not",
                                   "never", "always", "often", "sometimes", "now", "then", "here", "there"};
  return words;
}
// Words after which "like" is the verb: subjects, auxiliaries, modals, "to".
const QSet<QString>& verbContext() {
  static const QSet<QString> words{"i",      "you",    "we",      "they",   "to",     "do",    "does",
                                   "did",    "don't",  "doesn't", "didn't", "would",  "could", "should",
                                   "might",  "will",   "won't",   "can",    "can't",  "i'd",   "you'd",
                                   "we'd",   "they'd", "really",  "also",   "still",  "not",   "who",
                                   "people", "kids",   "users",   "i'll",   "you'll", "we'll", "they'll"};
  return words;
}
// Verbs and auxiliaries, for the verb-after-subject rule of "like".
const QSet<QString>& auxiliaries() {
  static const QSet<QString> words{"is",    "are",    "was",    "were",  "be",     "been",  "am",
                                   "do",    "does",   "did",    "have",  "has",    "had",   "will",
                                   "would", "can",    "could",  "should", "might", "must",  "may",
                                   "go",    "went",   "get",    "got",   "make",   "made",  "say",
                                   "said",  "think",  "know",   "want",  "need",   "see",   "look",
                                   "looks", "feel",   "feels",  "seem",  "seems",  "sound", "sounds"};
  return words;
}

bool hasLetter(QStringView word) {
  return std::any_of(word.begin(), word.end(), [](QChar c) { return c.isLetter(); });
}
bool allDigits(QStringView word) {
  return !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); });
}
// A line break is not blank, so a look to either side stops there and finds no comma on another
// line.
bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

}  // namespace

void LexicalTagger::setString(const QString& text) {
  text_ = text;
  words_ = TextSegmentation::words(text_);
  // One entry more than the text has: the last stays a null QChar and stands for the end of the
  // text. Filled from the right, "um , a" gets a comma at index 2 and the null at index 6.
  nextVisible_.assign(static_cast<size_t>(text_.size()) + 1, QChar());
  for (qsizetype p = text_.size() - 1; p >= 0; --p)
    nextVisible_[p] = isBlank(text_[p]) ? nextVisible_[p + 1] : text_[p];
}

void LexicalTagger::remove(qsizetype start, qsizetype end) {
  // Only the blanks right before the range see past it; they stop at the
  // first other character, so removals from last to first touch each
  // position once.
  const QChar next = nextVisible_[end];
  // In "like um , so", remove(5, 7) carries the comma seen from index 7 to 5 and 4. "like" ends at
  // 4, so it now has a comma after it and turns from preposition to interjection.
  nextVisible_[start] = next;
  for (qsizetype p = start - 1; p >= 0 && isBlank(text_[p]); --p) nextVisible_[p] = next;
}

std::optional<LexicalClass> LexicalTagger::tag(qsizetype position) const {
  // Finds the first token that ends after the position, which needs tokens in text order. With [0,
  // 2) and [3, 7), position 2 lands on the second token but lies before its start, so it gives
  // none.
  auto it = std::upper_bound(words_.begin(), words_.end(), position,
                             [](qsizetype p, const TextSegmentation::Range& r) { return p < r.end; });
  if (it == words_.end() || position < it->start) return std::nullopt;
  return classify(static_cast<size_t>(it - words_.begin()));
}

QString LexicalTagger::lowerWord(size_t index) const {
  const auto& r = words_[index];
  return text_.mid(r.start, r.length()).toLower();
}

QChar LexicalTagger::characterBefore(size_t index) const {
  // Reads text_, which still holds removed characters; that works because removals lie to the
  // right of the word asked about.
  for (qsizetype p = words_[index].start - 1; p >= 0; --p) {
    if (!isBlank(text_[p])) return text_[p];
  }
  return {};
}

QChar LexicalTagger::characterAfter(size_t index) const { return nextVisible_[words_[index].end]; }

LexicalClass LexicalTagger::classify(size_t index) const {
  const QString word = lowerWord(index);
  if (interjections().contains(word)) return LexicalClass::interjection;

  if (word == u"like") {
    // Set off by a comma ("it was, like, huge"; "like, I don't know"), it is a
    // filler; after a subject, auxiliary or "to" it is the verb; otherwise the
    // preposition ("things like this", "looks like rain").
    if (characterAfter(index) == u',' || characterBefore(index) == u',') return LexicalClass::interjection;
    if (index > 0) {
      const QString previous = lowerWord(index - 1);
      const bool adjacent = words_[index - 1].end < words_[index].start &&
                            text_.mid(words_[index - 1].end, words_[index].start - words_[index - 1].end).trimmed().isEmpty();
      if (adjacent && verbContext().contains(previous)) return LexicalClass::verb;
    }
    return LexicalClass::preposition;
  }

  if (adverbs().contains(word)) return LexicalClass::adverb;
  if (pronouns().contains(word)) return LexicalClass::pronoun;
  if (determiners().contains(word)) return LexicalClass::determiner;
  if (prepositions().contains(word)) return LexicalClass::preposition;
  if (conjunctions().contains(word)) return LexicalClass::conjunction;
  if (word == u"to" || word == u"up" || word == u"off" || word == u"out") return LexicalClass::particle;
  // The list is read here alone; the rule for "like" looks at verbContext() instead.
  if (auxiliaries().contains(word)) return LexicalClass::verb;
  if (allDigits(word)) return LexicalClass::number;
  // Reached by "3.5", should it be one token, while "42" is a number and "3rd", having letters, a
  // noun. Letters are tested per UTF-16 unit, so a word made only of surrogate pairs ends here
  // too.
  if (!hasLetter(word)) return LexicalClass::otherWord;
  return LexicalClass::noun;
}
