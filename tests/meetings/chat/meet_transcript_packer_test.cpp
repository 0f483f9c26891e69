#include "meetings/chat/meet_transcript_packer.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

MeetUtterance said(std::optional<QString> speaker, QString text, double start = 0) {
  return MeetUtterance{.id = 0, .speaker = std::move(speaker), .text = std::move(text), .start = start, .end = start};
}

TEST(MeetTranscriptPackerTest, LinesNameTheSpeakerOnlyWhenTheUtteranceHasOne) {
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
  const MeetTranscript transcript{{said(QStringLiteral("Speaker 1"), QStringLiteral("Opening"), 65),
                                   said(std::nullopt, QStringLiteral("Later"), 3725.9)}};
  EXPECT_EQ(MeetTranscriptPacker::lines(transcript, {}, true),
            QStringList({"[01:05] Speaker 1: Opening", "[1:02:05] Later"}));
}

}  // namespace
