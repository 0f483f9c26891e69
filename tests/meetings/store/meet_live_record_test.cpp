/*
 * Covers the saved record of a live meeting: its JSON form, the tolerance and strictness of
 * reading it back, and the bookkeeping of its audio pieces. Records go through encode and decode,
 * and some tests also inspect the JSON itself, because a round trip alone would not notice a
 * renamed key. Reading accepts null and unknown keys but turns down the whole record when a
 * required or mistyped value is found. The last test checks when an upload link counts as expired.
 */
#include "meetings/store/meet_live_record.h"

#include "tests/support/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Pieces start every 30 s but last 32.5 s, so neighbours overlap by 2.5 s: piece 1 runs from 30 to
// 62.5 and piece 2 starts at 60.
MeetLiveChunk piece(qint64 number, bool uploaded = false, bool noticed = false,
                    std::optional<QString> refused = std::nullopt) {
  return MeetLiveChunk{number, number * 30.0, 32.5, 4096, false, uploaded, noticed, std::move(refused)};
}

QList<qint64> numbers(const QList<MeetLiveChunk>& pieces) {
  QList<qint64> out;
  for (const MeetLiveChunk& p : pieces) out.append(p.number);
  return out;
}

// Gives every top-level key a value that differs from a new record, so a field lost in writing or
// reading breaks the comparison. complete is false on purpose, since that must stay distinct from
// absent, and the end time has odd milliseconds so that rounding to seconds would show.
MeetLiveRecord fullRecord() {
  MeetLiveRecord record;
  record.phase = MeetLiveRecord::Phase::done;
  record.meetingID = QStringLiteral("m-42");
  record.settings = MeetLiveSettings{30, 2.5, 5, 120, 25, 480, 4, 900, 1500};
  record.chunks = {piece(0, true, true), piece(1, false, false, QStringLiteral("cut_failed"))};
  record.chunks[1].isLast = true;
  record.callEndedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'123'456, Qt::UTC);
  record.recordingSeconds = 62.25;
  record.complete = false;
  record.missing = {MeetLiveGap{10, 12.5, QStringLiteral("lost")}};
  record.summaryMissing = true;
  record.fallbackReason = QStringLiteral("open_timeout");
  record.summaryRetryBlocked = true;
  return record;
}

TEST(MeetLiveRecordTest, NewRecordIsWrittenAsFourKeys) {
  const auto json = MeetLiveRecord{}.encode();
  ASSERT_TRUE(json.has_value());
  // Absent optionals are left out and not written as null, and so is summaryRetryBlocked while it
  // is false. Empty lists and a false summaryMissing are written, and the broken records below
  // show that reading requires them.
  EXPECT_EQ(QJsonDocument::fromJson(*json).object(),
            (QJsonObject{{"phase", "opening"}, {"chunks", QJsonArray()}, {"missing", QJsonArray()},
                         {"summaryMissing", false}}));
  EXPECT_EQ(MeetLiveRecord::decode(*json), MeetLiveRecord{});
}

TEST(MeetLiveRecordTest, EveryFieldRoundTripsUnderItsStoredKey) {
  const MeetLiveRecord record = fullRecord();
  const auto json = record.encode();
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(MeetLiveRecord::decode(*json), record);

  const QJsonObject object = QJsonDocument::fromJson(*json).object();
  // QJsonObject returns its keys sorted, so this order does not depend on how the record is
  // written.
  EXPECT_EQ(object.keys(), (QStringList{"callEndedAt", "chunks", "complete", "fallbackReason", "meetingID", "missing",
                                        "phase", "recordingSeconds", "settings", "summaryMissing",
                                        "summaryRetryBlocked"}));
  // Seconds since the start of 2001 (UTC).
  EXPECT_DOUBLE_EQ(object["callEndedAt"].toDouble(), 1'700'000'123.456 - 978'307'200.0);
  // Gaps use from_s and to_s, unlike the camel case of the other keys. The broken records below
  // include a gap with camel case names, which is refused.
  EXPECT_EQ(object["missing"].toArray()[0].toObject().keys(), (QStringList{"from_s", "reason", "to_s"}));
  EXPECT_EQ(object["chunks"].toArray()[1].toObject()["refusedReason"], "cut_failed");
  EXPECT_FALSE(object["chunks"].toArray()[0].toObject().contains("refusedReason"));
  EXPECT_EQ(object["settings"].toObject()["maxChunks"], 480);
}

TEST(MeetLiveRecordTest, ReadsRecordsOfEarlierRuns) {
  const QByteArray stored = R"({"phase":"open","meetingID":"m-1","chunks":[{"number":0,"startSeconds":0,)"
                            R"("durationSeconds":30,"bytes":100,"isLast":false,"uploaded":true,"noticed":false,)"
                            R"("refusedReason":null}],"missing":[],"summaryMissing":false,"complete":null,)"
                            R"("callEndedAt":0.5,"futureKey":{"x":1}})";
  // Null for complete and refusedReason reads as absent, and the unknown futureKey is skipped. The
  // end time of 0.5 means half a second into 2001.
  const auto record = MeetLiveRecord::decode(stored);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->phase, MeetLiveRecord::Phase::open);
  EXPECT_EQ(record->meetingID, "m-1");
  EXPECT_EQ(record->chunks, (QList<MeetLiveChunk>{MeetLiveChunk{0, 0, 30, 100, false, true, false, std::nullopt}}));
  EXPECT_FALSE(record->complete.has_value());
  EXPECT_EQ(record->callEndedAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0, 0, 500), Qt::UTC));
}

