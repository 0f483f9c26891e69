#include "text/local_cleanup_engine.h"

#include "platform/user_defaults.h"
#include "text/lexical_tagger.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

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

}  // namespace

TEST(LocalCleanupEngine, ShortInputsComeBackUntouched) {
  const QString eleven = QStringLiteral("  hello worl  ");  // 10 characters after trimming
  CleanupResult result = clean(eleven);
  EXPECT_EQ(result.cleanedText, eleven);
  EXPECT_TRUE(result.edits.empty());
  EXPECT_EQ(result.confidence, 1.0);
  EXPECT_FALSE(result.wasModified);
  EXPECT_EQ(result.metrics, (QVariantMap{{"short_circuit", "too_short"},
                                         {"engine_version", "1.0.0"},
                                         {"input_length", qsizetype(14)}}));

  EXPECT_EQ(clean("hello hello").metrics.value("short_circuit"), "too_short");  // 11 characters
  // Exactly 12 is processed.
  result = clean("hello  hello");
  EXPECT_FALSE(result.metrics.contains("short_circuit"));
  EXPECT_EQ(result.cleanedText, "Hello");
}

TEST(LocalCleanupEngine, TheStoredSwitchAndLevelApplyAtTheNextCall) {
  UserDefaults& defaults = UserDefaults::standard();
  const QString text = QStringLiteral("I think I think we should go now.");
  EXPECT_EQ(LocalCleanupEngine::shared().clean(text).cleanedText, text);  // light: unchanged

  defaults.setString(LocalCleanupEngine::aggressivenessKey, "MEDIUM");
  EXPECT_EQ(LocalCleanupEngine::shared().clean(text).cleanedText, "I think we should go now.");

  defaults.setBool(LocalCleanupEngine::enabledKey, false);
  const CleanupResult off = LocalCleanupEngine::shared().clean("We need need more time today.");
  EXPECT_EQ(off.cleanedText, "We need need more time today.");
  EXPECT_EQ(off.confidence, 1.0);
  EXPECT_FALSE(off.wasModified);
  EXPECT_EQ(off.metrics, (QVariantMap{{"enabled", false}, {"engine_version", "1.0.0"}}));

  defaults.remove(LocalCleanupEngine::enabledKey);
  EXPECT_TRUE(LocalCleanupEngine::dynamicOptions().enabled);
  EXPECT_EQ(LocalCleanupEngine::dynamicOptions().minimumLength, 12);
}

TEST(LocalCleanupEngine, Repetitions) {
  CleanupResult result = clean("We need need more time today.");
  EXPECT_EQ(result.cleanedText, "We need more time today.");
  ASSERT_EQ(result.edits.size(), 1u);
  EXPECT_EQ(result.edits[0].type, Edit::EditType::removeRepetition);
  EXPECT_EQ(result.edits[0].original, "need ");
  EXPECT_DOUBLE_EQ(result.confidence, 0.8);
  EXPECT_TRUE(result.wasModified);

  const CleanupResult medium = clean("I think I think we should go now.", CleanupAggressiveness::medium);
  EXPECT_EQ(medium.cleanedText, "I think we should go now.");
  ASSERT_EQ(medium.edits.size(), 1u);
  EXPECT_DOUBLE_EQ(medium.edits[0].confidence, 0.7);

  // Case-insensitive, and per sentence.
  EXPECT_EQ(clean("The the cat sat. It it slept well.").cleanedText, "The cat sat. It slept well.");
}

TEST(LocalCleanupEngine, FalseStarts) {
  const CleanupResult restart = clean("I want to — I want to go home now.");
  EXPECT_EQ(restart.cleanedText, "I want to go home now.");
  ASSERT_EQ(restart.edits.size(), 1u);
  EXPECT_EQ(restart.edits[0].type, Edit::EditType::removeFalseStart);
  EXPECT_EQ(restart.edits[0].original, "I want to — I want to go home now.");

  // Unchanged: the hyphen is the first marker and the words differ; and a
  // clause whose first three words match but which is no restart stays.
  for (const QString text : {"A well-known fact is true.", "We need to fix the bug, we need to ship today"}) {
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
    const CleanupResult result = clean(c.input);
    EXPECT_EQ(result.cleanedText, c.expected) << c.input;
    EXPECT_EQ(result.edits.size(), c.edits) << c.input;
    for (const Edit& e : result.edits) EXPECT_EQ(e.type, Edit::EditType::removeFiller);
  }
}

TEST(LocalCleanupEngine, ConfidenceIsTheHarmonicMeanOfTheEdits) {
  const CleanupResult result = clean("Um, we need need more time.");
  EXPECT_EQ(result.cleanedText, "We need more time.");
  EXPECT_EQ(typesOf(result), (std::vector{Edit::EditType::removeRepetition, Edit::EditType::removeFiller}));
  EXPECT_NEAR(result.confidence, 2.0 / (1 / 0.75 + 1 / 0.8), 1e-12);
  EXPECT_EQ(result.metrics.value("edit_count"), 2);
  EXPECT_EQ(result.metrics.value("was_modified"), true);
  EXPECT_EQ(result.metrics.value("input_length"), qsizetype(27));
  EXPECT_EQ(result.metrics.value("output_length"), qsizetype(18));
  EXPECT_TRUE(result.metrics.value("elapsed_ms").canConvert<double>());
}

TEST(LocalCleanupEngine, OnlyTheFirstLetterIsRaised) {
  const CleanupResult result = clean("hello world, this is fine.");
  EXPECT_EQ(result.cleanedText, "Hello world, this is fine.");
  EXPECT_TRUE(result.edits.empty());
  EXPECT_EQ(result.confidence, 1.0);
  EXPECT_TRUE(result.wasModified);
  EXPECT_EQ(clean("\"quoted start\" is fine").cleanedText, "\"Quoted start\" is fine");
}

TEST(LexicalTagger, ClassesOfTheFillerWords) {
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
