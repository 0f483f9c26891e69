/*
 * Checks how spoken text and file paths become lower-case tokens and how a lexicon rebuilt from a
 * list of paths finds names in them. A lookup takes a token list and a start index and yields the
 * number of tokens used and the name as originally spelt. The exact lookup follows known token
 * sequences, while the fuzzy one also joins tokens, compares stems and allows edits, within a
 * token limit, a tolerance and a deadline.
 */
#include "context/context_lexicon.h"

#include <gtest/gtest.h>

namespace {

// Expected tokens are written with spaces between them, so a separator such as "." needs a space
// on both sides. An empty string gives an empty list.
QStringList tokens(const char* spaced) { return QString::fromUtf8(spaced).split(u' ', Qt::SkipEmptyParts); }

// Far enough ahead that results depend on the matching and not on the speed of the machine.
ContextLexicon::Deadline farDeadline() { return std::chrono::steady_clock::now() + std::chrono::seconds(10); }

ContextLexicon lexiconOf(const QStringList& paths, ContextLexicon::RebuildOptions options = ContextLexicon::none) {
  ContextLexicon lexicon;
  lexicon.rebuild(paths, options);
  return lexicon;
}

}  // namespace

TEST(ContextTokenize, TurnsSpokenTextIntoTokens) {
  // Words are replaced singly, which explains the two-word cases: "forward slash" gives two
  // slashes, while "back" stays a word and gives "back /". A typed backslash, a comma or a
  // question mark only separates tokens and leaves none of its own.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Open the file user_service dot TS", "open the file user _ service . ts"},
      {"a.b", "a . b"},
      {"forward slash", "/ /"},
      {"back slash", "back /"},
      {"User_Service", "user _ service"},
      {"src\\Main, ok?", "src main ok"},
      {"minus dash underscore slash backslash forwardslash", "- - _ / / /"},
      {"Café2 naïve", "café2 naïve"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContextTokenize::sentenceTokens(QString::fromUtf8(c.text)), tokens(c.expected)) << c.text;
  }
  EXPECT_TRUE(ContextTokenize::isFiller(QStringLiteral("um")));
  EXPECT_FALSE(ContextTokenize::isFiller(QStringLiteral("The")));
}

TEST(ContextLexicon, SplitsNamesAndPaths) {
  using L = ContextLexicon;
  EXPECT_EQ(L::tokenizePathWithSeparators(QStringLiteral("src/UserService.ts")), tokens("src / userservice . ts"));
  // A backslash divides the path but is not kept as a token, unlike the forward slash above.
  EXPECT_EQ(L::tokenizePathWithSeparators(QStringLiteral("src\\Main.go")), tokens("src main . go"));
  // A split needs a lower-case letter followed by a capital: "parseJSONData" breaks once, after
  // "parse". A run of capitals, or a digit before a capital, makes no break, so "HTMLParser" and
  // "file2Name" stay whole.
  EXPECT_EQ(L::splitCamelCase(QStringLiteral("parseJSONData")), tokens("parse jsondata"));
  EXPECT_EQ(L::splitCamelCase(QStringLiteral("userService2")), tokens("user service2"));
  EXPECT_EQ(L::splitCamelCase(QStringLiteral("file2Name")), tokens("file2name"));
  EXPECT_EQ(L::splitCamelCase(QStringLiteral("HTMLParser")), tokens("htmlparser"));
  EXPECT_TRUE(L::splitCamelCase(QString()).isEmpty());
  EXPECT_EQ(L::splitNameTokens(QStringLiteral("user-profileCard_v2")), tokens("user profile card v2"));
  EXPECT_EQ(L::tokenizeBasenameCamelDot(QStringLiteral("user_service.test.ts")), tokens("user service . test . ts"));
  // Capitals inside a word start no new token here; underscores and dots do the dividing, and the
  // dots are kept.
  EXPECT_EQ(L::tokenizeBasenameCamelDot(QStringLiteral("UserService.ts")), tokens("userservice . ts"));
  EXPECT_EQ(L::basename(QStringLiteral("a\\b/c.txt")), QStringLiteral("c.txt"));
  // A path made up of separators has no last part and is returned unchanged.
  EXPECT_EQ(L::basename(QStringLiteral("//")), QStringLiteral("//"));

  // The order of the views counts: the whole path, the base name, its first part split at
  // capitals, that part joined, and that part with the last extension, so ".test" can be left out
  // when speaking.
  const std::vector<QStringList> expected{tokens("src / components / usercard . test . tsx"),
                                          tokens("usercard . test . tsx"), tokens("user card"), tokens("usercard"),
                                          tokens("usercard . tsx")};
  EXPECT_EQ(L::generateTokenViews(QStringLiteral("src/components/UserCard.test.tsx")), expected);
}

