/*
 * Checks how a parsed job result is written into a meeting item. The apply tests start from
 * retriedItem, whose old texts, failure and duration make it visible what is replaced, cleared or
 * left alone. apply changes the item in place and takes the finishing time from its caller, so a
 * fixed writerNow can be compared exactly. The last test also uses the shared meetings database
 * and waits for each step, since the update builds on the row inserted before it.
 */
#include "meetings/service/meet_result_writer.h"

#include "meetings/store/meeting_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

const QDateTime writerNow = QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc());

// An uploaded item that failed once and was retried.
MeetItem retriedItem() {
  return MeetItem{
      .id = QUuid::createUuid(),
      .kind = MeetJobKind::transcriber,
      .createdAt = QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc()),
      .status = MeetItemStatus::processing,
      .title = QStringLiteral("call.m4a"),
      .durationSeconds = 42.0,
      .sourceFilename = QStringLiteral("call.m4a"),
      .audioPath = QStringLiteral("/tmp/x/import.m4a"),
      .remoteJobID = QStringLiteral("job-7"),
      .transcript = QStringLiteral("old"),
      .transcriptJSON = std::nullopt,
      .summary = QStringLiteral("old summary"),
      .failureReason = QStringLiteral("meet_upload_failed"),
      .finishedAt = std::nullopt,
      .stopReason = std::nullopt,
      .attempts = 2,
      .promptID = QStringLiteral("p"),
      .promptName = QStringLiteral("Notes"),
      .promptText = QStringLiteral("Summarise"),
      .diarize = true,
      .audioUploaded = true,
      .lastError = QStringLiteral("transient"),
  };
}

// The ids jump from 0 to 2, as they do when a blank utterance is dropped, and the second speaker
// is missing. Both must survive encoding.
MeetTranscript twoUtterances() {
  return MeetTranscript{{
      {.id = 0, .speaker = QStringLiteral("A"), .text = QStringLiteral("Hi"), .start = 0, .end = 1.5},
      {.id = 2, .speaker = std::nullopt, .text = QStringLiteral("Bye"), .start = 1.5, .end = 3},
  }};
}

}  // namespace

TEST(MeetResultWriterTest, FullResultMakesTheItemReadyAndKeepsItsJobFields) {
  MeetItem item = retriedItem();
  // apply edits the item itself, so the untouched fields can only be compared against a copy taken
  // beforehand.
  const MeetItem before = item;
  const MeetJobResult result{.title = QStringLiteral("Budget review"),
                             .transcript = twoUtterances(),
                             .transcriptText = QStringLiteral("A: Hi\nBye"),
                             .summary = QStringLiteral("Agreed."),
                             .durationSeconds = 1.5};

  // The return value says whether the result held neither transcript text nor summary; false here
  // means there was content.
  EXPECT_FALSE(MeetResultWriter::apply(result, item, writerNow));

  EXPECT_EQ(item.status, MeetItemStatus::ready);
  EXPECT_EQ(item.title, QStringLiteral("Budget review"));
  EXPECT_EQ(item.transcript, QStringLiteral("A: Hi\nBye"));
  EXPECT_EQ(item.summary, QStringLiteral("Agreed."));
  EXPECT_EQ(item.durationSeconds, 1.5);
  EXPECT_EQ(item.finishedAt, writerNow);
  // The retried item came in with both a failure reason and a last error, so these checks prove
  // that success clears them.
  EXPECT_FALSE(item.failureReason);
  EXPECT_FALSE(item.lastError);
  // What the queue and the live road own stays as it was.
  EXPECT_EQ(item.attempts, before.attempts);
  EXPECT_EQ(item.remoteJobID, before.remoteJobID);
  EXPECT_EQ(item.audioUploaded, before.audioUploaded);
  EXPECT_EQ(item.audioPath, before.audioPath);
  EXPECT_EQ(item.promptText, before.promptText);
  EXPECT_EQ(item.createdAt, before.createdAt);
  EXPECT_EQ(item.live, before.live);
}

