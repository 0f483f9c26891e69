/*
 * Tests the guard around smart formatting, which asks pre-filters whether to format at all and
 * post-filters whether the formatted text may be used. The standard guard is checked through its
 * frequency filter, which compares the words of both texts and refuses too many new or lost ones,
 * with a limit that tightens as the original grows. A guard built from stub pre-filters shows that
 * they run in order and stop at the first skip. Refusals and skips are also logged.
 */
#include "text/smart_formatting_guard.h"

#include "text/frequency_divergence_post_filter.h"
#include "text/word_count_pre_filter.h"

#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

using Filter = FrequencyDivergencePostFilter;

namespace {

// Gives the same verdict whatever the text and context, and counts how often it was asked.
class FixedPreFilter : public SmartFormattingPreFilter {
 public:
  FixedPreFilter(QString name, SmartFormattingPreVerdict verdict, int* calls)
      : name_(std::move(name)), verdict_(std::move(verdict)), calls_(calls) {}
  QString name() const override { return name_; }
  SmartFormattingPreVerdict evaluate(const QString&, const AppContext&) const override {
    // Allowed in a const method because the counter lies outside the object; only the pointer is
    // const here.
    ++*calls_;
    return verdict_;
  }

 private:
  QString name_;
  SmartFormattingPreVerdict verdict_;
  // Not owned: the counter must outlive the filter.
  int* calls_;
};

}  // namespace

TEST(SmartFormattingGuard, DivergenceDecidesAcceptance) {
  // The formatted text is judged by its share of new words, then by the share of original words
  // lost. "Sure! Here is your text: hello world" has 5 new words in 7, or 71%. The limit for a
  // two-word original is 0.696, and the message cuts it to 69% instead of rounding.
  const struct {
    const char* original;
    const char* formatted;
    std::optional<const char*> rejection;
  } cases[] = {
      {"hello world", "Hello, world!", std::nullopt},
      {"hello world", "hello world", std::nullopt},
      {"hello world", "Hello world, how are you today?", std::nullopt},  // 4 of 6: 0.667 <= 0.696
      {"hello world", "Sure! Here is your text: hello world", "71% frequency divergence > 69% adaptive threshold"},
      // Losing most of what was said is refused the same way as adding it.
      {"one two three four five", "one", "80% of the words dropped > 69% adaptive threshold"},
      {"hello there this is a long note about the plan for the launch next week", "Hello.",
       "93% of the words dropped > 67% adaptive threshold"},
      {"um so uh I think we should go", "So I think we should go.", std::nullopt},  // fillers: 2 of 8
      {"yes", "yes yes yes yes", "75% frequency divergence > 69% adaptive threshold"},  // repeats count as new
      {"hello world", "?!", std::nullopt},  // no tokens
      {"hello world", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const SmartFormattingPostVerdict verdict = SmartFormattingGuard::shared().validateOutput(c.original, c.formatted);
    if (c.rejection) {
      // The whole verdict is compared, reason included, so a change to the wording or the
      // percentages fails here.
      EXPECT_EQ(verdict, SmartFormattingPostVerdict::reject(*c.rejection)) << c.formatted;
    } else {
      EXPECT_EQ(verdict, SmartFormattingPostVerdict::accept()) << c.formatted;
    }
  }
}

TEST(SmartFormattingGuard, RejectionIsLogged) {
  // Has to exist before the call, so that it is there to catch the line the guard logs.
  LogCapture log;
  SmartFormattingGuard::shared().validateOutput("hello world", "Sure! Here is your text: hello world");
  EXPECT_TRUE(log.contains("SmartFormattingGuard post-filter [FrequencyDivergence]: REJECT — "
                           "reject(reason: \"71% frequency divergence > 69% adaptive threshold\")"))
      << log.allText().toStdString();
}

TEST(SmartFormattingGuard, ThresholdFollowsTheWordCount) {
  EXPECT_DOUBLE_EQ(Filter::adaptiveThreshold(0), 0.7);
  // The limit starts at 0.7 and falls by 0.002 a word, so 2 words give 0.696 and 100 give 0.5.
  // From 200 words on it stays at 0.3.
  EXPECT_NEAR(Filter::adaptiveThreshold(2), 0.696, 1e-12);
  EXPECT_NEAR(Filter::adaptiveThreshold(100), 0.5, 1e-12);
  EXPECT_NEAR(Filter::adaptiveThreshold(200), 0.3, 1e-12);
  EXPECT_NEAR(Filter::adaptiveThreshold(500), 0.3, 1e-12);
  // The original comes first. One of the two formatted words, "c", is new, which gives 0.5; an
  // empty formatted list scores 0 and is not divided by.
  EXPECT_DOUBLE_EQ(Filter::frequencyDivergenceScore({"a", "b"}, {"a", "c"}), 0.5);
  EXPECT_DOUBLE_EQ(Filter::frequencyDivergenceScore({"a"}, {}), 0.0);
}

TEST(SmartFormattingGuard, TokensAndWords) {
  // Tokens are lower-cased and split at anything that is not a letter or digit, so added capitals
  // and punctuation do not count as new words. The word count below splits at whitespace only.
  EXPECT_EQ(Filter::alphanumericTokens("Don't stop—now!"), (QStringList{"don", "t", "stop", "now"}));
  EXPECT_EQ(Filter::alphanumericTokens("Café ÜBER 42"), (QStringList{"café", "über", "42"}));
  EXPECT_EQ(WordCountPreFilter::wordCount("  two   words \n"), 2);
  EXPECT_EQ(WordCountPreFilter::wordCount(""), 0);
  EXPECT_EQ(WordCountPreFilter::wordCount("a\nb\tc"), 3);
}

TEST(SmartFormattingGuard, TheStandardGuardAlwaysProceeds) {
  for (const AppContext& context : {AppContext{}, AppContext{"com.apple.mail", "Inbox"}}) {
    EXPECT_EQ(SmartFormattingGuard::shared().shouldFormat("anything at all", context),
              SmartFormattingPreVerdict::proceed());
  }
}

TEST(SmartFormattingGuard, TheFirstSkippingPreFilterDecides) {
  // One counter per filter shows which were asked: the third stays at 0 because the second already
  // skipped.
  int calls[3] = {0, 0, 0};
  const SmartFormattingGuard guard(
      {std::make_shared<FixedPreFilter>("Open", SmartFormattingPreVerdict::proceed(), &calls[0]),
       std::make_shared<FixedPreFilter>("TooShort", SmartFormattingPreVerdict::skip("too_short"), &calls[1]),
       std::make_shared<FixedPreFilter>("Never", SmartFormattingPreVerdict::skip("unreached"), &calls[2])},
      {});
  LogCapture log;
  EXPECT_EQ(guard.shouldFormat("hi", {}), SmartFormattingPreVerdict::skip("too_short"));
  EXPECT_EQ(calls[0], 1);
  EXPECT_EQ(calls[1], 1);
  EXPECT_EQ(calls[2], 0);
  EXPECT_TRUE(log.contains("SmartFormattingGuard pre-filter [TooShort]: SKIP — skip(reason: \"too_short\")"));
  // Without post-filters every output is accepted.
  EXPECT_EQ(guard.validateOutput("a", "something else entirely"), SmartFormattingPostVerdict::accept());
}
