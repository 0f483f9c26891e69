/*
 * Tests the clean-up engine that removes false starts, repeated words and fillers from dictated
 * text and then raises the first letter of each sentence, and the lexical tagger it uses to tell a
 * filler from a real word. Most tests fix the output, edits and confidence for chosen sentences.
 * The filler pass is also compared with a slow reference built here, over listed and random
 * inputs. Calls with explicit options ignore nothing but the stored settings; calls without them
 * read those settings each time.
 */
#include "text/local_cleanup_engine.h"

#include "platform/base/user_defaults.h"
#include "text/deterministic_smart_formatting_settings.h"
#include "text/lexical_tagger.h"
#include "text/text_segmentation.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Passes explicit options, so these results depend on the level given here and not on a level
// stored by another call.
CleanupResult clean(const QString& text, CleanupAggressiveness level = CleanupAggressiveness::light) {
  CleanupOptions options;
  options.aggressiveness = level;
  return LocalCleanupEngine::shared().clean(text, options);
}

std::vector<Edit::EditType> typesOf(const CleanupResult& result) {
  std::vector<Edit::EditType> out;
  for (const Edit& e : result.edits) out.push_back(e.type);
  return out;
}

struct FillerReference {
  QString text;
  QStringList removed;
};

// The filler pass done the plain way: the tagger is given the sentence as it
// stands before every question, and each removal edits the sentence at once.
// Quadratic, and obviously what the pass means.
FillerReference referenceFillers(const QString& sentence) {
  // Starts from the whole sentence and cuts it down in place, so text and removed stay in step.
  FillerReference out{sentence, {}};
  QString& text = out.text;
  LexicalTagger tagger;
  const auto tokens = TextSegmentation::words(text);
  // The tokens are found once, and walking them from right to left keeps their offsets valid,
  // since a removal only shifts text to the right of the tokens still to come. The text behind a
  // token is the edited one: in "um,uh x" removing "uh" leaves "um, x", so "um" then takes both
  // its comma and the space.
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    const QString word = text.mid(it->start, it->length()).toLower();
    // The word list comes first and is only a filter; the tagger decides. A token with a space
    // inside is not looked up.
    if (word.contains(u' ') || !LocalCleanupEngine::fillerWords().contains(word)) continue;
    // The tagger must see the sentence after the last removal, because its answer depends on the
    // neighbours: "like" followed by a comma can be an interjection where "like it" is a verb.
    tagger.setString(text);
    const auto tag = tagger.tag(it->start);
    // A verb, preposition or adverb from the filler list stays. An empty tag differs from all of
    // these classes too, so an untagged token is also kept.
    if (tag != LexicalClass::interjection && tag != LexicalClass::particle && tag != LexicalClass::otherWord)
      continue;
    qsizetype end = it->end;
    // At most one comma and one whitespace character go with the word, and without a comma no
    // space goes. That is why "so um we" keeps two spaces. Both size checks are needed for a
    // filler at the very end, as in "um,".
    if (end < text.size() && text[end] == u',') {
      ++end;
      if (end < text.size() && text[end].isSpace()) ++end;
    }
    // The span has to be copied before it is erased, or the wrong text would be recorded.
    out.removed.append(text.mid(it->start, end - it->start));
    text.remove(it->start, end - it->start);
  }
  return out;
}

void raiseFirstLetter(QString& text) {
  // Works on whole code points, so a letter stored as a surrogate pair is not split.
  QList<uint> codes = text.toUcs4();
  for (uint& code : codes) {
    if (!QChar::isLetter(code)) continue;
    // One code point is replaced by one: if the upper-case form is longer, as "SS" is for "ß",
    // only its first character is used.
    code = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1).toUpper().toUcs4().first();
    text = QString::fromUcs4(reinterpret_cast<const char32_t*>(codes.data()), codes.size());
    return;
  }
}

// Every sentence through the reference filler pass, then its first letter
// raised; the removed spans in the order the engine reports them.
FillerReference referenceClean(const QString& input) {
  FillerReference out;
  // Each sentence is handled alone, so a filler's neighbours never come from the next sentence.
  // Removals are listed sentence by sentence, but from right to left inside each: "Uh, hmm, we
  // should start." gives "hmm, " and then "Uh, ".
  for (const auto& range : TextSegmentation::sentences(input)) {
    FillerReference sentence = referenceFillers(input.mid(range.start, range.length()));
    raiseFirstLetter(sentence.text);
    out.text += sentence.text;
    out.removed += sentence.removed;
  }
  return out;
}

