/*
 * Checks how a transcript becomes text that fits a character budget. Utterances are rendered to
 * lines with speaker and optional clock; pack then returns the joined lines whole, or as a head,
 * the omission marker and a tail, each cut at a line break where its window has one. Budgets count
 * characterCount units while QString positions count UTF-16 units, so the two agree for simple
 * text but not for emoji.
 */
#include "meetings/chat/meet_transcript_packer.h"

#include "core/character_count.h"
#include "tests/support/qt_printers.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Start and end get the same value and the id is 0, so the expectations below rest on speaker,
// text and start alone.
MeetUtterance said(std::optional<QString> speaker, QString text, double start = 0) {
  return MeetUtterance{.id = 0, .speaker = std::move(speaker), .text = std::move(text), .start = start, .end = start};
}

TEST(MeetTranscriptPackerTest, LinesNameTheSpeakerOnlyWhenTheUtteranceHasOne) {
  // speaker_0 has no label and becomes Speaker 1, while the label for speaker_1 wins over its
  // number. An empty key gives a bare line just like a missing one. The text isn't trimmed, and
  // its line feed stays inside one list entry.
  const MeetTranscript transcript{{said(QStringLiteral("speaker_0"), QStringLiteral("Hello")),
                                   said(QStringLiteral("speaker_1"), QStringLiteral("Hi there")),
                                   said(std::nullopt, QStringLiteral("(music)")),
                                   said(QString(), QStringLiteral("no key")),
                                   said(QStringLiteral("guest"), QStringLiteral("  kept as stored\nover two lines "))}};
  const MeetSpeakerNames labels{{QStringLiteral("speaker_1"), QStringLiteral("Ada")}};

  // Keys counted from zero are shown from one; a named key shows its name.
  EXPECT_EQ(MeetTranscriptPacker::lines(transcript, labels, false),
            QStringList({"Speaker 1: Hello", "Ada: Hi there", "(music)", "no key",
                         "guest:   kept as stored\nover two lines "}));
  EXPECT_TRUE(MeetTranscriptPacker::lines(MeetTranscript{}, labels, true).isEmpty());
}

TEST(MeetTranscriptPackerTest, LinesWithTimesPutTheStartClockFirst) {
  // 3725.9 seconds are 1 hour, 2 minutes and 5.9 seconds: the fraction is dropped, not rounded up.
  // The hour is left out for 65 seconds.
  const MeetTranscript transcript{{said(QStringLiteral("Speaker 1"), QStringLiteral("Opening"), 65),
                                   said(std::nullopt, QStringLiteral("Later"), 3725.9)}};
  EXPECT_EQ(MeetTranscriptPacker::lines(transcript, {}, true),
            QStringList({"[01:05] Speaker 1: Opening", "[1:02:05] Later"}));
}

}  // namespace

