/*
 * Exercises how long dictations are cut, formatted piece by piece and joined again. The
 * lower-level tests cover the retry after a suspiciously short answer, the splitting into
 * sentences, the merging of index ranges and the word ranges that a cut must not divide. The
 * chunking tests then combine these under a limit of 199 words, and the last tests run whole chunk
 * lists through a ScriptedFormatter and look at the merged text and the item kept for each chunk.
 */
#include "formatting/smart_formatting_manager.h"
#include "tests/formatting/scripted_formatter.h"
#include "tests/support/coro.h"
#include "tests/support/qt_printers.h"
#include "text/word_count_pre_filter.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using IndexRange = SmartFormattingChunking::IndexRange;

// A single unbroken word, so that in the retry tests only the length of an answer matters.
QString letters(qsizetype count) { return QString(count, QLatin1Char('a')); }

// `count` distinct words, w0 w1 ...
QStringList words(qsizetype count, qsizetype from = 0) {
  QStringList out;
  for (qsizetype i = from; i < from + count; ++i) out << QStringLiteral("w%1").arg(i);
  return out;
}

// Comparing counts instead of texts keeps the expectations short; where the exact words matter, a
// test checks them separately.
std::vector<qsizetype> wordCounts(const std::vector<QString>& chunks) {
  std::vector<qsizetype> out;
  for (const QString& chunk : chunks) out.push_back(WordCountPreFilter::wordCount(chunk));
  return out;
}

}  // namespace

// Two conditions must hold together for a retry: the input is longer than 80 characters and the
// answer is shorter than 0.4 of it. With 60 and 10 the ratio is about 0.17, but the input is too
// short.
TEST(TruncationRetry, RetriesOnlyALongInputWhoseAnswerIsUnderFourTenths) {
  struct Case {
    qsizetype input;
    qsizetype first;
    bool retried;
  };
  const std::vector<Case> cases{
      {80, 1, false},    // exactly 80 characters is never retried
      {81, 1, true},
      {200, 79, true},   // 0.395
      {200, 80, false},  // 0.4 is not below
      {60, 10, false},
  };
  for (const Case& c : cases) {
    auto formatter = std::make_shared<ScriptedFormatter>();
    // A second answer is scripted even where none should be requested. An unwanted retry would
    // therefore succeed and be noticed through didRetry and the call count.
    formatter->answers = {letters(c.first), letters(c.input)};
    const auto result = runTask(SmartFormattingChunking::formatWithTruncationRetry(formatter, letters(c.input), {}));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->didRetry, c.retried) << c.input << "/" << c.first;
    EXPECT_EQ(formatter->calls, c.retried ? 2 : 1) << c.input << "/" << c.first;
  }
}

TEST(TruncationRetry, KeepsTheLongerAnswerAndSurvivesAFailedSecondRequest) {
  // The first answer has 60 characters after trimming, and 60 of 200 is 0.3, so every case reaches
  // the second request.
  const QString input = letters(200);
  struct Case {
    SmartFormattingResult<QString> second;
    QString expected;
  };
  const std::vector<Case> cases{
      {QStringLiteral("  %1\n").arg(letters(120)), letters(120)},
      {letters(50), letters(60)},
      {letters(60), letters(60)},  // not longer: the first stays
      {std::unexpected(SmartFormattingError::unavailable(QStringLiteral("HTTP 503 busy"))), letters(60)},
  };
  for (const Case& c : cases) {
    auto formatter = std::make_shared<ScriptedFormatter>();
    // The blanks around the first answer check that outputs are trimmed, since the expected text
    // has exactly 60 letters.
    formatter->answers = {QStringLiteral("\n%1 ").arg(letters(60)), c.second};
    const auto result = runTask(SmartFormattingChunking::formatWithTruncationRetry(formatter, input, {}));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->output, c.expected);
    EXPECT_TRUE(result->didRetry);
  }
}