void expectSameAsReference(const QString& input) {
  CleanupOptions options;
  // The reference models only fillers and the raised letter, so the other passes must be off for
  // the two to be comparable.
  options.handleFalseStarts = false;
  options.handleRepetitions = false;
  // Without this, inputs such as "um" would come back untouched as too short.
  options.minimumLength = 0;
  const CleanupResult result = LocalCleanupEngine::shared().clean(input, options);
  const FillerReference expected = referenceClean(input);
  QStringList removed;
  for (const Edit& e : result.edits) removed.append(e.original);
  EXPECT_EQ(result.cleanedText, expected.text) << "input: " << input.toStdString();
  // Comparing the removed spans as well catches a pass that reaches the right text by different
  // cuts or in a different order.
  EXPECT_EQ(removed, expected.removed) << "input: " << input.toStdString();
}

}  // namespace

TEST(LocalCleanupEngine, ShortInputsComeBackUntouched) {
  const QString eleven = QStringLiteral("  hello worl  ");  // 10 characters after trimming
  CleanupResult result = clean(eleven);
  EXPECT_EQ(result.cleanedText, eleven);
  EXPECT_TRUE(result.edits.empty());
  EXPECT_EQ(result.confidence, 1.0);
  EXPECT_FALSE(result.wasModified);
  // The limit is checked on the trimmed text, 10 characters, while input_length reports all 14,
  // including the spaces at both ends.
  EXPECT_EQ(result.metrics, (QVariantMap{{"short_circuit", "too_short"},
                                         {"engine_version", "1.0.0"},
                                         {"input_length", qsizetype(14)}}));

  EXPECT_EQ(clean("hello hello").metrics.value("short_circuit"), "too_short");  // 11 characters
  // Exactly 12 is processed.
  result = clean("hello  hello");
  // Five letters, two spaces and five letters make 12, so the limit itself is let through; the
  // repeat is removed and the first letter raised.
  EXPECT_FALSE(result.metrics.contains("short_circuit"));
  EXPECT_EQ(result.cleanedText, "Hello");
}

TEST(LocalCleanupEngine, TheStoredSwitchAndLevelApplyAtTheNextCall) {
  UserDefaults& defaults = UserDefaults::standard();
  const QString text = QStringLiteral("I think I think we should go now.");
  // No options are passed, so the engine takes them from the stored settings. At the light level a
  // repeated pair of words is left alone; only medium removes it.
  EXPECT_EQ(LocalCleanupEngine::shared().clean(text).cleanedText, text);  // light: unchanged

  DeterministicSmartFormattingSettings::setLocalCleanupAggressiveness("MEDIUM");
  EXPECT_EQ(LocalCleanupEngine::shared().clean(text).cleanedText, "I think we should go now.");

  DeterministicSmartFormattingSettings::setLocalCleanupEnabled(false);
  const CleanupResult off = LocalCleanupEngine::shared().clean("We need need more time today.");
  // The repeat would be removed even at the light level, so the unchanged text shows that the
  // switch stops every pass. The metrics then hold no lengths.
  EXPECT_EQ(off.cleanedText, "We need need more time today.");
  EXPECT_EQ(off.confidence, 1.0);
  EXPECT_FALSE(off.wasModified);
  EXPECT_EQ(off.metrics, (QVariantMap{{"enabled", false}, {"engine_version", "1.0.0"}}));

  defaults.remove("LocalCleanup.enabled");
  // With the key gone the default is on again; a missing value does not count as off.
  EXPECT_TRUE(LocalCleanupEngine::dynamicOptions().enabled);
  EXPECT_EQ(LocalCleanupEngine::dynamicOptions().minimumLength, 12);
}

TEST(LocalCleanupEngine, Repetitions) {
  CleanupResult result = clean("We need need more time today.");
  EXPECT_EQ(result.cleanedText, "We need more time today.");
  ASSERT_EQ(result.edits.size(), 1u);
  EXPECT_EQ(result.edits[0].type, Edit::EditType::removeRepetition);
  // One copy goes with the space after it, so the remaining words keep single spacing.
  EXPECT_EQ(result.edits[0].original, "need ");
  EXPECT_DOUBLE_EQ(result.confidence, 0.8);
  EXPECT_TRUE(result.wasModified);

  const CleanupResult medium = clean("I think I think we should go now.", CleanupAggressiveness::medium);
  EXPECT_EQ(medium.cleanedText, "I think we should go now.");
  ASSERT_EQ(medium.edits.size(), 1u);
  // A repeated phrase is trusted less than a repeated single word, 0.7 against 0.8. With one edit,
  // the overall confidence equals that of the edit.
  EXPECT_DOUBLE_EQ(medium.edits[0].confidence, 0.7);

  // Case-insensitive, and per sentence.
  EXPECT_EQ(clean("The the cat sat. It it slept well.").cleanedText, "The cat sat. It slept well.");
}