namespace {

using MeetTranscriptPacker::Packed;

const QString marker = MeetTranscriptPacker::omissionMarker;

// Lines "L000 xxx…" of exactly `width` characters each (line feed not counted).
QString numberedLines(int count, int width) {
  QStringList lines;
  for (int i = 0; i < count; ++i) {
    // The label takes five characters for indexes below 1000, so width must be at least 5 to keep
    // the fill count from going negative.
    QString line = QStringLiteral("L%1 ").arg(i, 3, 10, QLatin1Char('0'));
    line += QString(width - line.size(), QLatin1Char('x'));
    lines.append(line);
  }
  return lines.join(QLatin1Char('\n'));
}

TEST(MeetTranscriptPackerTest, TheMarkerIsSixtyCharactersBetweenBlankLines) {
  EXPECT_EQ(characterCount(marker), 60);
  EXPECT_EQ(marker.toUtf8().size(), 64);
  EXPECT_TRUE(marker.startsWith(QStringLiteral("\n\n[")));
  EXPECT_TRUE(marker.endsWith(QStringLiteral("]\n\n")));
}

TEST(MeetTranscriptPackerTest, BudgetsDecideBetweenTheWholeTextAndAHeadMarkerAndTail) {
  const QString text = numberedLines(100, 19);  // 100 lines of 20 characters with their line feeds
  const qsizetype size = characterCount(text);
  ASSERT_EQ(size, 1999);
  struct Case {
    const char* name;
    qint64 budget;
    Packed expected;
  };
  const std::vector<Case> cases{
      {"no budget", 0, {text, false}},
      {"a negative budget", -5, {text, false}},
      {"exactly the budget", size, {text, false}},
      {"one character over", size - 1, {}},
      {"a budget of one", 1, {marker, true}},
      {"a budget of the marker", 60, {marker, true}},
      // 1000 left: the head window of 600 ends with line 29's line feed,
      // the tail window of 400 starts with line 79's.
      {"1060", 1060, {numberedLines(30, 19) + marker + numberedLines(100, 19).mid(80 * 20), true}},
      {"1059", 1059, {numberedLines(29, 19) + marker + numberedLines(100, 19).mid(80 * 20), true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Packed packed = MeetTranscriptPacker::pack(text, c.budget);
    // The row one character over has no expected text, so for it just the flag and the length
    // bound are checked.
    if (c.expected.text.isEmpty()) {
      EXPECT_TRUE(packed.truncated);
    } else {
      EXPECT_EQ(packed, c.expected);
    }
    // The marker is never shortened, so even a budget of 1 gives 60 characters; without a budget
    // the full size is allowed.
    EXPECT_LE(characterCount(packed.text), std::max<qint64>({c.budget, 60, c.budget <= 0 ? size : 0}));
  }
}

TEST(MeetTranscriptPackerTest, WindowsCutAtLineBreaksInsideThemAndLongLinesInTheMiddle) {
  // A line ending exactly at the head window's end is dropped with it; one
  // starting exactly at the tail window's start likewise.
  EXPECT_EQ(MeetTranscriptPacker::wholeLinesPrefixOf(QStringLiteral("abc\ndef\nghi"), 7), QStringLiteral("abc"));
  EXPECT_EQ(MeetTranscriptPacker::wholeLinesSuffixOf(QStringLiteral("abc\ndef\nghi"), 7), QStringLiteral("ghi"));
  EXPECT_EQ(MeetTranscriptPacker::wholeLinesPrefixOf(QStringLiteral("abc\ndef\nghi"), 8), QStringLiteral("abc\ndef"));
  // Without a line break in the window the line is cut.
  EXPECT_EQ(MeetTranscriptPacker::wholeLinesPrefixOf(QStringLiteral("abcdef\ngh"), 4), QStringLiteral("abcd"));
  EXPECT_EQ(MeetTranscriptPacker::wholeLinesSuffixOf(QStringLiteral("ab\ncdefgh"), 4), QStringLiteral("efgh"));
  EXPECT_EQ(MeetTranscriptPacker::wholeLinesPrefixOf(QStringLiteral("abc"), 0), QString());
  EXPECT_EQ(MeetTranscriptPacker::wholeLinesSuffixOf(QStringLiteral("abc"), 0), QString());
  // A window longer than the text holds all of it, and with no line break inside nothing is
  // dropped.
  EXPECT_EQ(MeetTranscriptPacker::wholeLinesSuffixOf(QStringLiteral("abc"), 9), QStringLiteral("abc"));
}

TEST(MeetTranscriptPackerTest, EmojiAndCombiningMarksCountAsOneCharacter) {
  const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character
  const QString accented = QString::fromUtf8("e\u0301");                                     // one character
  QString text;
  // family is 8 UTF-16 units and accented 2, so these 140 characters take 700 units.
  for (int i = 0; i < 140; ++i) text += (i % 2 == 0) ? family : accented;
  ASSERT_EQ(characterCount(text), 140);

  EXPECT_EQ(MeetTranscriptPacker::pack(text, 140), (Packed{text, false}));
  // 100 - 60 leaves 40: 24 characters of head and 16 of tail, never half a one.
  const Packed packed = MeetTranscriptPacker::pack(text, 100);
  ASSERT_TRUE(packed.truncated);
  // left and right count UTF-16 units: 12 pairs of 10 units are the 24 head characters, 8 pairs
  // the 16 tail ones. The text has no line breaks, so both windows are filled completely.
  EXPECT_EQ(packed.text, text.left(12 * (family.size() + accented.size())) + marker +
                             text.right(8 * (family.size() + accented.size())));
  EXPECT_EQ(characterCount(packed.text), 100);
}

TEST(MeetTranscriptPackerTest, PackRendersTheLinesFirst) {
  const MeetTranscript transcript{{said(QStringLiteral("speaker_0"), QStringLiteral("Hello"), 3725.9),
                                   said(std::nullopt, QStringLiteral("Bye"), 3800)}};
  EXPECT_EQ(MeetTranscriptPacker::pack(transcript, {{QStringLiteral("speaker_0"), QStringLiteral("Ada")}}, 0, true),
            (Packed{QStringLiteral("[1:02:05] Ada: Hello\n[1:03:20] Bye"), false}));
  // Empty text fits a budget smaller than the marker, so no marker is added.
  EXPECT_EQ(MeetTranscriptPacker::pack(MeetTranscript{}, {}, 10, false), (Packed{QString(), false}));
}

}  // namespace
