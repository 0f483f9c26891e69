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
  const QString& string() const { return text_; }

  // The class of the word token that contains `position`; none when no word
  // token does.
  std::optional<LexicalClass> tag(qsizetype position) const;

 private:
  LexicalClass classify(size_t index) const;
  QString lowerWord(size_t index) const;
  // The first character other than a space or tab before or after a token;
  // a null QChar at either end of the text.
  QChar characterBefore(size_t index) const;
  QChar characterAfter(size_t index) const;

  QString text_;
  std::vector<TextSegmentation::Range> words_;
};
