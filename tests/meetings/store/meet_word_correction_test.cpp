/*
 * Exercises the replacement of misheard words in transcripts. A corrector takes a list of
 * corrections, finds their heard texts in a single pass over the input and puts in the
 * replacements, looking each match up by a key that is lower-cased with its white space collapsed.
 * The plain form returns the corrected text. The marked form also returns where each replacement
 * landed, with the key that leads back to its correction. The last two tests use correctors from
 * several threads, first one shared object and then many built at the same time.
 */
#include "meetings/store/meet_word_correction.h"

#include "tests/support/qt_printers.h"

#include "meetings/store/meet_transcript.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The time is the same for every correction made here, so where two of them compete, only their
// place in the list can tell them apart.
MeetWordCorrection correction(const QString& heard, const QString& replacement) {
  return MeetWordCorrection{heard, replacement, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC)};
}

TEST(MeetCorrectorTest, KeyLowerCasesAndCollapsesWhiteSpace) {
  struct Case {
    QString text;
    QString key;
  };
  const Case cases[] = {
      {"Kubo  Netes", "kubo netes"},
      {"kubo netes", "kubo netes"},
      {" KUBO NETES\t", "kubo netes"},
      {"kubo\nnetes", "kubo netes"},
      {QStringLiteral("STRASSE \u00C9T\u00C9"), QStringLiteral("strasse \u00E9t\u00E9")},
      // Unicode's full mapping: the dotted capital I becomes i and a dot.
      {QStringLiteral("\u0130stanbul"), QStringLiteral("i\u0307stanbul")},
      {" \t\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The static function and the member of a correction must agree, since one makes the key of a
    // matched text and the other that of the stored heard text. A difference between them would
    // leave matches without a correction.
    EXPECT_EQ(MeetCorrector::key(c.text), c.key) << c.text.toStdString();
    EXPECT_EQ(correction(c.text, "x").key(), c.key) << c.text.toStdString();
  }
}

// The whole-word, case-insensitive, literal matching of one correction.
TEST(MeetCorrectorTest, MatchesWholeWordsCaseInsensitivelyAndLiterally) {
  struct Case {
    const char* name;
    QString heard;
    QString replacement;
    QString input;
    QString output;
  };
  // Letters, digits and the underscore block a match they touch, other signs do not: "Kubo Netes2"
  // stays, "Kubo Netes's" becomes "Kubernetes's". Heard texts may end in punctuation themselves.
  // "C++ (beta)" before a space has no regular-expression word boundary at its end, so the rule
  // has to look at the neighbouring character instead.
  const Case cases[] = {
      {"same case", "Kubo Netes", "Kubernetes", "kubo netes", "Kubernetes"},
      {"upper case", "Kubo Netes", "Kubernetes", "KUBO NETES", "Kubernetes"},
      {"line break between the words", "Kubo Netes", "Kubernetes", "Kubo\nNetes", "Kubernetes"},
      {"run of mixed white space", "Kubo Netes", "Kubernetes", "Kubo \t \r\n Netes", "Kubernetes"},
      {"letter after the end", "Kubo Netes", "Kubernetes", "Kubo Netesson", "Kubo Netesson"},
      {"letter before the start", "Kubo Netes", "Kubernetes", "xKubo Netes", "xKubo Netes"},
      {"digit next to it", "Kubo Netes", "Kubernetes", "Kubo Netes2", "Kubo Netes2"},
      {"underscore next to it", "Kubo Netes", "Kubernetes", "_Kubo Netes", "_Kubo Netes"},
      {"apostrophe after it", "Kubo Netes", "Kubernetes", "Kubo Netes's", "Kubernetes's"},
      {"inside brackets", "Kubo Netes", "Kubernetes", "(Kubo Netes)", "(Kubernetes)"},
      {"hyphen after it", "Kubo Netes", "Kubernetes", "Kubo Netes-based", "Kubernetes-based"},
      {"hyphen is no white space", "Kubo Netes", "Kubernetes", "kubo-netes", "kubo-netes"},
      {"every place", "Kubo Netes", "Kubernetes", "kubo netes, KUBO NETES.", "Kubernetes, Kubernetes."},
      {"replacement keeps its own case", "kubernetes", "kubernetes", "KUBERNETES", "kubernetes"},
      {"dot is literal", "a.b", "AB", "a.b axb", "AB axb"},
      {"plus and brackets are literal", "C++ (beta)", "C plus plus", "use C++ (beta) now", "use C plus plus now"},
      {"plus and brackets do not act", "C++ (beta)", "C plus plus", "use Cbeta now", "use Cbeta now"},
      {"end-quote escape is literal", "x\\E.*", "y", "a x\\E.* b", "a y b"},
      {"end-quote escape does not open the pattern", "x\\E.*", "y", "a xzzz b", "a xzzz b"},
      {"quote escape is literal", "\\Qa", "b", "\\Qa", "b"},
      {"backslash letter is literal", "\\d", "digit", "7 \\d", "7 digit"},
      {"character class syntax is literal", "[ab]", "set", "a [ab]", "a set"},
      {"dollar and caret are literal", "$5^", "five", "pay $5^ now", "pay five now"},
      {"other scripts", QStringLiteral("\u00FCber"), "over", QStringLiteral("\u00DCBER alles"), "over alles"},
      {"letters of other scripts are word characters", "netes", "N",
       QStringLiteral("\u00E9netes netes\u00E9 netes"), QStringLiteral("\u00E9netes netes\u00E9 N")},
  };
  // The second time round every pattern was compiled before: the same
  // matches either way.
  for (const char* round : {"first built", "built again"}) {
    for (const Case& c : cases) {
      const MeetCorrector corrector({correction(c.heard, c.replacement)});
      // An empty corrector returns its input, which would satisfy the cases that expect no change.
      // This check makes sure those cases pass because the pattern did not match.
      EXPECT_FALSE(corrector.isEmpty()) << c.name << ", " << round;
      EXPECT_EQ(corrector.apply(c.input), c.output) << c.name << ", " << round;
    }
  }
}

// Heard texts made of ASCII punctuation never fail to compile: every one of
// them is escaped to a literal.
TEST(MeetCorrectorTest, EveryAsciiPunctuationCharacterIsLiteral) {
  // Runs through printable ASCII without the space, 0x21 to 0x7E. With the 62 letters and digits
  // skipped, 32 characters remain.
  for (char16_t c = u'!'; c <= u'~'; ++c) {
    const QChar ch(c);
    if (ch.isLetterOrNumber()) continue;
    // Doubling the character also covers signs that mean something in pairs. For '*' the heard
    // text is "**z" and the input "a **z b", which must become "a R b".
    const QString heard = QString(ch) + QString(ch) + QStringLiteral("z");
    const MeetCorrector corrector({correction(heard, "R")});
    ASSERT_FALSE(corrector.isEmpty()) << heard.toStdString();
    EXPECT_EQ(corrector.apply(QStringLiteral("a ") + heard + QStringLiteral(" b")), QStringLiteral("a R b"))
        << heard.toStdString();
  }
}

TEST(MeetCorrectorTest, LongerHeardTextWinsAndFallsBackToTheShorterAtAWordBoundary) {
  // The shorter text stands first in the list, so the longer one can't win merely by its position.
  const MeetCorrector corrector({correction("new", "New"), correction("new york", "New York")});

  const MeetCorrector::Marked city = corrector.marked("new york city");
  EXPECT_EQ(city.text, "New York city");
  // Stops the test when the count is wrong, because reading the first element of an empty list is
  // not allowed.
  ASSERT_EQ(city.marks.size(), 1);
  // A mark holds the start and length in the corrected text, then the key. "New York" starts at 0
  // and is 8 units long. The key keeps the lower case of the heard text, not the spelling of the
  // replacement.
  EXPECT_EQ(city.marks[0], (MeetCorrector::Mark{0, 8, "new york"}));

  // "new york" fails its end boundary inside "yorker"; "new" matches.
  const MeetCorrector::Marked yorker = corrector.marked("new yorker");
  EXPECT_EQ(yorker.text, "New yorker");
  ASSERT_EQ(yorker.marks.size(), 1);
  EXPECT_EQ(yorker.marks[0], (MeetCorrector::Mark{0, 3, "new"}));
}

TEST(MeetCorrectorTest, ReplacementsAreNotCorrectedAgain) {
  const MeetCorrector corrector({correction("a", "b"), correction("b", "c")});
  // Applying the corrections one after the other would turn "a b" into "b b" and then "c c". One
  // pass over the input gives "b c", because inserted text is not searched.
  EXPECT_EQ(corrector.apply("a b"), "b c");
  // A replacement that holds another heard text is left as inserted.
  const MeetCorrector growing({correction("cat", "cat cat")});
  EXPECT_EQ(growing.apply("cat"), "cat cat");
}

TEST(MeetCorrectorTest, MarksCountUtf16CodeUnitsOfTheCorrectedText) {
  const MeetCorrector corrector({correction("Kubo Netes", "Kubernetes")});
  const MeetCorrector::Marked plain = corrector.marked("Hi kubo netes there");
  EXPECT_EQ(plain.text, "Hi Kubernetes there");
  // "Hi " takes units 0 to 2, so the mark starts at 3. Heard text and replacement are both 10
  // units long here, so this case can't show whose length is counted; the next one can.
  EXPECT_EQ(plain.marks, (QList<MeetCorrector::Mark>{{3, 10, "kubo netes"}}));

  // An emoji (two code units) and a combining accent before the match, one
  // heard text collapsing from two spaces to the replacement's length, and a
  // replacement outside the basic multilingual plane.
  const QString rocket = QStringLiteral("\U0001F680");
  const QString accent = QStringLiteral("e\u0301");
  const MeetCorrector emoji({correction("kubo netes", QStringLiteral("K8s") + rocket), correction("ok", "OK")});
  const QString input = rocket + QStringLiteral(" ") + accent + QStringLiteral(" kubo  netes ok ") + rocket;
  const MeetCorrector::Marked marked = emoji.marked(input);
  const QString expected = rocket + QStringLiteral(" ") + accent + QStringLiteral(" K8s") + rocket +
                           QStringLiteral(" OK ") + rocket;
  EXPECT_EQ(marked.text, expected);
  ASSERT_EQ(marked.marks.size(), 2);
  // Rocket 2, space 1, accented e 2 and space 1 put the start at 6. "K8s" with its rocket is 3 + 2
  // = 5 units, while the heard text with two spaces had 11.
  EXPECT_EQ(marked.marks[0], (MeetCorrector::Mark{6, 5, "kubo netes"}));
  // The first replacement ends at 11 and a space follows, hence 12. In the input "ok" starts at
  // 18, so a mark counted there would be 6 too far on.
  EXPECT_EQ(marked.marks[1], (MeetCorrector::Mark{12, 2, "ok"}));
  for (const MeetCorrector::Mark& mark : marked.marks) {
    // The round trip a user of the marks depends on: cutting the marked range out of the corrected
    // text gives exactly the replacement found under the mark's key.
    const QString inserted = marked.text.mid(mark.location, mark.length);
    EXPECT_EQ(inserted, emoji.correction(mark.key)->replacement);
  }

  // A combining mark right after the heard text is no letter: it does not
  // stop the match, and it stays after the replacement.
  const MeetCorrector cafe({correction("cafe", "Cafe")});
  EXPECT_EQ(cafe.apply(QStringLiteral("le cafe\u0301")), QStringLiteral("le Cafe\u0301"));
}

TEST(MeetCorrectorTest, LaterCorrectionWithTheSameKeyWins) {
  // Both heard texts have the key "kubo netes" and both corrections carry the same time, so the
  // order in the list decides.
  const MeetCorrector corrector({correction("Kubo Netes", "Kubernetes"), correction("kubo  NETES", "K8s")});
  EXPECT_EQ(corrector.apply("kubo netes"), "K8s");
  EXPECT_EQ(corrector.correction("kubo netes")->replacement, "K8s");
  // The overridden correction stays in the list; only the lookup by key drops it. The size of the
  // list is therefore not the number of distinct keys.
  EXPECT_EQ(corrector.corrections().size(), 2);
  // The lookup does not normalise its argument. Callers have to pass a finished key, such as the
  // one in a mark.
  EXPECT_FALSE(corrector.correction("Kubo Netes").has_value()) << "keys are looked up exactly";
}

TEST(MeetCorrectorTest, NothingToMatchLeavesTextsUnchanged) {
  const QString text = "Hi kubo netes there";
  // Both heard texts have an empty key. Corrections with nothing to match count for nothing, so a
  // corrector built from a list that isn't empty can still be empty.
  const MeetCorrector blank({correction(" \t", "x"), correction("", "y")});
  for (const MeetCorrector* corrector : {&MeetCorrector::none(), &blank}) {
    EXPECT_TRUE(corrector->isEmpty());
    EXPECT_EQ(corrector->apply(text), text);
    EXPECT_EQ(corrector->marked(text), (MeetCorrector::Marked{text, {}}));
  }
  // Compares addresses, not contents: repeated calls hand out the same object, so a reference to
  // it can be kept.
  EXPECT_EQ(&MeetCorrector::none(), &MeetCorrector::none());
}

// Case folding matches more than lower-casing: a match whose own key names no
// correction stays as it was.
TEST(MeetCorrectorTest, MatchWithoutACorrectionForItsKeyIsLeftAlone) {
  const MeetCorrector corrector({correction("strasse", "Street")});
  // The sharp s folds to "ss", so the pattern finds both words. Lower-casing leaves it as it is,
  // so the key of the first match differs from "strasse" and finds no correction, while "Strasse"
  // does.
  EXPECT_EQ(corrector.apply(QStringLiteral("die stra\u00DFe und die Strasse")),
            QStringLiteral("die stra\u00DFe und die Street"));
}

TEST(MeetCorrectorTest, TranscriptFormCorrectsOnlyTheTexts) {
  MeetTranscript transcript;
  // The optional field before the first text holds the heard words too. It must come through
  // unchanged, which a correction of every string in the utterance would break.
  transcript.utterances = {
      {0, QStringLiteral("kubo netes"), "we run kubo netes", 0.0, 1.5},
      {1, std::nullopt, "Kubo Netes again", 1.5, 3.0},
  };
  const MeetCorrector corrector({correction("kubo netes", "Kubernetes")});
  MeetTranscript expected = transcript;
  expected.utterances[0].text = "we run Kubernetes";
  expected.utterances[1].text = "Kubernetes again";
  EXPECT_EQ(corrector.apply(transcript), expected);
}

TEST(MeetCorrectorTest, OccurrencesCountsPlacesAcrossTexts) {
  // The first text counts twice, in spite of its double space and capitals, and the hyphenated one
  // not at all. A blank heard text, below, gives 0 even against a text of the same blanks.
  EXPECT_EQ(MeetCorrector::occurrences("kubo netes", {"Kubo Netes met kubo  netes", "kubo-netes"}), 2);
  EXPECT_EQ(MeetCorrector::occurrences("kubo netes", {}), 0);
  EXPECT_EQ(MeetCorrector::occurrences("  ", {"  "}), 0);
  EXPECT_EQ(MeetCorrector::occurrences("a.b", {"a.b axb a.b."}), 2);
}

// One corrector serves several threads at once.
TEST(MeetCorrectorTest, SharedCorrectorWorksFromSeveralThreads) {
  const MeetCorrector corrector({correction("kubo netes", "Kubernetes"), correction("new york", "New York")});
  std::vector<std::thread> threads;
  // One counter for each thread, sized before the first thread starts, so no two threads write the
  // same element and the vector does not move under them.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&corrector, &wrong, t] {
      for (int i = 0; i < 500; ++i) {
        if (corrector.apply("kubo netes in new york") != "Kubernetes in New York") ++wrong[static_cast<size_t>(t)];
      }
    });
  }
  // The threads hold references to the corrector and the counters, so they must end before the
  // counters are read and before these locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Correctors built at once on several threads, with more distinct heard
