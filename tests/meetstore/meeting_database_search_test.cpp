/*
 * Runs the stored-item queries against the process-wide database and compares the rows and counts
 * they return with exact expected values. A test first writes items through the fixture's helpers,
 * which wait for each asynchronous write to finish, and then reads back with fetchReadyRows,
 * countReady or both. The two queries take the same kinds, time range and text, so the tests also
 * hold them to the same idea of a match. Because the expected lists are exact, an item left in the
 * shared database by another test would break them.
 */
#include "meetstore/meeting_database.h"

#include "tests/meetstore/meeting_database_support.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

using namespace MeetDbTest;

namespace {

using Field = MeetReadyRow::Field;
const QList<MeetJobKind> bothKinds = {MeetJobKind::meeting, MeetJobKind::transcriber};

class MeetingDatabaseSearch : public ::testing::Test {
 protected:
  MeetingDatabase& db = MeetingDatabase::shared();

  // Returns the item as passed in, not as read back. Callers use its id to attach speaker names
  // and corrections afterwards.
  MeetItem stored(MeetItem value) {
    EXPECT_TRUE(wait(db.upsert(value)).has_value());
    return value;
  }
  // createdAt is on the scale that at() takes: an item made with 6 is expected to come back with
  // the time at(6).
  MeetItem ready(double createdAt, QString title, MeetJobKind kind = MeetJobKind::meeting) {
    return stored(item(kind, createdAt, MeetItemStatus::ready, std::move(title)));
  }

  // Gives the titles in the order the query returned them, so comparisons check the sorting as
  // well. The limit of 100 is well above what a test here stores. A failed fetch makes value()
  // throw, so it cannot pass for an empty result.
  QStringList found(const QString& text, QList<MeetJobKind> kinds = bothKinds) {
    QStringList titles;
    const QList<MeetReadyRow> rows = wait(db.fetchReadyRows(kinds, std::nullopt, std::nullopt, text, 100)).value();
    for (const MeetReadyRow& row : rows) {
      titles.append(row.title);
    }
    return titles;
  }
  // The text is optional here so that a test can tell no text at all from an empty one.
  qint64 counted(const std::optional<QString>& text, QList<MeetJobKind> kinds = bothKinds) {
    return wait(db.countReady(kinds, std::nullopt, std::nullopt, text)).value();
  }
};

}  // namespace

// The titles come in near pairs, so that reading the text as a pattern would bring in a second
// row: 50% would also find "500 attendees", and a_b would also find "axb review". Dropping the
// backslash would find "path C:temp".
TEST_F(MeetingDatabaseSearch, SearchTextIsLiteralNotAPattern) {
  ready(1, QStringLiteral("Budget 50% cut"));
  ready(2, QStringLiteral("500 attendees"));
  ready(3, QStringLiteral("axb review"));
  ready(4, QStringLiteral("a_b review"));
  ready(5, QStringLiteral("path C:\\temp"));
  ready(6, QStringLiteral("path C:temp"));
  ready(7, QStringLiteral("it's \"quoted\"; --"));

  struct Case {
    QString text;
    QStringList titles;
  };
  // The one-character cases are the strictest: as a wildcard, % would return all seven rows
  // instead of one. The quoted case holds characters that are special in SQL, and BUDGET shows
  // that letter case is ignored.
  for (const Case& c : {Case{"50%", {"Budget 50% cut"}}, Case{"a_b", {"a_b review"}},
                        Case{"C:\\t", {"path C:\\temp"}}, Case{"\\", {"path C:\\temp"}},
                        Case{"'s \"quoted\"; --", {"it's \"quoted\"; --"}}, Case{"BUDGET", {"Budget 50% cut"}},
                        Case{"%", {"Budget 50% cut"}}, Case{"_", {"a_b review"}}}) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(found(c.text), c.titles);
    EXPECT_EQ(counted(c.text), c.titles.size());
  }
}