TEST(ContextLexicon, StemsAndEditDistance) {
  // "parsed" and "parser" meet at "pars", which is what stems are for. "users" loses three letters
  // and becomes "us", while "user" stays, so these two do not share a stem.
  const struct {
    const char* word;
    const char* stem;
  } stems[] = {{"loading", "load"}, {"services", "service"}, {"parsed", "pars"}, {"parser", "pars"},
               {"users", "us"},     {"user", "user"},        {"uses", "uses"},  {"Walkers", "walk"}};
  for (const auto& c : stems) EXPECT_EQ(ContextLexicon::stem(QString::fromUtf8(c.word)), QString::fromUtf8(c.stem));

  // Past the limit the result is limit plus one, not the true distance: cat and dog differ in
  // three letters, but a limit of 1 gives 2. The next line, with a limit of 5, gets the real 3.
  EXPECT_EQ(ContextLexicon::levenshteinDistance(QStringLiteral("cat"), QStringLiteral("dog"), 1), 2);
  EXPECT_EQ(ContextLexicon::levenshteinDistance(QStringLiteral("cat"), QStringLiteral("dog"), 5), 3);
  EXPECT_EQ(ContextLexicon::levenshteinDistance(QStringLiteral("kitten"), QStringLiteral("sitting"), 5), 3);
  EXPECT_EQ(ContextLexicon::levenshteinDistance(QStringLiteral("a"), QStringLiteral("abcd"), 1), 2);
  EXPECT_EQ(ContextLexicon::levenshteinDistance(QString(), QStringLiteral("ab"), 3), 2);
  // Characters, not code units: a decomposed é is one character.
  EXPECT_EQ(ContextLexicon::levenshteinDistance(QStringLiteral("cafe\u0301"), QStringLiteral("cafe"), 1), 1);
}

TEST(ContextLexicon, EmptyLexiconsFindNothing) {
  // One lexicon was not rebuilt at all and the other was rebuilt from an empty list; a lookup
  // before the first rebuild must simply find nothing.
  ContextLexicon never;
  ContextLexicon empty = lexiconOf({});
  for (const ContextLexicon* lexicon : {&never, &empty}) {
    EXPECT_FALSE(lexicon->match(tokens("user service"), 0));
    EXPECT_FALSE(lexicon->fuzzyMatch(tokens("user service"), 0, 8, 16, 1, farDeadline()));
  }
}

TEST(ContextLexicon, ExactMatchesTakeTheLongestPath) {
  const ContextLexicon lexicon = lexiconOf({QStringLiteral("src/UserService.ts"), QStringLiteral("lib/UserService.go")});
  // "userservice . ts" is a known sequence and uses three tokens. "user service" is known without
  // an extension, so "user service . ts" stops after two. A start at or beyond the end of the
  // tokens gives no match.
  const struct {
    const char* query;
    qsizetype start;
    int length;  // 0: no match
  } cases[] = {
      {"user service", 0, 2},
      {"open user service now", 1, 2},
      {"userservice . ts", 0, 3},
      {"userservice", 0, 1},
      {"user service . ts", 0, 2},
      {"user service", 2, 0},
      {"user service", 5, 0},
  };
  for (const auto& c : cases) {
    const auto found = lexicon.match(tokens(c.query), c.start);
    if (c.length == 0) {
      EXPECT_FALSE(found) << c.query;
      continue;
    }
    ASSERT_TRUE(found) << c.query;
    EXPECT_EQ(found->length, c.length) << c.query;
    // The path rebuilt first names the shared base-name paths.
    EXPECT_EQ(found->name, QStringLiteral("UserService.ts")) << c.query;
  }
}

