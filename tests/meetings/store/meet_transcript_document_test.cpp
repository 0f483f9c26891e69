/*
 * Checks the document laid over a transcript: where a run of lines by one speaker begins, in what
 * order speakers first appear, which names and positions lines get, and when a numbered speaker
 * still lacks a name. Two helpers build the transcripts, one from ids and speakers, the other from
 * speakers alone. The last test starts from stored JSON instead and follows it through decoding to
 * a saved document.
 */
#include "meetings/store/meet_transcript_document.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

// Puts the id into the text, so a line of plain text can be traced back to its utterance. The
// times are the same throughout, as these tests do not look at them.
MeetTranscript spoken(const QList<std::pair<qint64, std::optional<QString>>>& lines) {
  MeetTranscript transcript;
  for (const auto& [id, speaker] : lines) {
    transcript.utterances.append(MeetUtterance{id, speaker, QStringLiteral("line %1").arg(id), 0, 1});
  }
  return transcript;
}

// Ids equal positions here; a test that must tell the two apart calls spoken() with ids of its
// own.
MeetTranscript bySpeakers(const QList<std::optional<QString>>& speakers) {
  QList<std::pair<qint64, std::optional<QString>>> lines;
  for (qsizetype i = 0; i < speakers.size(); ++i) lines.append({i, speakers[i]});
  return spoken(lines);
}

TEST(MeetTranscriptDocumentTest, RunsAndSpeakerOrder) {
  const std::optional<QString> none;
  struct Case {
    const char* name;
    MeetTranscript transcript;
    QSet<qint64> runStarts;
    QHash<QString, qsizetype> order;
  };
  const Case cases[] = {
      {"empty", MeetTranscript{}, {}, {}},
      {"no speakers at all: every line starts a run", bySpeakers({none, none, none}), {0, 1, 2}, {}},
      {"A A B A", bySpeakers({"A", "A", "B", "A"}), {0, 2, 3}, {{"A", 0}, {"B", 1}}},
      {"lines without a speaker form one run", bySpeakers({"A", none, none, "A"}), {0, 1, 3}, {{"A", 0}}},
      {"run starts are ids, not positions", spoken({{10, "X"}, {20, "X"}, {30, "Y"}}), {10, 30}, {{"X", 0}, {"Y", 1}}},
      {"a blank speaker has no key", bySpeakers({"speaker_1", "   "}), {0, 1}, {{"speaker_1", 0}}},
      {"keys compare exactly", bySpeakers({"A", "a", " A"}), {0, 1, 2}, {{"A", 0}, {"a", 1}, {" A", 2}}},
  };
  for (const Case& c : cases) {
    const MeetTranscriptDocument document(c.transcript, false);
    EXPECT_EQ(document.runStarts(), c.runStarts) << c.name;
    EXPECT_EQ(document.speakerOrder(), c.order) << c.name;
    EXPECT_EQ(document.lines(), c.transcript.utterances) << c.name;
  }
}

TEST(MeetTranscriptDocumentTest, NoSpeakersMeansNoPositions) {
  // A null string counts as no speaker, just like a missing one.
  const MeetTranscriptDocument document(bySpeakers({std::nullopt, QString(), std::nullopt}), true);
  EXPECT_FALSE(document.hasSpeakers());
  EXPECT_EQ(document.runStarts(), (QSet<qint64>{0, 1, 2}));
  for (const MeetUtterance& line : document.lines()) {
    EXPECT_FALSE(document.speakerPosition(line).has_value());
    EXPECT_FALSE(document.displayName(line, {}).has_value());
  }
  EXPECT_FALSE(document.hasUnnamedNumberedSpeaker({}));
}

TEST(MeetTranscriptDocumentTest, NumberedSpeakersNamesAndPositions) {
  const MeetTranscriptDocument document(bySpeakers({"speaker_0", "Host", "speaker_1", "speaker_0", "   "}), false);
  EXPECT_EQ(document.numberedSpeakerKeys(), (QStringList{"speaker_0", "speaker_1"}));
  // A key numbered 0 shifts the shown numbers by one, so speaker_0 reads "Speaker 1" and speaker_1
  // "Speaker 2".
  EXPECT_EQ(document.speakerOffset(), 1);
  EXPECT_TRUE(document.hasSpeakers());
  EXPECT_FALSE(document.isSaved());

  QStringList names;
  QList<std::optional<qsizetype>> positions;
  for (const MeetUtterance& line : document.lines()) {
    names.append(document.displayName(line, {}).value_or("<none>"));
    positions.append(document.speakerPosition(line));
  }
  EXPECT_EQ(names, (QStringList{"Speaker 1", "Host", "Speaker 2", "Speaker 1", "<none>"}));
  // Positions follow first appearance among all the speakers, Host included, not the numbers in
  // the keys: speaker_1 gets 2 because Host came before it.
  EXPECT_EQ(positions, (QList<std::optional<qsizetype>>{0, 1, 2, 0, std::nullopt}));
  EXPECT_EQ(document.displayName(document.lines()[0], {{"speaker_0", "Chair"}}), "Chair");
  // The blank speaker has no display name, yet plain text still puts its spaces before the colon.
  EXPECT_EQ(document.plainText({{"Host", "Dana"}}),
            "Speaker 1: line 0\nDana: line 1\nSpeaker 2: line 2\nSpeaker 1: line 3\n   : line 4");
}

TEST(MeetTranscriptDocumentTest, UnnamedNumberedSpeakerHint) {
  const MeetTranscriptDocument document(bySpeakers({"speaker_0", "Host", "speaker_1"}), true);
  struct Case {
    const char* name;
    MeetSpeakerNames names;
    bool unnamed;
  };
  // One numbered speaker without a name is enough. An empty name counts as none, a name of spaces
  // counts as a name, and naming Host changes nothing because its key has no number.
  const Case cases[] = {
      {"no names", {}, true},
      {"one named, one empty", {{"speaker_0", "Chair"}, {"speaker_1", ""}}, true},
      {"one named, one missing", {{"speaker_0", "Chair"}}, true},
      {"both named", {{"speaker_0", "Chair"}, {"speaker_1", "Ada"}}, false},
      {"a name of spaces counts", {{"speaker_0", " "}, {"speaker_1", "Ada"}}, false},
      {"only the host named", {{"Host", "Dana"}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(document.hasUnnamedNumberedSpeaker(c.names), c.unnamed) << c.name;
  }
  const MeetTranscriptDocument hostOnly(bySpeakers({"Host"}), true);
  EXPECT_FALSE(hostOnly.hasUnnamedNumberedSpeaker({})) << "Host is not numbered";
}

TEST(MeetTranscriptDocumentTest, PreparesSavedDocumentsFromStoredJson) {
  EXPECT_FALSE(MeetTranscriptDocument::prepareSaved(QStringLiteral("{\"utterances\":[{\"id\":0}]}")).has_value());
  // Read after the refused text above, since failed decodes are counted too; the comparison is by
  // difference because the counter does not start at zero here.
  const qint64 decodes = MeetTranscriptDiagnostics::decodes();
  const auto document = MeetTranscriptDocument::prepareSaved(QStringLiteral(
      R"({"utterances":[{"id":4,"speaker":"SPEAKER_00","text":"Hi","start":0,"end":1}]})"));
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(MeetTranscriptDiagnostics::decodes(), decodes + 1);
  EXPECT_TRUE(document->isSaved());
  EXPECT_EQ(document->runStarts(), (QSet<qint64>{4}));
  EXPECT_EQ(document->displayName(document->lines()[0], {}), "Speaker 1");
}

}  // namespace
