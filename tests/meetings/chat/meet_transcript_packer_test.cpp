#include "meetings/chat/meet_transcript_packer.h"
#include "meetings/policy/meet_policy.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

MeetUtterance said(std::optional<QString> speaker, QString text, double start = 0) {
  return MeetUtterance{.id = 0, .speaker = std::move(speaker), .text = std::move(text), .start = start, .end = start};
}

TEST(MeetDurationTest, ClockCutsToWholeSecondsAndAddsHoursFromOneHourOn) {
  struct Case {
    double seconds;
    const char* text;
  };
  for (const Case& c : {Case{0, "00:00"}, Case{59.9, "00:59"}, Case{65, "01:05"}, Case{3599.99, "59:59"},
                        Case{3600, "1:00:00"}, Case{3725.9, "1:02:05"}, Case{36000, "10:00:00"}, Case{-5, "00:00"},
                        Case{std::numeric_limits<double>::quiet_NaN(), "00:00"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(MeetDuration::clock(c.seconds), QString::fromUtf8(c.text));
  }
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