TEST(MeetResultWriterTest, EmptyPartsAreAbsent) {
  struct Case {
    const char* name;
    QString transcriptText;
    QString summary;
    bool empty;
  };
  const Case cases[] = {
      {"nothing", {}, {}, true},
      {"summary only", {}, QStringLiteral("Agreed."), false},
      {"text only", QStringLiteral("Hi"), {}, false},
  };
  for (const Case& c : cases) {
    MeetItem item = retriedItem();
    // A result with nothing in it still finishes the item: it becomes ready with a finishing time,
    // and the returned flag is what reports the emptiness.
    const bool empty = MeetResultWriter::apply({.transcriptText = c.transcriptText, .summary = c.summary}, item, writerNow);
    EXPECT_EQ(empty, c.empty) << c.name;
    EXPECT_EQ(item.status, MeetItemStatus::ready) << c.name;
    EXPECT_EQ(item.finishedAt, writerNow) << c.name;
    // The item came in with "old" and "old summary". An empty part clears the field to no value,
    // so neither the old text nor an empty string is left behind.
    EXPECT_EQ(item.transcript.has_value(), !c.transcriptText.isEmpty()) << c.name;
    EXPECT_EQ(item.summary.has_value(), !c.summary.isEmpty()) << c.name;
    EXPECT_FALSE(item.transcriptJSON) << c.name;
    EXPECT_EQ(item.title, QStringLiteral("call.m4a")) << c.name;  // no title: the item's stays
  }
}

TEST(MeetResultWriterTest, OnlyAPositiveDurationReplacesTheItems) {
  struct Case {
    std::optional<double> given;
    double kept;
  };
  // Missing, zero and negative durations leave the item's 42 seconds alone; 1.5 replaces them even
  // though it is shorter.
  const Case cases[] = {{std::nullopt, 42}, {0.0, 42}, {-5.0, 42}, {1.5, 1.5}};
  for (const Case& c : cases) {
    MeetItem item = retriedItem();
    MeetResultWriter::apply({.durationSeconds = c.given}, item, writerNow);
    // The -1 only labels a missing duration in the failure message.
    EXPECT_EQ(item.durationSeconds, c.kept) << c.given.value_or(-1);
  }
}

TEST(MeetResultWriterTest, TranscriptJsonLeavesOutAMissingSpeaker) {
  const auto json = MeetResultWriter::encodeTranscript(twoUtterances());
  ASSERT_TRUE(json);
  // Compact, and read back by member name.
  EXPECT_FALSE(json->contains(QLatin1Char(' ')));
  const QJsonObject top = QJsonDocument::fromJson(json->toUtf8()).object();
  EXPECT_EQ(top.keys(), QStringList{QStringLiteral("utterances")});
  const QJsonArray utterances = top.value("utterances").toArray();
  ASSERT_EQ(utterances.size(), 2);
  // Whole objects are compared, so an unexpected extra member fails the test as surely as a wrong
  // value.
  EXPECT_EQ(utterances.at(0).toObject(), (QJsonObject{{"id", 0}, {"speaker", "A"}, {"text", "Hi"}, {"start", 0}, {"end", 1.5}}));
  EXPECT_EQ(utterances.at(1).toObject(), (QJsonObject{{"id", 2}, {"text", "Bye"}, {"start", 1.5}, {"end", 3}}));
  EXPECT_FALSE(utterances.at(1).toObject().contains(QStringLiteral("speaker")));
  EXPECT_FALSE(json->contains(QStringLiteral("null")));

  // No transcript gives no JSON at all, not an object with an empty list.
  EXPECT_FALSE(MeetResultWriter::encodeTranscript(std::nullopt));
}

// The written item goes through the real meetings file and reads back whole.
TEST(MeetResultWriterTest, WrittenItemRoundTripsThroughTheDatabase) {
  MeetItem item = retriedItem();
  // The row is stored while the item is still processing, which is the status the later update
  // names.
  auto inserting = MeetingDatabase::shared().upsert(item);
  inserting.waitForFinished();
  ASSERT_TRUE(inserting.result().has_value());

  MeetResultWriter::apply({.title = QStringLiteral("Budget review"),
                           .transcript = twoUtterances(),
                           .transcriptText = QStringLiteral("A: Hi\nBye"),
                           .summary = QStringLiteral("Agreed.")},
                          item, writerNow);
  // The item in hand is already ready, so the set describes the row as stored, not the new values:
  // processing is what the insert left there.
  auto updating = MeetingDatabase::shared().update(item, {MeetItemStatus::processing});
  updating.waitForFinished();
  ASSERT_EQ(updating.result(), true);

  auto fetching = MeetingDatabase::shared().fetchItem(item.id);
  fetching.waitForFinished();
  // The result is an optional inside an optional; the outer one must hold a value before the inner
  // one can be taken out.
  ASSERT_TRUE(fetching.result().has_value());
  const std::optional<MeetItem> stored = *fetching.result();
  ASSERT_TRUE(stored);
  // Equality covers the whole item, including what apply left alone, such as the 42 seconds and
  // the two attempts.
  EXPECT_EQ(*stored, item);
  EXPECT_EQ(stored->decodedTranscript(), twoUtterances());
}