// texts than compiled patterns are kept: each finds its own heard text and
// inserts its own replacement, though threads share the compiled patterns.
TEST(MeetCorrectorTest, CorrectorsBuiltOnSeveralThreadsKeepTheirOwnWordsAndReplacements) {
  constexpr int words = 150;
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int round = 0; round < 3; ++round) {
        for (int w = 0; w < words; ++w) {
          // Threads walk the words in different orders.
          const int word = (t % 2 == 0) ? w : words - 1 - w;
          // Even threads count up from 0 and odd ones down from 149, so the same heard text is
          // asked for at different moments.
          const QString heard = QStringLiteral("Word%1").arg(word);
          // The replacement names word and thread, as in "R7.2". One taken over from another
          // thread would show at once, although the heard text is the same for all four.
          const QString replacement = QStringLiteral("R%1.%2").arg(word).arg(t);
          const MeetCorrector corrector({correction(heard, replacement), correction("a.b", "AB")});
          // For word 7 on thread 2 the input is "word7 Word8 WORD7 axb a.b" and the result "R7.2
          // Word8 R7.2 axb AB". Word8 has no correction in this corrector, so a pattern mixed up
          // with that of the next word would fail here.
          const QString input = QStringLiteral("word%1 Word%2 WORD%1 axb a.b").arg(word).arg(word + 1);
          const QString expected = replacement + QStringLiteral(" Word%1 ").arg(word + 1) + replacement +
                                   QStringLiteral(" axb AB");
          if (corrector.apply(input) != expected) ++wrong[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
