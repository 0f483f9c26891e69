/*
 * Pins the exact output of the rule-based formatter, both stage by stage and through format(),
 * which turns spoken commands into marks, symbols, addresses and lists. The stages tested alone
 * are applyRules, which replaces and counts, postProcess, which repairs spacing and doubled marks,
 * and capitalizeSentences. format() reads the stored switch and the selected language at the time
 * of the call, so tests that change either must put it back before they expect formatting again.
 */
#include "text/deterministic_smart_formatting.h"

#include "core/core_settings.h"
#include "platform/base/user_defaults.h"
#include "text/deterministic_smart_formatting_settings.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

using DSF = DeterministicSmartFormatting;
using Counts = QMap<QString, qint64>;

// The sizes are fixed on purpose: adding or dropping a rule or trigger word means changing the
// number here. A pattern that does not compile is skipped when the rules run, so the list of
// failures is what makes it visible.
TEST(DeterministicSmartFormatting, EveryPatternCompiles) {
  EXPECT_EQ(DSF::compiledRules().size(), 55u);
  EXPECT_EQ(DSF::triggerWords().size(), 93);
  EXPECT_EQ(DSF::listTriggerWords().size(), 18);
  EXPECT_EQ(DSF::patternsThatFailedToCompile(), QStringList());
}

TEST(DeterministicSmartFormatting, ABrokenPatternIsSkippedAndTheRestApply) {
  std::vector<DSF::CompiledRule> rules;
  rules.push_back(DSF::CompiledRule::compile(uR"re(\bcomma\b)re", u","));
  rules.push_back(DSF::CompiledRule::compile(uR"re(\b(?:full\s+stop)re", u"."));  // unbalanced: does not compile
  rules.push_back(DSF::CompiledRule::compile(uR"re(\bfull\s+stop\b)re", u"."));
  // The checks below rely on a rule that fails to compile still taking its place in the vector,
  // with an empty regex.
  ASSERT_TRUE(rules[0].regex);
  EXPECT_FALSE(rules[1].regex);
  QMap<DSF::Category, qint64> counts;
  // Each mark keeps the spaces that stood around its word, since applyRules only replaces; closing
  // the gap is the work of postProcess. Two replacements, the comma and the full stop, give the
  // count of 2.
  EXPECT_EQ(DSF::applyRules("hello comma world full stop", rules, counts), "hello , world .");
  EXPECT_EQ(counts.value(DSF::Category::punctuation), 2);
}

// Every example of rule-based formatting and spoken lists, through the
// whole driver.
TEST(DeterministicSmartFormatting, FormatsSpokenCommands) {
  const struct {
    const char* input;
    const char* expected;
    // Keyed by category name and compared as a whole map, so a category that did not fire must be
    // absent, not zero. Capitalisation is not counted: the first row changes its text with an
    // empty map.
    Counts counts;
  } cases[] = {
      {"hello there. how are you", "Hello there. How are you", {}},
      {"hello comma world full stop", "Hello, world.", {{"punctuation", 2}}},
      {"plus or minus sign", "±", {{"symbols", 1}}},
      {"a semi colon b", "A; b", {{"punctuation", 1}}},  // not "semi :"
      {"comma at the start", "At the start", {{"punctuation", 1}}},  // a mark that starts a line goes
      {"hello new paragraph world", "Hello\n\nWorld", {{"symbols", 1}}},
      {"25 dollars", "$25", {{"symbols", 1}}},
      {"dollars 25", "$25", {{"symbols", 1}}},
      {"1,500.50 euros", "€1,500.50", {{"symbols", 1}}},
      {"5 pounds", "5 pounds", {}},                  // a pound amount needs sterling, british, uk or gbp
      {"twenty dollars", "Twenty dollars", {}},      // amounts must be in digits; only capitalised
      {"pound sign", "#", {{"symbols", 1}}},
      {"open quote hello close quote", "\"Hello\"", {{"brackets_quotes", 2}}},
      {"the design of returning users", "The design of returning users", {}},
      {"meet me at the office", "Meet me at the office", {}},
      {"john at example dot com", "john@example.com", {{"email", 1}}},
      {"Write to Jane.Doe at Mail dot Example dot org today", "Write to jane.doe@mail.example.org today", {{"email", 1}}},
      {"yes comma no comma maybe comma ok question mark", "Yes, no, maybe, ok?", {{"punctuation", 4}}},
      {"the dot is red", "The.is red", {}},
      {"he said 'yes.'", "He said 'yes'", {}},
      {"open bracket a close bracket", "(A)", {{"brackets_quotes", 2}}},
      {"price 20 degree sign c", "Price 20°c", {{"symbols", 1}}},
      {"start numbered list number one apples number two pears", "1. Apples\n2. Pears", {{"numbered", 2}}},
      {"start a bullet list apples next bullet pears", "• Apples\n• Pears", {{"bullets", 2}}},
      {"shopping list first point apples next point pears end list thanks",
       "Shopping list\n1. Apples\n2. Pears thanks",
       {{"numbered", 2}}},
      {"start a list apples weekend list", "• Apples week", {{"bullets", 1}}},
      {"start bullet list apples next bullet", "• Apples", {{"bullets", 2}}},
      {"next item item 4 then end list", "Next item item 4 then end list", {}},
      {"start numbered list apples item 7 pears next item plums", "1. Apples\n7. Pears\n8. Plums", {{"numbered", 3}}},
      // Digits beyond 64 bits are no item number: the words stay.
      {"start numbered list apples number 99999999999999999999 pears",
       "1. Apples number 99999999999999999999 pears",
       {{"numbered", 1}}},
      {"groceries start a bullet list milk", "Groceries\n• Milk", {{"bullets", 1}}},
      {"start a bullet list 😀 apples", "• 😀 apples", {{"bullets", 1}}},
      // A lone comma before "dollars" is no amount.
      {"I have no money, dollars are scarce", "I have no money, dollars are scarce", {}},
  };
  // In the list rows a spoken number sets the counter: after "item 7", "next item" gives 8.
  // Markers are counted when they are placed, not when they survive: "apples next bullet" counts
  // 2, though the empty second bullet is dropped from the text. "next item" and "end list" do
  // nothing unless a list has begun.
  for (const auto& c : cases) {
    const DSF::Result result = DSF::format(QString::fromUtf8(c.input));
    EXPECT_EQ(result.text, QString::fromUtf8(c.expected)) << c.input;
    EXPECT_EQ(result.categoryCounts, c.counts) << c.input;
  }
}