TEST(LocalCleanupEngine, FalseStarts) {
  const CleanupResult restart = clean("I want to — I want to go home now.");
  EXPECT_EQ(restart.cleanedText, "I want to go home now.");
  ASSERT_EQ(restart.edits.size(), 1u);
  EXPECT_EQ(restart.edits[0].type, Edit::EditType::removeFalseStart);
  // For a false start, original holds the whole sentence before the change, not just the part cut
  // out as it does for a repetition or filler.
  EXPECT_EQ(restart.edits[0].original, "I want to — I want to go home now.");

  // Unchanged: the hyphen is the first marker and the words differ; and a
  // clause whose first three words match but which is no restart stays.
  for (const QString text : {"A well-known fact is true.", "We need to fix the bug, we need to ship today"}) {
    // The text has to match exactly, including the capital it already starts with; a lower-case
    // start would be raised and hide what is tested.
    const CleanupResult result = clean(text);
    EXPECT_EQ(result.cleanedText, text);
    EXPECT_TRUE(result.edits.empty()) << text.toStdString();
  }
}

TEST(LocalCleanupEngine, Fillers) {
  const struct {
    const char* input;
    const char* expected;
    size_t edits;
  } cases[] = {
      {"so um we go home", "So  we go home", 1},             // spaces around the filler stay
      {"We went there, um, and then left.", "We went there, and then left.", 1},  // with the comma and one space
      {"Uh, hmm, we should start.", "We should start.", 2},
      {"So erm we go home.", "So  we go home.", 1},
      {"It was, like, really huge.", "It was, really huge.", 1},
      {"I like pizza a lot.", "I like pizza a lot.", 0},     // the verb stays
      {"It looks like rain today.", "It looks like rain today.", 0},  // the preposition stays
      {"I actually kinda agree.", "I actually kinda agree.", 0},
  };
  for (const auto& c : cases) {
    // All passes run here, so the expected texts also show the raised first letter, which adds
    // nothing to the edit count.
    const CleanupResult result = clean(c.input);
    EXPECT_EQ(result.cleanedText, c.expected) << c.input;
    EXPECT_EQ(result.edits.size(), c.edits) << c.input;
    for (const Edit& e : result.edits) EXPECT_EQ(e.type, Edit::EditType::removeFiller);
  }
}

// What one removal leaves behind decides the next one to its left: a comma
// that a removal brings next to "like" makes it a filler, and a space that a
// removal brings behind "um," goes with it.
TEST(LocalCleanupEngine, FillersMatchThePlainOneAtATimePass) {
  const char* const cases[] = {
      "so like uh,, fine",             // removing "uh," puts a comma behind "like"
      "um,uh x",                       // removing "uh" puts a space behind "um,"
      "like um, like um, like um um um y",
      "Um, uh, hmm, erm, like, we start.",
      "we stop um",                    // at the end
      "um",                            // alone
      "um,",                           // a comma at the very end
      "um,\n\nnext line here",         // the whitespace after the comma is a line break
      "it was, like, really, like, huge, like",
      "like,like,like,like",
      "I like, um, like it, like uh, alot",
      "we, um,, like , uh ,, go",
      "Um... Uh? Like, wow! Hmm.",     // several sentences
      "café, um, naïve like, 日本語 uh カタカナ",
      "um\u00e9 um-uh um_uh um'uh 1.um um.1 um2",
      "emoji 😀, like, 😀 um 😀",
      "\tum\t,\tuh\t",
      "things like this, like that and uh like those",
  };
  for (const char* text : cases) expectSameAsReference(QString::fromUtf8(text));

  // Random sentences of words and what can stand between them; the seed is
  // fixed, so a failure repeats.
  const char* const words[] = {"um", "uh",  "like", "Like",   "HMM", "kinda",
                               "we", "to",  "café", "日本語", "😀",  "1.5"};
  // Some of these do not separate at all: the empty string joins two words, and an accented "e"
  // runs straight on from the word before, so a filler can end up as part of a longer word.
  const char* const between[] = {"",  " ",  "  ",  ",",  ", ",  ",,",  " ,",      ", ,",      "\t",      "\n",
                                 ".", "'",  "_",   "-",  "—",   ":",   "?",       "e\u0301", "\u00ad", "\u200b"};
  // The number sequence of this generator is fixed by the C++ standard, and taking remainders
  // directly avoids the distributions, whose results may differ between libraries.
  std::mt19937 random(13);
  for (int i = 0; i < 10000; ++i) {
    QString text = QString::fromUtf8(between[random() % std::size(between)]);
    for (int length = 1 + static_cast<int>(random() % 10); length > 0; --length) {
      text += QString::fromUtf8(words[random() % std::size(words)]);
      text += QString::fromUtf8(between[random() % std::size(between)]);
    }
    expectSameAsReference(text);
    // Stops at the first mismatch, so one fault does not print thousands of failures. A failure in
    // the listed cases above also ends the loop, after one round.
    if (HasFailure()) break;
  }
}

