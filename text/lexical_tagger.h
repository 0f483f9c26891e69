#pragma once

#include "text/text_segmentation.h"

#include <QString>

#include <optional>
#include <vector>

// The lexical classes of words, as the clean-up engine asks about them.
enum class LexicalClass {
  noun,
  verb,
  adjective,
  adverb,
  pronoun,
  determiner,
  particle,
  preposition,
  number,
  conjunction,
  interjection,
  otherWord,
};

// A small rule-based English tagger: a closed-class lexicon plus a few
// context rules for the words that can be fillers. Set the text, then ask
// for the class of the word at a position. It knows function words and
// fillers, not open-class vocabulary: any other word of letters is a noun.
class LexicalTagger {
 public:
  void setString(const QString& text);
  // The word tokens of the text given to setString.
  const std::vector<TextSegmentation::Range>& words() const { return words_; }

  // The class of the word token that contains `position`; none when no word
  // token does.
  std::optional<LexicalClass> tag(qsizetype position) const;

  // Takes [start, end) out of the text, and later answers are those for the
  // shorter text, without segmenting it again. Positions stay those of the
  // text given to setString. Only for a caller that works from the end of the
  // text to its start: every later question and removal lies before `start`.
  // The range may span text already removed.
  void remove(qsizetype start, qsizetype end);

 private:
  LexicalClass classify(size_t index) const;
  QString lowerWord(size_t index) const;
  // The first character other than a space or tab before or after a token;
  // a null QChar at either end of the text.
  QChar characterBefore(size_t index) const;
  QChar characterAfter(size_t index) const;

  QString text_;
  std::vector<TextSegmentation::Range> words_;
  // For each position, the first character other than a space or tab from
  // there on, in the text as it stands after the removals.
  std::vector<QChar> nextVisible_;
};