TEST(ContextLexicon, FuzzyMatchMergesBendsAndStems) {
  const ContextLexicon lexicon = lexiconOf({QStringLiteral("src/UserService.ts"), QStringLiteral("user-service.md")});
  // Joining "user" and "service" reaches "userservice", which does continue with ". ts", so all
  // four tokens are used where the exact lookup stops at two.
  const auto merged = lexicon.fuzzyMatch(tokens("user service . ts"), 0, 8, 16, 1, farDeadline());
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->length, 4);
  EXPECT_EQ(merged->name, QStringLiteral("UserService.ts"));
  EXPECT_EQ(merged->features, (ContextLexicon::FuzzyMatchFeatures{0, 1, 1}));

  // "usr" lacks one letter of "user" and so just fits the tolerance of 1.
  const auto typo = lexicon.fuzzyMatch(tokens("usr service"), 0, 8, 16, 1, farDeadline());
  ASSERT_TRUE(typo);
  EXPECT_EQ(typo->length, 2);
  EXPECT_EQ(typo->features.edits, 1);

  // "-" stays inside a merge; "." ends one.
  const ContextLexicon dashed = lexiconOf({QStringLiteral("a/user-service")});
  const auto withDash = dashed.fuzzyMatch(tokens("user - service"), 0, 8, 16, 1, farDeadline());
  ASSERT_TRUE(withDash);
  // The dash counts towards the length, since the caller has to skip it together with the words.
  EXPECT_EQ(withDash->length, 3);
  const ContextLexicon dotted = lexiconOf({QStringLiteral("a/userservice")});
  EXPECT_FALSE(dotted.fuzzyMatch(tokens("user . service"), 0, 8, 16, 1, farDeadline()));

  // "components" loses its final s when stemmed and so meets "component".
  const ContextLexicon folders = lexiconOf({QStringLiteral("src/components")});
  const auto stemmed = folders.fuzzyMatch(tokens("component"), 0, 8, 16, 1, farDeadline());
  ASSERT_TRUE(stemmed);
  EXPECT_EQ(stemmed->features, (ContextLexicon::FuzzyMatchFeatures{0, 0, 1}));
}

TEST(ContextLexicon, FuzzyMatchRespectsItsLimits) {
  const ContextLexicon lexicon = lexiconOf({QStringLiteral("src/UserService.ts")});
  // No tolerance: exact children only, no merge into "userservice . ts".
  EXPECT_FALSE(lexicon.fuzzyMatch(tokens("usr service"), 0, 8, 16, 0, farDeadline()));
  // With no tolerance the outcome equals the exact lookup: two tokens, without the extension.
  const auto exactOnly = lexicon.fuzzyMatch(tokens("user service . ts"), 0, 8, 16, 0, farDeadline());
  ASSERT_TRUE(exactOnly);
  EXPECT_EQ(exactOnly->length, 2);
  // The token limit stops before the extension.
  const auto short_ = lexicon.fuzzyMatch(tokens("userservice . ts"), 0, 2, 16, 1, farDeadline());
  ASSERT_TRUE(short_);
  // Two tokens would end at "userservice .", which is no complete name, so the last complete one,
  // of a single token, is returned.
  EXPECT_EQ(short_->length, 1);
  // A passed deadline stops the search at once.
  EXPECT_FALSE(lexicon.fuzzyMatch(tokens("user service"), 0, 8, 16, 1,
                                  std::chrono::steady_clock::now() - std::chrono::milliseconds(1)));
}

TEST(ContextLexicon, FolderOptionsAddPathSpellings) {
  // The two options add the spellings with a dot and with no separator. The last check of this
  // test shows that "src components" finds nothing without them.
  const ContextLexicon folders = lexiconOf({QStringLiteral("src/components")},
                                           ContextLexicon::includeDotSeparatorAlternative |
                                               ContextLexicon::includeNoSeparatorPath);
  for (const char* query : {"src / components", "src . components", "src components", "components"}) {
    const auto found = folders.match(tokens(query), 0);
    ASSERT_TRUE(found) << query;
    EXPECT_EQ(found->name, QStringLiteral("components")) << query;
  }
  EXPECT_FALSE(lexiconOf({QStringLiteral("src/components")}).match(tokens("src components"), 0));
}

TEST(ContextLexicon, LargeNodesFindTheSameTolerantMatches) {
  // Past the indexing threshold the tolerant step looks only at near
  // children; it must still find bends, stems and merges.
  QStringList paths;
  for (int i = 0; i < 500; ++i) paths.append(QStringLiteral("pkg/module%1.py").arg(i));
  paths.append(QStringLiteral("src/UserService.ts"));
  paths.append(QStringLiteral("src/loader.ts"));
  const ContextLexicon lexicon = lexiconOf(paths);
  const auto merged = lexicon.fuzzyMatch(tokens("user service . ts"), 0, 8, 16, 1, farDeadline());
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->name, QStringLiteral("UserService.ts"));
  EXPECT_EQ(merged->length, 4);
  // "loading" and "loader" share the stem "load", although more than one edit lies between them.
  const auto stemmed = lexicon.fuzzyMatch(tokens("loading"), 0, 8, 16, 1, farDeadline());
  ASSERT_TRUE(stemmed);
  EXPECT_EQ(stemmed->name, QStringLiteral("loader.ts"));
  // Two names are one edit away: module42 by adding the e, and module2 by changing the 4 into an
  // e. The test holds the lookup to module42, although module2 comes earlier in the list.
  const auto bent = lexicon.fuzzyMatch(tokens("modul42"), 0, 8, 16, 1, farDeadline());
  ASSERT_TRUE(bent);
  EXPECT_EQ(bent->name, QStringLiteral("module42.py"));
}