// Creation times rise from 1 to 8 in the order of storing, so the expected rows run backwards,
// newest first.
TEST_F(MeetingDatabaseSearch, EachHitReportsWhereItMatched) {
  // Here the word is only in the file name, and the hit is still reported as Field::title.
  MeetItem byFile = item(MeetJobKind::transcriber, 1, MeetItemStatus::ready, QStringLiteral("Call"));
  byFile.sourceFilename = QStringLiteral("zebra.mp3");
  stored(byFile);
  MeetItem bySummary = item(MeetJobKind::meeting, 2, MeetItemStatus::ready, QStringLiteral("Plan"));
  bySummary.summary = QStringLiteral("The zebra crossing");
  stored(bySummary);
  MeetItem byTranscript = item(MeetJobKind::meeting, 3, MeetItemStatus::ready, QStringLiteral("Notes"));
  byTranscript.transcript = QStringLiteral("a zebra ran");
  stored(byTranscript);
  const MeetItem bySpeaker = ready(4, QStringLiteral("Standup"));
  ASSERT_TRUE(wait(db.setSpeakerName(bySpeaker.id, QStringLiteral("speaker_0"), QStringLiteral("Zebra Jones"))));
  // The correction's replacement text is searched and is reported as Field::transcript, although
  // the item's own transcript was not set here.
  const MeetItem byCorrection = ready(5, QStringLiteral("Review"));
  ASSERT_TRUE(wait(db.setWordCorrection(byCorrection.id, QStringLiteral("zee bra"), QStringLiteral("zebra"))));
  MeetItem everywhere = item(MeetJobKind::meeting, 6, MeetItemStatus::ready, QStringLiteral("Zebra day"));
  everywhere.summary = QStringLiteral("zebra");
  everywhere.transcript = QStringLiteral("zebra");
  everywhere.durationSeconds = 61;
  stored(everywhere);
  ASSERT_TRUE(wait(db.setSpeakerName(everywhere.id, QStringLiteral("speaker_1"), QStringLiteral("zebra"))));
  // Not searched: the transcript JSON, heard words, speaker keys, unfinished items.
  MeetItem notSearched = item(MeetJobKind::meeting, 7, MeetItemStatus::ready, QStringLiteral("Quiet"));
  notSearched.transcriptJSON = QStringLiteral("{\"zebra\":1}");
  stored(notSearched);
  // The same call as for byCorrection with the words swapped: the searched word is now the one
  // being replaced, so it must not match.
  ASSERT_TRUE(wait(db.setWordCorrection(notSearched.id, QStringLiteral("zebra"), QStringLiteral("horse"))));
  ASSERT_TRUE(wait(db.setSpeakerName(notSearched.id, QStringLiteral("zebra"), QStringLiteral("Ann"))));
  // The title would match and the time would put it first, so only its status keeps it out.
  stored(item(MeetJobKind::meeting, 8, MeetItemStatus::processing, QStringLiteral("Zebra in progress")));

  const QList<MeetReadyRow> rows =
      wait(db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, QStringLiteral("zebra"), 10)).value();
  QList<QPair<QString, QList<Field>>> matches;
  for (const MeetReadyRow& row : rows) matches.append({row.title, row.matchedIn});
  const QList<QPair<QString, QList<Field>>> expected = {
      {"Zebra day", {Field::title, Field::summary, Field::transcript, Field::speaker}},
      {"Review", {Field::transcript}},
      {"Standup", {Field::speaker}},
      {"Notes", {Field::transcript}},
      {"Plan", {Field::summary}},
      {"Call", {Field::title}}};
  EXPECT_EQ(matches, expected);
  // Stops here on an empty result, since first() must not be called on an empty list.
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_EQ(rows.first().id, everywhere.id);
  EXPECT_EQ(rows.first().kind, MeetJobKind::meeting);
  EXPECT_EQ(rows.first().createdAt, at(6));
  EXPECT_EQ(rows.first().durationSeconds, 61.0);
  EXPECT_EQ(rows.first().summary, QStringLiteral("zebra"));
  // Counts items, not matching fields: "Zebra day" matches in four places and adds one.
  EXPECT_EQ(counted(QStringLiteral("zebra")), 6);
}

// The failed item has time 25, inside the range queried below, and an accepted kind. Its absence
// therefore shows that the status is filtered in range queries too.
TEST_F(MeetingDatabaseSearch, KindsAndTimeRangeFilterAndNoKindsFindNothing) {
  ready(10, QStringLiteral("m10"));
  ready(20, QStringLiteral("m20"));
  ready(30, QStringLiteral("t30"), MeetJobKind::transcriber);
  stored(item(MeetJobKind::meeting, 25, MeetItemStatus::failed, QStringLiteral("failed")));

  EXPECT_EQ(found(QString(), {MeetJobKind::meeting}), QStringList({"m20", "m10"}));
  EXPECT_EQ(found(QString(), {}), QStringList());
  // The text would match m10 and m20 if an empty list of kinds meant no filter. It means no kinds,
  // so the count is 0.
  EXPECT_EQ(counted(QStringLiteral("m"), {}), 0);
  EXPECT_EQ(counted(std::nullopt, {}), 0);

  // [from, to): the start is in, the end is out.
  const auto ranged = wait(db.fetchReadyRows(bothKinds, at(20), at(30), std::nullopt, 10)).value();
  ASSERT_EQ(ranged.size(), 1);
  EXPECT_EQ(ranged.first().title, QStringLiteral("m20"));
  // With no end given the range is open: m20 and t30 count, m10 is too early, and the failed item
  // stays out.
  EXPECT_EQ(wait(db.countReady(bothKinds, at(20), std::nullopt, std::nullopt)), qint64(2));
}

TEST_F(MeetingDatabaseSearch, AnEmptyTextMatchesEveryReadyItemAndReportsNoFields) {
  ready(1, QStringLiteral("one"));
  ready(2, QStringLiteral("two"), MeetJobKind::transcriber);
  // The first value is an absent text, the second a present but empty one. Both must behave as no
  // text filter.
  for (const std::optional<QString>& text : {std::optional<QString>(), std::optional(QString())}) {
    const auto rows = wait(db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, text, 10)).value();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].matchedIn.isEmpty());
    EXPECT_TRUE(rows[1].matchedIn.isEmpty());
    EXPECT_EQ(counted(text), 2);
  }
}

// Three items share time 50 and the page size is 2, so the page break falls inside the tie. A
// cursor with the time alone would either skip the third item or return the first two again, which
// is why it also carries the id.
TEST_F(MeetingDatabaseSearch, PagingAcrossEqualCreationTimesMissesAndRepeatsNothing) {
  QList<QString> ids;
  // The tied items have the same title, so they can be told apart only by id.
  for (int i = 0; i < 3; ++i) ids.append(idText(ready(50, QStringLiteral("tie")).id));
  ready(40, QStringLiteral("older"));
  std::sort(ids.begin(), ids.end(), std::greater<>());

  const auto first = wait(db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, std::nullopt, 2)).value();
  ASSERT_EQ(first.size(), 2);
  const MeetPageCursor cursor{first.last().createdAt, first.last().id};
  const auto second = wait(db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, std::nullopt, 2, cursor)).value();
  ASSERT_EQ(second.size(), 2);
  // Ties come by descending id text; the cursor's row is not repeated.
  EXPECT_EQ(QStringList({idText(first[0].id), idText(first[1].id), idText(second[0].id)}), QStringList(ids));
  // Once the tie is used up, the second page goes on to the item at time 40.
  EXPECT_EQ(second[1].title, QStringLiteral("older"));
}