TEST(TruncationRetry, AFirstErrorGoesToTheCallerWithoutARetry) {
  auto formatter = std::make_shared<ScriptedFormatter>();
  // The second answer is long enough to be accepted, so a retry after the error would turn the
  // result into a success and fail the test.
  formatter->answers = {std::unexpected(SmartFormattingError::unavailable(QStringLiteral("HTTP 401 – rejected"))),
                        letters(200)};
  const auto result = runTask(SmartFormattingChunking::formatWithTruncationRetry(formatter, letters(200), {}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, QStringLiteral("HTTP 401 – rejected"));
  EXPECT_EQ(formatter->calls, 1);
}

TEST(SentenceSegments, CutAfterSentenceEndsAndBlankLinesOnly) {
  struct Case {
    QString text;
    std::vector<QString> segments;
  };
  // The point inside 3.5 and a single line break do not end a segment. Segments come back trimmed,
  // and text made of blanks gives none at all.
  const std::vector<Case> cases{
      {QStringLiteral("One. Two!  Three?\n\nFour"), {"One.", "Two!", "Three?", "Four"}},
      {QStringLiteral("It costs 3.5 dollars today. Fine"), {"It costs 3.5 dollars today.", "Fine"}},
      {QStringLiteral("first line\nsecond line"), {"first line\nsecond line"}},
      {QStringLiteral("para one\n\n\npara two"), {"para one", "para two"}},
      {QStringLiteral("   \n "), {}},
      {QStringLiteral("  tail.  "), {"tail."}},
  };
  for (const Case& c : cases) EXPECT_EQ(SmartFormattingChunking::splitIntoSentenceLikeSegments(c.text), c.segments) << c.text.toStdString();
}

TEST(MergedRanges, SortsAndJoinsOverlappingAndTouchingRanges) {
  EXPECT_TRUE(SmartFormattingChunking::mergedRanges({}).empty());
  // Ranges are half open, so {0, 2} and {2, 4} touch and join with {1, 3} into {0, 4}. The empty
  // range {6, 6} disappears inside {5, 7}, while the gap between 7 and 8 keeps {8, 9} separate.
  EXPECT_EQ(SmartFormattingChunking::mergedRanges({{8, 9}, {0, 2}, {2, 4}, {5, 7}, {6, 6}, {1, 3}}),
            (std::vector<IndexRange>{{0, 4}, {5, 7}, {8, 9}}));
}

TEST(ProtectedRanges, CoverAddressesNumbersTimesQuotationsAndListHeads) {
  struct Case {
    QString text;
    std::vector<IndexRange> ranges;
  };
  // The numbers are token positions with the end excluded. In the list case the items start at
  // tokens 0 and 5, and each protects its marker and the next two tokens, giving {0, 3} and {5,
  // 8}. A dash in the middle of a line protects nothing.
  const std::vector<Case> cases{
      {QStringLiteral("go to https://example.com/a now"), {{2, 3}}},
      {QStringLiteral("mail Ann@Example.org today"), {{1, 2}}},
      {QStringLiteral("call +1 555 123 4567 please"), {{1, 5}}},
      {QStringLiteral("meet at 10:30 pm sharp"), {{2, 4}}},
      {QStringLiteral(R"(he said "see you later" and left)"), {{2, 5}}},
      {QStringLiteral(u"she said “not now” again"), {{2, 4}}},
      {QStringLiteral("- buy milk and eggs\n2) call mum back"), {{0, 3}, {5, 8}}},
      {QStringLiteral("this - that and more"), {}},
  };
  for (const Case& c : cases) {
    const auto tokens = SmartFormattingChunking::tokens(c.text);
    EXPECT_EQ(SmartFormattingChunking::protectedWordRanges(c.text, tokens), c.ranges) << c.text.toStdString();
  }
  // Null text without tokens is valid input and yields no ranges.
  EXPECT_TRUE(SmartFormattingChunking::protectedWordRanges(QString(), {}).empty());
}

TEST(Chunking, PacksSentencesUpToTheLimit) {
  // The full stop is attached to the last word, so a sentence of n words still counts as n.
  const auto sentence = [](qsizetype n, qsizetype from) { return words(n, from).join(' ') + QLatin1Char('.'); };
  struct Case {
    QString text;
    std::vector<qsizetype> counts;
  };
  // 100 and 99 words make exactly 199 and share a chunk. 100 and 100 would make 200, so the second
  // sentence starts a new chunk, although 99 more of its words would have fitted.
  const std::vector<Case> cases{
      {sentence(100, 0) + QLatin1Char(' ') + sentence(99, 100), {199}},
      {sentence(100, 0) + QLatin1Char(' ') + sentence(100, 100), {100, 100}},
      {words(150).join(QStringLiteral("  ")), {150}},
      {QStringLiteral(" \n\n  "), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wordCounts(SmartFormattingChunking::chunkTextBySentenceAwareWordLimit(c.text, 199)), c.counts);
  }
  // Paragraph breaks inside one chunk become single spaces.
  EXPECT_EQ(SmartFormattingChunking::chunkTextBySentenceAwareWordLimit(QStringLiteral("One.\n\nTwo words here"), 199),
            std::vector<QString>{QStringLiteral("One. Two words here")});
}

TEST(Chunking, CutsAnOverlongSentenceAtTheLimitAndKeepsEveryWord) {
  const QStringList all = words(450);
  const std::vector<QString> chunks = SmartFormattingChunking::chunkTextBySentenceAwareWordLimit(all.join(' '), 199);
  // 450 words without a sentence end are cut purely by count: 199 + 199 + 52.
  EXPECT_EQ(wordCounts(chunks), (std::vector<qsizetype>{199, 199, 52}));
  QStringList joined;
  for (const QString& chunk : chunks) joined << chunk;
  // The words are numbered, so a lost, repeated or misplaced one changes the joined text even when
  // the counts are right.
  EXPECT_EQ(joined.join(' '), all.join(' '));
}

TEST(Chunking, AProtectedStretchAcrossACutMovesTheCutToItsStart) {
  // Tokens 195 to 204 are one quoted web address with its caption, which the
  // cut at 199 would split.
  QStringList tokens = words(195);
  tokens << QStringLiteral("\"https://example.com/docs") << words(8, 1000) << QStringLiteral("end\"");
  tokens << words(100, 2000);
  const std::vector<QString> chunks = SmartFormattingChunking::chunkTextBySentenceAwareWordLimit(tokens.join(' '), 199);
  // There are 195 + 10 + 100 = 305 tokens. The first cut moves back from 199 to 195, which leaves
  // 110 for the second piece, still under the limit.
  ASSERT_EQ(wordCounts(chunks), (std::vector<qsizetype>{195, 110}));
  EXPECT_TRUE(chunks[1].startsWith(QStringLiteral("\"https://example.com/docs w1000")));

  // A protected stretch that starts where the piece starts cannot move the
  // cut back: the piece would be empty.
  QStringList quoted{QStringLiteral("\"start")};
  quoted << words(250) << QStringLiteral("stop\"");
  // The quotation covers all 252 tokens, so the cut stays at 199 and the remaining 53 follow.
  // Falling back to token 0 would make no progress.
  EXPECT_EQ(wordCounts(SmartFormattingChunking::chunkTextBySentenceAwareWordLimit(quoted.join(' '), 199)),
            (std::vector<qsizetype>{199, 53}));
}

TEST(Chunking, AListHeadStaysWithItsFirstWords) {
  // A list item at line start just before the cut: its marker and the next
  // two tokens go to the next piece together.
  QString text = words(198).join(' ') + QStringLiteral("\n- item one two three ") + words(10, 500).join(' ');
  std::vector<QString> chunks = SmartFormattingChunking::chunkTextBySentenceAwareWordLimit(text, 199);
  // The marker is token 198, and a cut at 199 would leave it alone at the end of the first piece.
  // Moving the cut to 198 sends it on with the 14 tokens after it, 15 in all.
  ASSERT_EQ(wordCounts(chunks), (std::vector<qsizetype>{198, 15}));
  EXPECT_TRUE(chunks[1].startsWith(QStringLiteral("- item one")));

  // The same dash inside a line protects nothing.
  text = words(198).join(' ') + QStringLiteral(" - item one two three ") + words(10, 500).join(' ');
  chunks = SmartFormattingChunking::chunkTextBySentenceAwareWordLimit(text, 199);
  // Without a line break the plain limit applies: the dash becomes the 199th token of the first
  // piece and 14 remain.
  EXPECT_EQ(wordCounts(chunks), (std::vector<qsizetype>{199, 14}));
}

TEST(ChunkedRun, FormatsTheChunksInOrderAndKeepsAFailedChunksOwnText) {
  auto run = std::make_shared<FormattingRun>();
  auto formatter = std::make_shared<ScriptedFormatter>();
  formatter->answers = {QStringLiteral(" First chunk here. "),
                        std::unexpected(SmartFormattingError::unavailable(QStringLiteral("local server HTTP 500"))),
                        QStringLiteral("Third chunk here.")};
  std::vector<QString> descriptions;
  // Read at the moment of each request, because the description is overwritten as the run moves
  // from chunk to chunk. The lambda refers to locals, which outlive it since runTask returns only
  // when the run is done.
  formatter->onCall = [&] { descriptions.push_back(SmartFormattingManager::lastBackendDescription(run.get())); };

  const SmartFormattingManager::ChunkedResult result = runTask(SmartFormattingManager::formatChunksInOrder(
      {QStringLiteral("first chunk here."), QStringLiteral(" second chunk here.\n"), QStringLiteral("third chunk here.")},
      formatter, {}, QStringLiteral("Local SLM (on-device)"), run));

  // The formatter receives each chunk with its surrounding blanks; trimming shows only in the
  // items and in the merged text.
  EXPECT_EQ(formatter->texts, (std::vector<QString>{"first chunk here.", " second chunk here.\n", "third chunk here."}));
  EXPECT_EQ(descriptions, (std::vector<QString>{"Local SLM (on-device) – formatting chunk 1/3",
                                                "Local SLM (on-device) – formatting chunk 2/3",
                                                "Local SLM (on-device) – formatting chunk 3/3"}));
  // The failed second chunk contributes its own trimmed text, and the pieces are joined by single
  // spaces, so one error does not cost the user any words.
  EXPECT_EQ(result.merged, "First chunk here. second chunk here. Third chunk here.");
  // Items are numbered from 1 and hold the source, the output, the word count of each and whether
  // the chunk's own text was kept.
  EXPECT_EQ(result.items, (QList<SmartFormattingChunkDebugItem>{
                              {1, "first chunk here.", "First chunk here.", 3, 3, false},
                              {2, "second chunk here.", "second chunk here.", 3, 3, true},
                              {3, "third chunk here.", "Third chunk here.", 3, 3, false},
                          }));
}

TEST(ChunkedRun, EachAnswerIsCheckedOnItsOwn) {
  // "ab cd" has 5 characters: 10 may pass, 11 may not.
  struct Case {
    QString answer;
    bool usedOwnText;
  };
  // The first answer has exactly 10 characters, twice the input, and is accepted. A blank answer
  // also falls back to the chunk's text, so nothing is dropped.
  const std::vector<Case> cases{
      {QStringLiteral("Ab cd, ab."), false},
      {QStringLiteral("Ab cd, ab, cd"), true},  // 13
      {QStringLiteral("Ab cd ab cd"), true},    // 11
      {QStringLiteral(" \n "), true},
      {QStringLiteral("Zz yy."), true},  // rejected by the post-filter
  };
  for (const Case& c : cases) {
    auto formatter = std::make_shared<ScriptedFormatter>();
    formatter->answers = {c.answer};
    // The run is null here: formatting has to work when nobody collects values for it.
    const auto result = runTask(
        SmartFormattingManager::formatChunksInOrder({QStringLiteral("ab cd")}, formatter, {}, QStringLiteral("L"), nullptr));
    ASSERT_EQ(result.items.size(), 1);
    EXPECT_EQ(result.items[0].usedOriginalFallback, c.usedOwnText) << c.answer.toStdString();
    EXPECT_EQ(result.merged, c.usedOwnText ? QStringLiteral("ab cd") : c.answer.trimmed());
  }
}
