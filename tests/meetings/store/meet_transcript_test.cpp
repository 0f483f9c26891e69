/*
 * Checks how transcripts are read from JSON, written back, and turned into speaker names and plain
 * text. Decoding is all or nothing: a text gives a whole transcript or no value, so most cases
 * compare complete results. Speaker labels take two steps, first an offset worked out from all the
 * keys, then a name for each key from that offset and the user's own names. The transcript's own
 * name and text methods apply the same numbering without being handed an offset.
 */
#include "meetings/store/meet_transcript.h"

#include "tests/support/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Derives the times from the id, so utterances differ without a test having to spell out times.
MeetUtterance utterance(qint64 id, std::optional<QString> speaker, const QString& text) {
  return MeetUtterance{id, std::move(speaker), text, static_cast<double>(id), static_cast<double>(id) + 0.5};
}

MeetTranscript transcript(QList<MeetUtterance> utterances) { return MeetTranscript{std::move(utterances)}; }

TEST(MeetTranscriptTest, DecodesTheStoredForm) {
  // A null speaker and a missing one both decode to no speaker. Keys the transcript does not know,
  // here "confidence" and "language", are passed over.
  const auto decoded = MeetTranscript::decode(QStringLiteral(
      R"({"utterances":[{"id":0,"speaker":"speaker_0","text":"Hello","start":0,"end":1.25},)"
      R"({"id":1,"speaker":null,"text":"Yes","start":1.25,"end":2,"confidence":0.9},)"
      R"({"id":2,"text":"Bye","start":2.0,"end":3}],"language":"en"})"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, transcript({{0, QStringLiteral("speaker_0"), "Hello", 0, 1.25},
                                  {1, std::nullopt, "Yes", 1.25, 2},
                                  {2, std::nullopt, "Bye", 2, 3}}));
}

TEST(MeetTranscriptTest, RefusesTextsThatBreakTheForm) {
  // Id, text, start and end are all required and nothing is converted: "0" is no number and 0.5 is
  // no id. Null is accepted for a speaker but not for a text, and a missing list is refused
  // although an empty one is fine.
  const char* texts[] = {
      "",
      "not json",
      "[]",
      R"({})",
      R"({"utterances":null})",
      R"({"utterances":{}})",
      R"({"utterances":[1]})",
      R"({"utterances":[{"speaker":"A","text":"t","start":0,"end":1}]})",
      R"({"utterances":[{"id":0,"speaker":"A","text":"t","start":"0","end":1}]})",
      R"({"utterances":[{"id":0,"speaker":"A","start":0,"end":1}]})",
      R"({"utterances":[{"id":0,"speaker":"A","text":null,"start":0,"end":1}]})",
      R"({"utterances":[{"id":0,"speaker":"A","text":"t","start":0}]})",
      R"({"utterances":[{"id":0.5,"speaker":"A","text":"t","start":0,"end":1}]})",
      R"({"utterances":[{"id":"0","speaker":"A","text":"t","start":0,"end":1}]})",
      R"({"utterances":[{"id":0,"speaker":7,"text":"t","start":0,"end":1}]})",
      // One bad utterance spoils the whole transcript.
      R"({"utterances":[{"id":0,"text":"t","start":0,"end":1},{"id":1,"text":"t","start":0}]})",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(MeetTranscript::decode(QString::fromUtf8(text)).has_value()) << text;
  }
}

// Stored transcripts come from other versions and other writers: each
// text reads exactly as Qt's JSON reader takes it, strict JSON or not.
TEST(MeetTranscriptTest, ReadsEveryTextAsQtsJsonReaderDoes) {
  const auto one = [](const QByteArray& fields) { return "{\"utterances\":[{" + fields + "}]}"; };
  // The smallest id is passed as -9223372036854775807 - 1, because C++ has no negative literals
  // and 9223372036854775808 alone does not fit a signed 64-bit integer.
  const auto said = [](qint64 id, double start, double end, QString text = "t") {
    return MeetTranscript{{MeetUtterance{id, std::nullopt, std::move(text), start, end}}};
  };
  // A high surrogate with no low one after it, which a QString can hold although it is not valid
  // Unicode text.
  QString lone(1, QChar(0xD800));
  // A hundred nested arrays under a key the transcript does not read: the depth alone must not
  // make the text fail.
  QByteArray deep = "{\"utterances\":[],\"x\":" + QByteArray(100, '[') + QByteArray(100, ']') + "}";
  struct Case {
    QByteArray json;
    // No value means that the decoder has to refuse the text.
    std::optional<MeetTranscript> expected;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; read through a double it would
  // become ...992. 9223372036854775808 is one past the largest 64-bit id and is refused, while a
  // larger number still is fine as a start time, rounded to a double. 0e-400 is zero and passes,
  // but 1e-400 is not zero and too small for a double, so it is refused. In the repeated-key row
  // the overridden speaker 7 does no harm, though a number would be refused as the value that
  // counts.
  const Case cases[] = {
      // A repeated key: the last counts.
      {one(R"("id":0,"id":5,"text":"a","text":"b","start":0,"end":1,"speaker":7,"speaker":"S")"),
       MeetTranscript{{MeetUtterance{5, QStringLiteral("S"), "b", 0, 1}}}},
      {R"({"utterances":[{"id":0,"text":"x","start":0,"end":1}],"utterances":[]})", MeetTranscript{}},
      {R"({"utterances":[],"utterances":7})", std::nullopt},
      // Integers within 64 bits exactly, whole doubles as integers, the rest
      // as the nearest double.
      {one(R"("id":9007199254740993,"text":"t","start":0,"end":1)"), said(9007199254740993, 0, 1)},
      {one(R"("id":3.0,"text":"t","start":1E2,"end":2.5e1)"), said(3, 100, 25)},
      {one(R"("id":-9223372036854775808,"text":"t","start":0,"end":1)"), said(-9223372036854775807 - 1, 0, 1)},
      {one(R"("id":9223372036854775808,"text":"t","start":0,"end":1)"), std::nullopt},
      {one(R"("id":18446744073709551615,"text":"t","start":0,"end":1)"), std::nullopt},
      {one(R"("id":1,"text":"t","start":18446744073709551615,"end":100000000000000000000)"),
       said(1, 18446744073709551615.0, 1e20)},
      {one(R"("id":1,"text":"t","start":0.0,"end":0e-400)"), said(1, 0, 0)},
      // Out of a double's range either way, even outside the utterances.
      {one(R"("id":1,"text":"t","start":1e400,"end":1)"), std::nullopt},
      {one(R"("id":1,"text":"t","start":1e-400,"end":1)"), std::nullopt},
      {R"({"utterances":[],"x":[1,{"y":-1e-400}]})", std::nullopt},
      {R"({"utterances":[],"x":[1,{"y":-1e-300}]})", MeetTranscript{}},
      // Qt's leniencies are kept: a bare point, a byte-order mark, a lone
      // surrogate escape, deep nesting where nothing is read.
      {one(R"("id":1,"text":"t","start":1.,"end":2)"), said(1, 1, 2)},
      {"\xEF\xBB\xBF" + one(R"("id":1,"text":"t","start":0,"end":1)"), said(1, 0, 1)},
      {one(R"("id":1,"text":"a\ud800","start":0,"end":1)"), said(1, 0, 1, "a" + lone)},
      {deep, MeetTranscript{}},
      // Escapes, in keys too.
      {one(R"("id":1,"te\u0078t":"\"\u00fc\ud83d\ude80\u0000\n\/","start":0,"end":1)"),
       said(1, 0, 1, QStringLiteral("\"\u00FC\U0001F680") + QChar(0) + QStringLiteral("\n/"))},
      {one("\"id\":1,\"text\":\"a\xFF\",\"start\":0,\"end\":1"), std::nullopt},
      {one(R"("id":1,"text":"t","start":0,"end":1,)"), std::nullopt},
  };
  for (const Case& c : cases) {
    // The bytes go in as they are. Converting them to a QString first would replace the invalid
    // 0xFF and hide what that row tests.
    const auto decoded = MeetTranscript::decode(c.json);
    EXPECT_EQ(decoded, c.expected) << c.json.toStdString();
  }
  // A surrogate left open after the text is more than the text.
  EXPECT_FALSE(MeetTranscript::decode(QStringLiteral(R"({"utterances":[]})") + QChar(0xD800)).has_value());
  // The same text without the surrogate decodes, so the refusal above comes from the extra
  // character alone.
  EXPECT_TRUE(MeetTranscript::decode(QStringLiteral(R"({"utterances":[]})")).has_value());
  // Zero written with a sign reads as Qt's integer zero.
  const auto zero = MeetTranscript::decode(one(R"("id":-0,"text":"t","start":-0.0,"end":-0)"));
  ASSERT_TRUE(zero.has_value());
  // -0.0 and 0.0 compare equal, so an ordinary comparison could not see the sign.
  EXPECT_FALSE(std::signbit(zero->utterances[0].start));
  EXPECT_FALSE(std::signbit(zero->utterances[0].end));
}

// An array over raw data has no room past its end; placed against a page
// that may not be read, any read beyond it ends the process.
TEST(MeetTranscriptTest, DecodesRawDataThatEndsAtAnUnreadablePage) {
  const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
  // Maps two pages in one piece, so the second follows the first directly and can be closed to
  // reading on its own.
  void* mapped = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* const first = static_cast<char*>(mapped);
  ASSERT_EQ(::mprotect(first + page, page, PROT_NONE), 0);
  const struct {
    QByteArray json;
    qsizetype utterances;
  } cases[] = {
      {R"({"utterances":[{"id":1,"text":"t","start":0,"end":1}]})", 1},
      {R"({"utterances":[{"id":7,"speaker":"A","text":"long enough to need a wide read","start":0.25,"end":12}]})", 1},
      {R"({"utterances":[]})", 0},
  };
  for (const auto& c : cases) {
    // Places the text so that its last byte is the last readable one. With a page of 4096 bytes,
    // the 17 bytes of the empty transcript start at 4079 and end at 4095.
    char* const at = first + page - std::size_t(c.json.size());
    // Copies size() bytes and so leaves out the null byte that an ordinary QByteArray keeps after
    // its data.
    std::memcpy(at, c.json.constData(), std::size_t(c.json.size()));
    // fromRawData does not copy, so the decoder works on the mapped memory itself. An ordinary
    // QByteArray would bring its own buffer and the test would prove nothing.
    const auto decoded = MeetTranscript::decode(QByteArray::fromRawData(at, c.json.size()));
    ASSERT_TRUE(decoded.has_value()) << c.json.constData();
    EXPECT_EQ(decoded->utterances.size(), c.utterances) << c.json.constData();
  }
  ::munmap(mapped, 2 * page);
}

TEST(MeetTranscriptTest, EncodesCompactlyAndRoundTrips) {
  // The first text mixes letters beyond ASCII, quotes, a line feed and a character outside the
  // basic plane, to exercise escaping and UTF-8. The last utterance has a speaker that is present
  // but empty, which is not the same as having none.
  const MeetTranscript original = transcript({
      {0, QStringLiteral("speaker_0"), QStringLiteral("Gr\u00FC\u00DFe \"quoted\"\n\U0001F680"), 0, 1.5},
      {1, std::nullopt, "Yes", 1.5, 2},
      {2, QString(), "", 2, 2},
  });
  const auto json = original.encode();
  ASSERT_TRUE(json.has_value());

  const QJsonObject second = QJsonDocument::fromJson(*json).object()["utterances"].toArray()[1].toObject();
  EXPECT_EQ(second.keys(), (QStringList{"end", "id", "start", "text"})) << "no speaker key without a speaker";
  // Holds for the empty speaker only if its key is written: without the key it would come back as
  // no speaker. Null and empty strings compare equal in Qt, so "" matches the original.
  EXPECT_EQ(MeetTranscript::decode(*json), original);
  // The same text has to decode alike as bytes and as a QString.
  EXPECT_EQ(MeetTranscript::decode(QString::fromUtf8(*json)), original);

  EXPECT_EQ(transcript({}).encode(), QByteArray(R"({"utterances":[]})"));
  // Pins the exact bytes: keys in alphabetical order, no spaces, and whole times without a
  // fraction, so 2.0 is written as 2.
  EXPECT_EQ(transcript({{1, std::nullopt, "Yes", 1.5, 2}, {2, QStringLiteral("A"), "a\"b", 2, 3}}).encode(),
            QByteArray(R"({"utterances":[{"end":2,"id":1,"start":1.5,"text":"Yes"},)"
                       R"({"end":3,"id":2,"speaker":"A","start":2,"text":"a\"b"}]})"));
  // JSON has no way to write NaN, so encoding gives no value instead of a text that could not be
  // read back.
  EXPECT_FALSE(transcript({{0, std::nullopt, "t", qQNaN(), 1}}).encode().has_value());
}