TEST(MeetLiveRecordTest, BrokenRecordsAreUnreadable) {
  // %1 takes the pieces, %2 the gaps and %3 further top-level fields, which must bring their own
  // leading comma.
  const QString valid = R"({"phase":"open","chunks":[%1],"missing":[%2],"summaryMissing":false%3})";
  const QString goodPiece =
      R"({"number":0,"startSeconds":0,"durationSeconds":1,"bytes":1,"isLast":false,"uploaded":false,"noticed":false})";
  // Proves that the template and the good piece can be read, so each refusal built from them comes
  // from the one thing changed.
  ASSERT_TRUE(MeetLiveRecord::decode(valid.arg(goodPiece, "", "").toUtf8()).has_value());
  struct Case {
    const char* name;
    QString json;
  };
  // One bad value anywhere, even deep in a piece or in the settings, makes the whole record
  // unreadable. Whole numbers are checked strictly: 0.5 is not cut to 0. The largest 64-bit number
  // is refused because nextChunkNumber has to give the number after the highest piece, and there
  // is none.
  const Case cases[] = {
      {"not json", "{"},
      {"array", "[]"},
      {"unknown phase", R"({"phase":"Open","chunks":[],"missing":[],"summaryMissing":false})"},
      {"phase missing", R"({"chunks":[],"missing":[],"summaryMissing":false})"},
      {"chunks missing", R"({"phase":"open","missing":[],"summaryMissing":false})"},
      {"chunks null", R"({"phase":"open","chunks":null,"missing":[],"summaryMissing":false})"},
      {"missing absent", R"({"phase":"open","chunks":[],"summaryMissing":false})"},
      {"summaryMissing absent", R"({"phase":"open","chunks":[],"missing":[]})"},
      {"summaryMissing a number", R"({"phase":"open","chunks":[],"missing":[],"summaryMissing":0})"},
      {"meetingID a number", valid.arg("", "", R"(,"meetingID":5)")},
      {"complete a string", valid.arg("", "", R"(,"complete":"yes")")},
      {"callEndedAt a string", valid.arg("", "", R"(,"callEndedAt":"2024")")},
      {"piece number with a fraction", valid.arg(QString(goodPiece).replace(R"("number":0)", R"("number":0.5)"), "",
                                                 "")},
      {"piece number the largest whole number, with no number after it",
       valid.arg(QString(goodPiece).replace(R"("number":0)", R"("number":9223372036854775807)"), "", "")},
      {"piece bytes missing", valid.arg(QString(goodPiece).replace(R"("bytes":1,)", ""), "", "")},
      {"piece refusedReason a number", valid.arg(QString(goodPiece).replace("}", R"(,"refusedReason":1})"), "", "")},
      {"gap reason missing", valid.arg("", R"({"from_s":1,"to_s":2})", "")},
      {"gap in camel case", valid.arg("", R"({"fromSeconds":1,"toSeconds":2,"reason":"x"})", "")},
      {"settings incomplete", valid.arg("", "", R"(,"settings":{"chunkSeconds":30})")},
      {"settings maxChunks fractional",
       valid.arg("", "",
                 R"(,"settings":{"chunkSeconds":30,"overlapSeconds":2,"minChunkSeconds":5,"maxChunkSeconds":60,)"
                 R"("maxChunkMB":25,"maxChunks":4.5,"maxHours":4,"uploadLinkSeconds":900,"appPollMs":1500})")},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(MeetLiveRecord::decode(c.json.toUtf8()).has_value()) << c.name;
  }
}