TEST(DeterministicSmartFormatting, OffOrNotEnglishPassesTheTextThrough) {
  const QString input = QStringLiteral("hello comma world full stop");

  DeterministicSmartFormattingSettings::setEnabled(false);
  DSF::Result off = DSF::format(input);
  EXPECT_EQ(off.text, input);
  EXPECT_TRUE(off.categoryCounts.isEmpty());
  // The switch has to be on again before the language checks, or the text would pass through
  // because of the switch and the loop would prove nothing about languages.
  DeterministicSmartFormattingSettings::setEnabled(true);

  // "en-GB" is refused along with "fr", so the language is compared as a whole code and not by its
  // prefix.
  for (const QString language : {"en-GB", "fr"}) {
    CoreSettings::shared().setSelectedLanguage(language);
    const DSF::Result result = DSF::format(input);
    EXPECT_EQ(result.text, input) << language.toStdString();
    EXPECT_TRUE(result.categoryCounts.isEmpty());
  }
  // Upper case is accepted, so the comparison ignores case. This also shows that the language
  // alone held the formatter back in the loop above.
  CoreSettings::shared().setSelectedLanguage("EN");
  EXPECT_EQ(DSF::format(input).text, "Hello, world.");
}

// The category is worked out from the replacement text alone, not from the spoken pattern, so a
// new replacement string also decides which counter it raises.
TEST(DeterministicSmartFormatting, CategoryOfAReplacement) {
  EXPECT_EQ(DSF::category(u","), DSF::Category::punctuation);
  EXPECT_EQ(DSF::category(u"!"), DSF::Category::punctuation);
  EXPECT_EQ(DSF::category(u"\""), DSF::Category::bracketsQuotes);
  EXPECT_EQ(DSF::category(u"<"), DSF::Category::bracketsQuotes);
  EXPECT_EQ(DSF::category(u"\n\n"), DSF::Category::symbols);
  // The replacement is a template: an escaped dollar sign followed by the first capture, as used
  // to put the currency before its amount.
  EXPECT_EQ(DSF::category(u"\\$$1"), DSF::Category::symbols);
  EXPECT_EQ(DSF::category(u"@"), DSF::Category::symbols);
}

TEST(DeterministicSmartFormatting, PostProcessing) {
  // Where marks collide, the outcome depends on the pair: "?" outlasts a following full stop, a
  // comma gives way to it, and two dots become one while three stay as an ellipsis. Spaces and
  // tabs at the ends go, but a final line break is kept. A line holding only a bullet is removed
  // together with its line break.
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"hello , world", "hello, world"},
      {"( hello )", "(hello)"},
      {"well - known", "well-known"},
      {"and / or", "and/or"},
      {"50 %", "50%"},
      {"20 ° C", "20°C"},
      {"really? .", "really?"},
      {"wait,.", "wait."},
      {"hello..", "hello."},
      {"hmm...", "hmm..."},
      {"hello. .", "hello."},
      {"don't", "don't"},
      {"“hi” she said", "\"hi\" she said"},
      {" \thello\t ", "hello"},
      {"hello \n", "hello\n"},
      {"http : / / example", "http://example"},
      {"a dot b dot c", "a.b.c"},
      {"list:\n\n\n• one", "list:\n• one"},
      {"x\n•", "x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DSF::postProcess(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

TEST(DeterministicSmartFormatting, SentenceCapitalization) {
  // A sentence starts at the beginning, after a closing mark followed by a space, and on a new
  // line; quotes, brackets and bullets before the letter are stepped over. In "e.g. this" the "g"
  // stays small because no space precedes it, but "this" is raised. A digit uses up the start, so
  // "3 apples" is unchanged.
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"e.g. this works", "E.g. This works"},
      {"3 apples", "3 apples"},
      {"apples\n• pears", "Apples\n• Pears"},
      {"one. (two) three! “four”", "One. (Two) three! “Four”"},
      {"straße? ßig", "Straße? Sig"},  // the first character of a longer upper-case form
  };
  for (const auto& c : cases)
    EXPECT_EQ(DSF::capitalizeSentences(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}