TEST(LocalCleanupEngine, ConfidenceIsTheHarmonicMeanOfTheEdits) {
  const CleanupResult result = clean("Um, we need need more time.");
  EXPECT_EQ(result.cleanedText, "We need more time.");
  // Edits come in the order of the passes, not of the text: the repetition is listed first
  // although "Um" opens the sentence.
  EXPECT_EQ(typesOf(result), (std::vector{Edit::EditType::removeRepetition, Edit::EditType::removeFiller}));
  // The filler counts 0.75 and the repetition 0.8, so the result is 2 / (1.333 + 1.25), about
  // 0.774. The harmonic mean leans towards the less certain edit.
  EXPECT_NEAR(result.confidence, 2.0 / (1 / 0.75 + 1 / 0.8), 1e-12);
  EXPECT_EQ(result.metrics.value("edit_count"), 2);
  EXPECT_EQ(result.metrics.value("was_modified"), true);
  EXPECT_EQ(result.metrics.value("input_length"), qsizetype(27));
  // The loss of 9 characters is "need " with 5 and "Um, " with 4.
  EXPECT_EQ(result.metrics.value("output_length"), qsizetype(18));
  EXPECT_TRUE(result.metrics.value("elapsed_ms").canConvert<double>());
}

TEST(LocalCleanupEngine, OnlyTheFirstLetterIsRaised) {
  const CleanupResult result = clean("hello world, this is fine.");
  EXPECT_EQ(result.cleanedText, "Hello world, this is fine.");
  // Raising a letter is not recorded as an edit, so confidence stays at 1.0 while wasModified is
  // true. An empty edit list therefore does not mean the text is unchanged.
  EXPECT_TRUE(result.edits.empty());
  EXPECT_EQ(result.confidence, 1.0);
  EXPECT_TRUE(result.wasModified);
  EXPECT_EQ(clean("\"quoted start\" is fine").cleanedText, "\"Quoted start\" is fine");
}

TEST(LexicalTagger, ClassesOfTheFillerWords) {
  // Positions are offsets into the string, at the first character of the word. "like" appears as
  // interjection, verb and preposition, and only the first of these lets the filler pass remove
  // it; the adverb class is what keeps "kinda" and "actually".
  const struct {
    const char* text;
    qsizetype position;
    std::optional<LexicalClass> expected;
  } cases[] = {
      {"so um we go", 3, LexicalClass::interjection},
      {"well uh no", 5, LexicalClass::interjection},
      {"it was, like, fine", 8, LexicalClass::interjection},
      {"like, whatever", 0, LexicalClass::interjection},
      {"we like it", 3, LexicalClass::verb},
      {"I don't like it", 8, LexicalClass::verb},
      {"things like this", 7, LexicalClass::preposition},
      {"I kinda agree", 2, LexicalClass::adverb},
      {"it actually works", 3, LexicalClass::adverb},
      {"the cat", 0, LexicalClass::determiner},
      {"42 cats", 0, LexicalClass::number},
      {"so um we go", 2, std::nullopt},  // a space
  };
  LexicalTagger tagger;
  for (const auto& c : cases) {
    tagger.setString(c.text);
    EXPECT_EQ(tagger.tag(c.position), c.expected) << c.text << " @" << c.position;
  }
}