TEST(MeetLiveRecordTest, NumbersWithoutAJsonFormAreNotWritten) {
  MeetLiveRecord record;
  // JSON cannot express infinity or NaN, so encode gives nothing at all instead of a record with a
  // damaged field.
  record.recordingSeconds = qInf();
  EXPECT_FALSE(record.encode().has_value());
  // Starts afresh, so the second refusal can come only from the NaN inside the piece, not from the
  // infinity set before.
  record = MeetLiveRecord{};
  record.chunks = {piece(0)};
  record.chunks[0].durationSeconds = qQNaN();
  EXPECT_FALSE(record.encode().has_value());
}

TEST(MeetLiveRecordTest, PieceBookkeeping) {
  MeetLiveRecord record;
  EXPECT_EQ(record.nextChunkNumber(), 0);
  EXPECT_TRUE(record.unsentChunks().isEmpty());
  EXPECT_FALSE(record.chunk(0).has_value());

  for (qint64 n : {0, 1, 3}) record.upsert(piece(n));
  // Piece 2 arrives after piece 3 and must be put between 1 and 3: the list stays ordered by
  // number, not by arrival.
  record.upsert(piece(2));
  EXPECT_EQ(numbers(record.chunks), (QList<qint64>{0, 1, 2, 3}));
  // A number already present replaces its piece, so the list does not grow and the uploaded mark
  // takes effect.
  record.upsert(piece(1, true));
  EXPECT_EQ(numbers(record.chunks), (QList<qint64>{0, 1, 2, 3}));
  EXPECT_TRUE(record.chunk(1)->uploaded);

  // Two pieces, but the highest number is 5, so the next is 6. Using the count would give 2 and,
  // with further pieces, run into number 5, which upsert would replace.
  record.chunks = {piece(0), piece(5)};
  EXPECT_EQ(record.nextChunkNumber(), 6) << "not the count of pieces";

  record.chunks = {piece(0, true, true), piece(1, true, false), piece(2, false, true),
                   piece(3, false, false, QStringLiteral("cut_failed")), piece(4, true, true, QStringLiteral("x")),
                   piece(5)};
  // A piece stays unsent until it is both uploaded and noticed, unless it was refused. Piece 1
  // lacks the notice, piece 2 the upload and piece 5 both; piece 3 has neither but was refused, so
  // it is not tried again.
  EXPECT_EQ(numbers(record.unsentChunks()), (QList<qint64>{1, 2, 5}));
}

TEST(MeetLiveRecordTest, PhaseRawValues) {
  const std::pair<MeetLiveRecord::Phase, const char*> phases[] = {
      {MeetLiveRecord::Phase::opening, "opening"}, {MeetLiveRecord::Phase::open, "open"},
      {MeetLiveRecord::Phase::ending, "ending"},   {MeetLiveRecord::Phase::closing, "closing"},
      {MeetLiveRecord::Phase::done, "done"},       {MeetLiveRecord::Phase::fellBack, "fellBack"},
  };
  for (const auto& [phase, raw] : phases) {
    EXPECT_EQ(rawValue(phase), QLatin1String(raw));
    EXPECT_EQ(fromRawValue<MeetLiveRecord::Phase>(QLatin1String(raw)), phase);
  }
  EXPECT_FALSE(fromRawValue<MeetLiveRecord::Phase>("fellback").has_value());
}

TEST(MeetLiveRecordTest, UploadLinkIsUsableOnlyBeforeItsMargin) {
  // The current time is passed in, so the results do not depend on when the test runs.
  const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
  const auto link = [&](qint64 msFromNow) {
    return MeetLiveUploadLink{QUrl(QStringLiteral("https://up.example.com/p")), {{"key", "k"}}, now.addMSecs(msFromNow)};
  };
  // The link must expire later than now plus the margin, which is 10 s by default: 10'000 ms is
  // just too early and 10'500 ms is enough.
  EXPECT_FALSE(link(10'000).isUsable(now)) << "expiring exactly at the default margin";
  EXPECT_TRUE(link(10'500).isUsable(now));
  EXPECT_FALSE(link(0).isUsable(now, 0)) << "strictly before";
  EXPECT_TRUE(link(1).isUsable(now, 0));
  // A margin that is not a finite number, or an invalid current time, makes the link unusable even
  // with a minute left.
  EXPECT_FALSE(link(60'000).isUsable(now, qQNaN()));
  EXPECT_FALSE(link(60'000).isUsable(now, qInf()));
  EXPECT_FALSE(link(60'000).isUsable(QDateTime()));
  EXPECT_EQ(link(5), link(5));
  EXPECT_NE(link(5), link(6));
}

}  // namespace