TEST(MeetTranscriptTest, EmptyUtteranceListDecodesToAnEmptyTranscript) {
  // An empty list is a valid transcript, and the questions asked of it below must work without any
  // utterance.
  const auto empty = MeetTranscript::decode(QStringLiteral(R"({"utterances":[]})"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->utterances.isEmpty());
  EXPECT_FALSE(empty->hasSpeakers());
  EXPECT_EQ(empty->speakerOffset(), 0);
  EXPECT_EQ(empty->plainText(), "");
}

TEST(MeetTranscriptTest, DecodesAreCountedFailedOnesToo) {
  // The counters may already have moved in other tests, so both checks here compare by difference.
  const qint64 before = MeetTranscriptDiagnostics::decodes();
  MeetTranscript::decode(QStringLiteral(R"({"utterances":[]})"));
  // The result is dropped on purpose: a text that fails still counts as one decode.
  MeetTranscript::decode(QStringLiteral("broken"));
  EXPECT_EQ(MeetTranscriptDiagnostics::decodes(), before + 2);

  const qint64 rows = MeetTranscriptDiagnostics::rowsBuilt();
  MeetTranscriptDiagnostics::countRowBuilt();
  EXPECT_EQ(MeetTranscriptDiagnostics::rowsBuilt(), rows + 1);
}

TEST(MeetSpeakerLabelsTest, NumberedKeys) {
  struct Case {
    QString key;
    std::optional<qint64> index;
  };
  // The word "speaker" in any letter case must come first, then spaces, underscores or hyphens in
  // any mix, then ASCII digits, with the same separators allowed at the end. A hyphen separates
  // and is no minus, so "Speaker-2" is 2, while a plus may stand right before the digits. Tabs, a
  // leading space and other scripts' digits are refused. A number beyond 64 bits gives no index
  // instead of wrapping round.
  const Case cases[] = {
      {"SPEAKER_00", 0},
      {"speaker_1", 1},
      {"Speaker 2", 2},
      {"Speaker-2", 2},
      {"speaker 5", 5},
      {"speaker__-- 7 _", 7},
      {"speaker+3", 3},
      {"speaker-+3", 3},
      {"speaker9223372036854775807", 9223372036854775807},
      {"speaker9223372036854775808", std::nullopt},
      {"speaker", std::nullopt},
      {"speaker__", std::nullopt},
      {"speakers", std::nullopt},
      {"speaker A", std::nullopt},
      {"speaker 1a", std::nullopt},
      {"speaker\t1", std::nullopt},
      {"speaker 1\t", std::nullopt},
      {"speaker 1.0", std::nullopt},
      {"speaker +", std::nullopt},
      {QStringLiteral("speaker \u0661"), std::nullopt},
      {" speaker 1", std::nullopt},
      {"A", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeetSpeakerLabels::index(c.key), c.index) << c.key.toStdString();
  }
}

TEST(MeetSpeakerLabelsTest, OffsetAndDisplayNames) {
  struct Case {
    QStringList keys;
    int offset;
    QStringList names;
  };
  // Rows containing a key numbered 0 get offset 1, wherever that key stands: in the fourth row
  // speaker_3 becomes "Speaker 4" and speaker_0 "Speaker 1". "Speaker 1" and "Speaker 2" have no
  // zero beside them, so they keep their numbers. Keys without a number are shown unchanged.
  const Case cases[] = {
      {{"SPEAKER_00", "SPEAKER_01"}, 1, {"Speaker 1", "Speaker 2"}},
      {{"Speaker 1", "Speaker 2"}, 0, {"Speaker 1", "Speaker 2"}},
      {{"speaker_0", "speaker 5"}, 1, {"Speaker 1", "Speaker 6"}},
      {{"speaker_3", "Host", "speaker_0"}, 1, {"Speaker 4", "Host", "Speaker 1"}},
      {{"A", "B"}, 0, {"A", "B"}},
      {{"speaker", "speakers", "speaker A", "speaker 1a"}, 0, {"speaker", "speakers", "speaker A", "speaker 1a"}},
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    // The offset has to come from all the keys together before any one is named; taken key by key,
    // speaker_3 would get no shift.
    const int offset = MeetSpeakerLabels::humanOffset(c.keys);
    EXPECT_EQ(offset, c.offset) << c.keys.join('|').toStdString();
    QStringList names;
    for (const QString& key : c.keys) names.append(MeetSpeakerLabels::displayName(key, {}, offset));
    EXPECT_EQ(names, c.names) << c.keys.join('|').toStdString();
  }
  // The largest 64-bit index plus one no longer fits a signed 64-bit integer, yet the name must
  // show the true sum and not a negative number.
  EXPECT_EQ(MeetSpeakerLabels::displayName("speaker9223372036854775807", {}, 1), "Speaker 9223372036854775808");
}

TEST(MeetSpeakerLabelsTest, UserNamesWinUnlessEmpty) {
  // An empty name falls back to the numbered label, so speaker_1 with offset 1 reads "Speaker 2".
  // A name of spaces is taken as the user's choice.
  const MeetSpeakerNames names{{"speaker_0", "Ada"}, {"speaker_1", ""}, {"Host", "   "}};
  EXPECT_EQ(MeetSpeakerLabels::displayName("speaker_0", names, 1), "Ada");
  EXPECT_EQ(MeetSpeakerLabels::displayName("speaker_1", names, 1), "Speaker 2");
  EXPECT_EQ(MeetSpeakerLabels::displayName("Host", names, 1), "   ");
  // The exact lookup misses, but numbering ignores letter case, so the key is still read as index
  // 0 and shown with the offset.
  EXPECT_EQ(MeetSpeakerLabels::displayName("SPEAKER_0", names, 1), "Speaker 1") << "names are looked up exactly";
}

TEST(MeetTranscriptTest, DisplayNamesOfUtterances) {
  // The first utterance's speaker_0 sets the offset to 1 for the whole transcript.
  const MeetTranscript t = transcript({
      utterance(0, QStringLiteral("speaker_0"), "Hello"),
      utterance(1, QStringLiteral("   "), "spaces"),
      utterance(2, QStringLiteral(" \t"), "tab"),
      utterance(3, std::nullopt, "none"),
      utterance(4, QStringLiteral(" speaker_1 "), "padded"),
      utterance(5, QStringLiteral("\n"), "line feed"),
  });
  EXPECT_EQ(t.displayName(t.utterances[0]), "Speaker 1");
  EXPECT_EQ(t.displayName(t.utterances[0], {{"speaker_0", "Ada"}}), "Ada");
  EXPECT_EQ(t.displayName(t.utterances[1]), std::nullopt);
  EXPECT_EQ(t.displayName(t.utterances[2]), std::nullopt);
  EXPECT_EQ(t.displayName(t.utterances[3]), std::nullopt);
  // The untrimmed key is the one looked up and numbered.
  EXPECT_EQ(t.displayName(t.utterances[4]), " speaker_1 ");
  EXPECT_EQ(t.displayName(t.utterances[5]), "\n") << "only spaces and tabs count as blank";
  EXPECT_TRUE(t.hasSpeakers());
}

TEST(MeetTranscriptTest, PlainText) {
  // speaker_0 is shifted to "Speaker 1"; a line without a speaker is written as its bare text,
  // with no colon.
  EXPECT_EQ(transcript({utterance(0, QStringLiteral("speaker_0"), "Hello"), utterance(1, std::nullopt, "Yes")})
                .plainText(),
            "Speaker 1: Hello\nYes");
  // A blank speaker is still labelled in plain text; an empty one is not.
  const MeetTranscript t = transcript({
      utterance(0, QStringLiteral("   "), "spaces"),
      utterance(1, QString(), "empty"),
      utterance(2, QStringLiteral("speaker 1"), "one"),
      utterance(3, QStringLiteral("Host"), "host"),
  });
  // An empty speaker does not count as a speaker, unlike a name made of a line feed.
  EXPECT_FALSE(transcript({utterance(1, QString(), "empty")}).hasSpeakers());
  // No key here is numbered 0, so "speaker 1" keeps its number and just takes the standard
  // spelling.
  EXPECT_EQ(t.plainText(), "   : spaces\nempty\nSpeaker 1: one\nHost: host");
  // Host is replaced by the given name, while the empty name for "speaker 1" is ignored and the
  // numbered label stays.
  EXPECT_EQ(t.plainText({{"Host", "Chair"}, {"speaker 1", ""}}), "   : spaces\nempty\nSpeaker 1: one\nChair: host");
}

}  // namespace
