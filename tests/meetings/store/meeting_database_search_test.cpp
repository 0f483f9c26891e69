/*
 * Checks MeetingDatabase's text search against a second answer computed with plain SQL LIKE, then
 * checks that deleted text leaves the search indexes and the database file. The fixture stores
 * items through the asynchronous calls and compares titles, matched fields, order and counts;
 * likeSearch reads the same file over a connection of its own, so a write has to be awaited before
 * the two are compared. The later tests look at raw bytes and index tables, and use semaphores to
 * hold the erasing at a chosen point while searches and writes go on. Deleting answers before the
 * erasing ends, so checks of the disk first wait on whenDeletedTextErased. Tests of quitting and
 * reopening use files and instances of their own.
 */
#include "meetings/store/meeting_database.h"

#include "tests/meetings/store/meeting_database_support.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSemaphore>
#include <QThread>

#include <utility>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace MeetDbTest;

namespace {

using Field = MeetReadyRow::Field;
// Passed where the kind should not narrow a search. An empty list is no substitute for it, because
// a search with no kinds finds nothing.
const QList<MeetJobKind> bothKinds = {MeetJobKind::meeting, MeetJobKind::transcriber};

// The search read without any index: LIKE over every searched text, written
// out here as the database answered before it had one, so the index has an
// independent answer to agree with. A text of one or two characters with a
// letter or digit is looked for where a word begins: at the start, after a
// space or after a line break. One "label: fields" entry per ready item found, newest first.
QStringList likeSearch(const QString& path, const QString& text, const QHash<QString, QString>& labels) {
  // The backslash is escaped first. Done later, it would also double the backslashes just put
  // before % and _, and these would act as wildcards again. "50%_off" becomes "50\%\_off".
  QString pattern = text;
  pattern.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  pattern.replace(QLatin1Char('%'), QStringLiteral("\\%"));
  pattern.replace(QLatin1Char('_'), QStringLiteral("\\_"));
  // The length is counted in code points, so an emoji made of two UTF-16 units counts as one
  // character. "bu" and "5%" are looked for at word beginnings; "%" and a lone emoji hold no
  // letter or digit and are looked for anywhere; "bud" is long enough to be looked for anywhere.
  const bool wordStart = text.toStdU32String().size() < 3 &&
                         std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); });
  // For "bu" the three patterns are "bu%", "% bu%" and "%\nbu%", one for each place a word can
  // begin. For any other text all three are the same "%text%", so one statement with three
  // parameters serves both cases.
  const QByteArray bound[] = {
      (wordStart ? pattern + '%' : '%' + pattern + '%').toUtf8(),
      (wordStart ? "% " + pattern + '%' : '%' + pattern + '%').toUtf8(),
      (wordStart ? "%\n" + pattern + '%' : '%' + pattern + '%').toUtf8(),
  };
  // The numbered parameters are reused for every column, so three binds are enough for the whole
  // statement. The outer parentheses keep the ORs together where the condition is joined with AND
  // inside the EXISTS subqueries.
  const auto like = [](const char* column) {
    return QStringLiteral("(%1 LIKE ?1 ESCAPE '\\' OR %1 LIKE ?2 ESCAPE '\\' OR %1 LIKE ?3 ESCAPE '\\')")
        .arg(QLatin1String(column));
  };
  // After the id come four flags in the order of the fields array below. A match in the file name
  // counts as title, and a match in a correction's replacement counts as transcript, which is how
  // the database reports them too. The search text itself is bound and never becomes part of the
  // SQL.
  const QByteArray sql =
      QStringLiteral(
          "SELECT id, (%1 OR %2), %3,\n"
          "  (%4 OR EXISTS (SELECT 1 FROM meet_word_corrections c WHERE c.item_id = meet_items.id AND %5)),\n"
          "  EXISTS (SELECT 1 FROM meet_speaker_names n WHERE n.item_id = meet_items.id AND %6)\n"
          "FROM meet_items WHERE status = 'ready' AND (%1 OR %2 OR %3 OR %4\n"
          "  OR EXISTS (SELECT 1 FROM meet_speaker_names n WHERE n.item_id = meet_items.id AND %6)\n"
          "  OR EXISTS (SELECT 1 FROM meet_word_corrections c WHERE c.item_id = meet_items.id AND %5))\n"
          "ORDER BY created_at DESC, id DESC;")
          .arg(like("title"), like("source_filename"), like("summary"), like("transcript"), like("c.replacement"),
               like("n.display_name"))
          .toUtf8();
  QStringList hits;
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  // This second connection sees only what has been committed. When opening or preparing fails, the
  // failure is recorded and an empty list comes back; finalizing a null statement and closing a
  // null handle are both harmless in SQLite.
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
  } else {
    // The byte length is passed explicitly, so a text with a NUL inside is bound whole rather than
    // cut off by the binding.
    for (int i = 0; i < 3; ++i) sqlite3_bind_text(stmt, i + 1, bound[i].constData(), int(bound[i].size()), SQLITE_TRANSIENT);
    const char* const fields[] = {"title", "summary", "transcript", "speaker"};
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      QStringList matched;
      for (int i = 0; i < 4; ++i) {
        // A missing summary, transcript or file name makes its LIKE yield NULL, and SQLite reads
        // NULL as the integer 0, so an absent column counts as no match.
        if (sqlite3_column_int(stmt, 1 + i) != 0) matched.append(QString::fromLatin1(fields[i]));
      }
      const QString id = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      // An item without a label shows up under its id, so an unexpected hit can still be told
      // apart in a failure message.
      hits.append(labels.value(id, id) + QStringLiteral(": ") + matched.join(QLatin1Char(',')));
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return hits;
}

// Ready-made steps for the tests: store items, search by text, count, and compare with likeSearch.
// The helpers block on the returned futures, so a test built from them runs as a plain sequence;
// tests about overlapping work call the database directly instead.
class MeetingDatabaseSearch : public ::testing::Test {
 protected:
  MeetingDatabase& db = MeetingDatabase::shared();

  // Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. It returns
  // the item as it was passed in, so the caller has its id for later calls.
  MeetItem stored(MeetItem value) {
    EXPECT_TRUE(wait(db.upsert(value)).has_value());
    return value;
  }
  MeetItem ready(double createdAt, QString title, MeetJobKind kind = MeetJobKind::meeting) {
    return stored(item(kind, createdAt, MeetItemStatus::ready, std::move(title)));
  }

  // Titles in the order the database returns them, which lets one comparison check both the
  // matches and their order. The limit of 100 lies far above what these tests store, so nothing is
  // cut off.
  QStringList found(const QString& text, QList<MeetJobKind> kinds = bothKinds) {
    QStringList titles;
    const QList<MeetReadyRow> rows = wait(db.fetchReadyRows(kinds, std::nullopt, std::nullopt, text, 100)).value();
    for (const MeetReadyRow& row : rows) {
      titles.append(row.title);
    }
    return titles;
  }
  // Counts without a cap, so the result is the exact number. A missing text and an empty one are
  // both accepted and mean no text filter.
  qint64 counted(const std::optional<QString>& text, QList<MeetJobKind> kinds = bothKinds) {
    return wait(db.countReady(kinds, std::nullopt, std::nullopt, text)).value();
  }

  // Items known by a short label in the hits below.
  MeetItem labelled(const QString& label, MeetItem value) {
    // The label is kept under the item's id text, the same spelling as the id column, because
    // likeSearch looks labels up by what it reads from that column. It has to be taken before the
    // item is moved away.
    labels.insert(idText(value.id), label);
    return stored(std::move(value));
  }
  // Writes the rows in the same "label: fields" form as likeSearch, so the lists can be compared
  // directly. The fields are joined in the order reported, which means that the order title,
  // summary, transcript, speaker is checked as well.
  QStringList hits(const QString& text, int limit) {
    QStringList out;
    const auto rows = wait(db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, text, limit)).value();
    for (const MeetReadyRow& row : rows) {
      QStringList matched;
      for (const Field field : row.matchedIn) matched.append(rawValue(field));
      out.append(labels.value(idText(row.id), idText(row.id)) + QStringLiteral(": ") + matched.join(QLatin1Char(',')));
    }
    return out;
  }
  // The same items, fields, order and count as LIKE finds: a whole list
  // (straight from the index for three characters or more), and a short
  // page (the newest rows first, then the index).
  void expectSameAsLike(const QString& text) {
    SCOPED_TRACE(QStringLiteral("search text \"%1\"").arg(text).toStdString());
    // The LIKE answer has no limit, so the limit of 1000 must stay above the number of items a
    // test stores. With fewer than two hits, mid returns what there is, so the short page is
    // compared correctly for no hit or one hit too.
    const QStringList expected = likeSearch(db.filePath(), text, labels);
    EXPECT_EQ(hits(text, 1000), expected);
    EXPECT_EQ(hits(text, 2), expected.mid(0, 2));
    EXPECT_EQ(counted(text), expected.size());
  }

  QHash<QString, QString> labels;
};

}  // namespace

// The titles come in near pairs, so a character wrongly taken as a wildcard or an escape brings in
// the neighbour: "50%" must not find "500 attendees", "a_b" must not find "axb review", and "C:\t"
// must not find "path C:temp". A lone "%" or "_" has no letter or digit, so it is found in the
// middle of a word as well.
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
  for (const Case& c : {Case{"50%", {"Budget 50% cut"}}, Case{"a_b", {"a_b review"}},
                        Case{"C:\\t", {"path C:\\temp"}}, Case{"\\", {"path C:\\temp"}},
                        Case{"'s \"quoted\"; --", {"it's \"quoted\"; --"}}, Case{"BUDGET", {"Budget 50% cut"}},
                        Case{"%", {"Budget 50% cut"}}, Case{"_", {"a_b review"}}}) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(found(c.text), c.titles);
    EXPECT_EQ(counted(c.text), c.titles.size());
  }
}

// Stores one item for each place a search looks, one item that matches in all four fields, and
// others that hold the word only where it must not be found. The creation times run from 1 to 8,
// so the expected list, newest first, is the reverse of the order of storing.
TEST_F(MeetingDatabaseSearch, EachHitReportsWhereItMatched) {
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
  // Only the replacement of a correction is searched. Here the word is what was heard, and the
  // replacement is "horse", so the item must stay out of the result.
  ASSERT_TRUE(wait(db.setWordCorrection(notSearched.id, QStringLiteral("zebra"), QStringLiteral("horse"))));
  ASSERT_TRUE(wait(db.setSpeakerName(notSearched.id, QStringLiteral("zebra"), QStringLiteral("Ann"))));
  stored(item(MeetJobKind::meeting, 8, MeetItemStatus::processing, QStringLiteral("Zebra in progress")));

  const QList<MeetReadyRow> rows =
      wait(db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, QStringLiteral("zebra"), 10)).value();
  QList<QPair<QString, QList<Field>>> matches;
  for (const MeetReadyRow& row : rows) matches.append({row.title, row.matchedIn});
  // "Call" matched by its file name and is reported as title; "Review" matched by a correction and
  // is reported as transcript. The item still being processed and the one named "Quiet" are
  // absent, which leaves six.
  const QList<QPair<QString, QList<Field>>> expected = {
      {"Zebra day", {Field::title, Field::summary, Field::transcript, Field::speaker}},
      {"Review", {Field::transcript}},
      {"Standup", {Field::speaker}},
      {"Notes", {Field::transcript}},
      {"Plan", {Field::summary}},
      {"Call", {Field::title}}};
  EXPECT_EQ(matches, expected);
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_EQ(rows.first().id, everywhere.id);
  EXPECT_EQ(rows.first().kind, MeetJobKind::meeting);
  EXPECT_EQ(rows.first().createdAt, at(6));
  EXPECT_EQ(rows.first().durationSeconds, 61.0);
  EXPECT_EQ(rows.first().summary, QStringLiteral("zebra"));
  EXPECT_EQ(counted(QStringLiteral("zebra")), 6);
}

// The failed item lies at 25, inside the range from 20 to 30, so the range checks also show that
// only ready items are returned and counted.
TEST_F(MeetingDatabaseSearch, KindsAndTimeRangeFilterAndNoKindsFindNothing) {
  ready(10, QStringLiteral("m10"));
  ready(20, QStringLiteral("m20"));
  ready(30, QStringLiteral("t30"), MeetJobKind::transcriber);
  stored(item(MeetJobKind::meeting, 25, MeetItemStatus::failed, QStringLiteral("failed")));

  EXPECT_EQ(found(QString(), {MeetJobKind::meeting}), QStringList({"m20", "m10"}));
  EXPECT_EQ(found(QString(), {}), QStringList());
  EXPECT_EQ(counted(QStringLiteral("m"), {}), 0);
  EXPECT_EQ(counted(std::nullopt, {}), 0);

  // [from, to): the start is in, the end is out.
  const auto ranged = wait(db.fetchReadyRows(bothKinds, at(20), at(30), std::nullopt, 10)).value();
  ASSERT_EQ(ranged.size(), 1);
  EXPECT_EQ(ranged.first().title, QStringLiteral("m20"));
  EXPECT_EQ(wait(db.countReady(bothKinds, at(20), std::nullopt, std::nullopt)), qint64(2));
}

TEST_F(MeetingDatabaseSearch, AnEmptyTextMatchesEveryReadyItemAndReportsNoFields) {
  ready(1, QStringLiteral("one"));
  ready(2, QStringLiteral("two"), MeetJobKind::transcriber);
  // A missing text and an empty one must behave alike: no filter, and no field reported as
  // matched, since nothing was searched for.
  for (const std::optional<QString>& text : {std::optional<QString>(), std::optional(QString())}) {
    const auto rows = wait(db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, text, 10)).value();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].matchedIn.isEmpty());
    EXPECT_TRUE(rows[1].matchedIn.isEmpty());
    EXPECT_EQ(counted(text), 2);
  }
}

// Three items share the creation time 50, so a page of two ends in the middle of the tie. A cursor
// that compared only the time would either skip the third or return the first two again; with the
// id as well, the second page holds the third tie and then "older".
TEST_F(MeetingDatabaseSearch, PagingAcrossEqualCreationTimesMissesAndRepeatsNothing) {
  QList<QString> ids;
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
  EXPECT_EQ(second[1].title, QStringLiteral("older"));
}

// Stores texts chosen to be awkward for a full-text index and compares index and LIKE for a long
// list of search texts. A new kind of awkward text needs an item here and an entry in the list;
// without a stored counterpart the two sides may merely agree on nothing.
TEST_F(MeetingDatabaseSearch, TheIndexFindsWhatLikeFinds) {
  const auto with = [](double createdAt, QString title, std::optional<QString> transcript,
                       std::optional<QString> summary = std::nullopt, std::optional<QString> file = std::nullopt) {
    // An item with a source file name is stored as a transcriber job, any other as a meeting. The
    // file name is tested here, before it is moved into the item below.
    MeetItem value = item(file ? MeetJobKind::transcriber : MeetJobKind::meeting, createdAt, MeetItemStatus::ready,
                          std::move(title));
    value.transcript = std::move(transcript);
    value.summary = std::move(summary);
    value.sourceFilename = std::move(file);
    return value;
  };
  labelled("budget", with(1, "Budget Review", "we move the KUBERNETES cluster", "Q3 budget: 50% cut"));
  labelled("wildcards", with(2, "500 attendees", "the a_b test and the axb test", "line one\nline two"));
  labelled("german", with(3, "Müller & Söhne", "STRASSE und straße; MÜLLER und müller"));
  labelled("paths", with(4, "path C:\\temp", std::nullopt, std::nullopt, "C:temp.m4a"));
  labelled("syntax", with(5, "say \"hello\" it's", "NEAR(alpha beta) a AND b OR c NOT d col:value {x y}: z ^start "
                                                  "pre* -minus +plus (paren)"));
  // The Kelvin sign and the long s turn into k and s under full Unicode case folding, but LIKE
  // folds only ASCII letters. So "KELVIN k" and "LONG S" must not find this title, although an
  // index with wider folding would offer it.
  labelled("folding", with(6, "Kelvin \u212A and long \u017F", "İstanbul ıi ǅ Ǆ"));
  labelled("others", with(7, "emoji 😀 party", "café or cafe\u0301; 会議の議事録"));
  // LIKE reads a text only up to a NUL.
  labelled("nul", with(8, QStringLiteral("before") + QChar(0) + QStringLiteral("after hidden"), "plain"));
  // Two names on one item show that names are searched one at a time: "ann\nbob" would match only
  // if the end of one name and the start of the next were read as a single text.
  const MeetItem speakers = labelled("speakers", with(9, "Standup", "short"));
  ASSERT_TRUE(wait(db.setSpeakerName(speakers.id, "speaker_0", "Jo Ann")));
  ASSERT_TRUE(wait(db.setSpeakerName(speakers.id, "speaker_1", "Bob Ek")));
  const MeetItem edited = labelled("edited", with(10, "Review", "the roadmap talk"));
  ASSERT_TRUE(wait(db.setSpeakerName(edited.id, "speaker_0", "Ann Rivera")));
  ASSERT_TRUE(wait(db.setWordCorrection(edited.id, "roadmap", "road map")));
  ASSERT_TRUE(wait(db.setWordCorrection(edited.id, "fifty off", "50%_off")));
  // Holds many of the searched words but is not ready, so it must not appear in any result. It has
  // a label so that a wrong hit would be easy to recognize.
  MeetItem unfinished = with(11, "Budget KUBERNETES Müller", "everything: budget kubernetes müller 50% a_b");
  unfinished.status = MeetItemStatus::processing;
  labelled("unfinished", unfinished);

  const QString nul = QStringLiteral("be") + QChar(0) + QStringLiteral("fore");
  const QStringList texts = {
      // Too short for a trigram (words' beginnings), and just long enough.
      "b", "bu", "BU", "ud", "ro", "Ro", "ye", "ne", "BUD", "budget", "BUDGET", "kubernetes", "Kubernetes", "   ",
      // LIKE's wildcards and escape character are text.
      "%", "50%", "5%", "_", "a_b", "a_", "\\", "C:\\t", "C:\\temp", "50%_off",
      // Quotes and FTS5 query syntax are text.
      "\"", "\"hello\"", "it's", "'", "NEAR(alpha", "a AND b", "AND", "OR c", "NOT", "col:value", "{x y}: z",
      "^start", "pre*", "*", "-minus", "+plus", "(paren)", "\" OR \"", "budget\" OR \"x",
      // Only ASCII letters fold; every other letter matches itself.
      "müller", "MÜLLER", "Müller", "mÜller", "straße", "STRASSE", "ü", "kelvin \u212A", "KELVIN k", "long \u017F",
      "LONG S", "İstanbul", "istanbul", "ıi", "ǅ", "ǆ", "Ǆ",
      // Other scripts, emoji, combining marks, line breaks.
      "😀", "😀 p", "café", "cafe\u0301", "cafe", "会議", "会議の", "line one\nline", "\n",
      // A NUL: in the stored text, and in the search text.
      "after", "before", "fore", nul,
      // Speaker names and replacements, each on its own; heard texts are not
      // searched.
      "Jo Ann", "ann", "ann\nbob", "Ann\nBob", "bob ek", "road map", "ROAD", "roadmap", "nothing like it"};
  for (const QString& text : texts) expectSameAsLike(text);
  // A few answers spelled out, so agreement is not agreement on nothing.
  EXPECT_EQ(hits("KUBERNETES", 10), QStringList({"budget: transcript"}));
  // "50%" is found in the replacement "50%_off", reported as transcript, and in the summary "Q3
  // budget: 50% cut". The title "500 attendees" is not a match, and the edited item comes first
  // because it is newer.
  EXPECT_EQ(hits("50%", 10), QStringList({"edited: transcript", "budget: summary"}));
  EXPECT_EQ(hits("ann\nbob", 10), QStringList());
  EXPECT_EQ(hits("MÜLLER", 10), QStringList({"german: transcript"}));
  EXPECT_EQ(hits("after", 10), QStringList());
  // Two characters find words that begin with them, not the middle of one.
  EXPECT_EQ(hits("bu", 10), QStringList({"budget: title,summary"}));
  EXPECT_EQ(hits("ud", 10), QStringList());
  // Both "roadmap" in the transcript and the replacement "road map" begin with "ro", yet the item
  // is listed once, with the field transcript named once.
  EXPECT_EQ(hits("ro", 10), QStringList({"edited: transcript"}));
}

// Takes one item through its whole life, from unfinished to deleted, and compares index and LIKE
// after the changes. The second item stays throughout, so a write that disturbed its neighbour's
// index entry would show as well.
TEST_F(MeetingDatabaseSearch, TheIndexFollowsEveryWrite) {
  MeetItem meeting = item(MeetJobKind::meeting, 1, MeetItemStatus::processing, QStringLiteral("Alpha plan"));
  labelled("meeting", meeting);
  // This item is stored twice, once by ready and once by labelled, so writing an unchanged item
  // again is also covered.
  labelled("other", ready(2, QStringLiteral("Omega other")));
  const QStringList texts = {"alpha", "omega", "kubernetes", "terraform", "summary", "Ann Rivera", "Bo Ek",
                             "road map", "street map"};
  // Runs the whole word list at every step, including words that are not stored yet or no longer
  // stored, so that both a missing entry and a leftover one are noticed.
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    for (const QString& text : texts) expectSameAsLike(text);
  };

  meeting.status = MeetItemStatus::ready;
  meeting.transcript = QStringLiteral("the kubernetes migration");
  meeting.summary = QStringLiteral("A summary");
  ASSERT_TRUE(wait(db.update(meeting)).value());
  check("ready with a transcript");
  EXPECT_EQ(hits("kubernetes", 10), QStringList({"meeting: transcript"}));

  meeting.transcript = QStringLiteral("the terraform migration");
  meeting.summary = std::nullopt;
  ASSERT_TRUE(wait(db.update(meeting)).value());
  // Other columns only: the index keeps its row as it is.
  meeting.attempts = 3;
  ASSERT_TRUE(wait(db.upsert(meeting)).has_value());
  check("transcript replaced, summary dropped");
  EXPECT_EQ(hits("kubernetes", 10), QStringList());
  EXPECT_EQ(hits("terraform", 10), QStringList({"meeting: transcript"}));

  ASSERT_TRUE(wait(db.setTitle(meeting.id, QStringLiteral("Omega plan"), {MeetItemStatus::ready})).value());
  check("renamed");
  // Both titles now contain "Omega". The other item was created at 2 and the meeting at 1, so
  // renaming the meeting does not move it to the front.
  EXPECT_EQ(hits("omega", 10), QStringList({"other: title", "meeting: title"}));

  ASSERT_TRUE(wait(db.setSpeakerName(meeting.id, QStringLiteral("speaker_0"), QStringLiteral("Ann Rivera"))));
  ASSERT_TRUE(wait(db.setWordCorrection(meeting.id, QStringLiteral("roadmap"), QStringLiteral("road map"))));
  check("a speaker named, a word corrected");
  // The same speaker key and the same heard text are used again, so these calls replace the
  // earlier values. That is why the later deletion of corrections reports one removed row, not
  // two.
  ASSERT_TRUE(wait(db.setSpeakerName(meeting.id, QStringLiteral("speaker_0"), QStringLiteral("Bo Ek"))));
  ASSERT_TRUE(wait(db.setWordCorrection(meeting.id, QStringLiteral("roadmap"), QStringLiteral("street map"))));
  check("renamed speaker, corrected again");
  EXPECT_EQ(hits("Ann Rivera", 10), QStringList());
  EXPECT_EQ(hits("street map", 10), QStringList({"meeting: transcript"}));
  ASSERT_TRUE(wait(db.setSpeakerName(meeting.id, QStringLiteral("speaker_0"), std::nullopt)));
  ASSERT_EQ(wait(db.deleteWordCorrections(meeting.id, std::nullopt)), qint64(1));
  check("name and correction removed");
  EXPECT_EQ(hits("Bo Ek", 10), QStringList());

  // The name is set again just before the delete, so that the final comparison also covers a
  // speaker's name that goes away together with its item.
  ASSERT_TRUE(wait(db.setSpeakerName(meeting.id, QStringLiteral("speaker_1"), QStringLiteral("Ann Rivera"))));
  ASSERT_TRUE(wait(db.deleteItem(meeting.id)).has_value());
  check("deleted with its speaker name");

  // The raw connection does not wait for the file's write lock, which the
  // delete's erase pass takes on a connection of its own: it writes once the
  // pass is over.
  db.whenDeletedTextErased().waitForFinished();
  RawDb raw(db.filePath());
  EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM meet_search_edits;")), QStringLiteral("0"));
  // What was indexed is exactly what was told to forget.
  raw.exec(QStringLiteral("INSERT INTO meet_search_items (meet_search_items) VALUES ('integrity-check');"
                          "INSERT INTO meet_search_edits (meet_search_edits, rank) VALUES ('integrity-check', 1);"));
}

TEST_F(MeetingDatabaseSearch, SearchesOfThreeCharactersOrMoreReadTheIndex) {
  ready(1, QStringLiteral("Zebra crossing"));
  ready(2, QStringLiteral("Zebra stripes"));
  ready(3, QStringLiteral("Lion"));
  ASSERT_EQ(counted(QStringLiteral("zebra")), 2);
  // An index emptied behind the database's back finds nothing; a text too
  // short for it is still read from the items.
  RawDb(db.filePath()).exec(QStringLiteral("INSERT INTO meet_search_items (meet_search_items) VALUES ('delete-all');"));
  EXPECT_EQ(counted(QStringLiteral("zebra")), 0);
  EXPECT_EQ(hits(QStringLiteral("zebra"), 1000), QStringList());
  EXPECT_EQ(counted(QStringLiteral("ze")), 2);
}

namespace {

// Every byte the database keeps on disk: its file and its write-ahead log.
QByteArray bytesOnDisk(const QString& path) {
  // Both files are needed, because a committed change can sit in the log before it reaches the
  // database file. A log that is absent or cannot be opened adds nothing.
  QByteArray bytes;
  for (const QString& name : {path, path + QStringLiteral("-wal")}) {
    QFile file(name);
    if (file.open(QIODevice::ReadOnly)) bytes += file.readAll();
  }
  return bytes;
}

// What of a word may stay on disk: the word itself, in a row or a logged
// page, and each of its trigrams, as the search index holds them.
QStringList tracesOf(const QByteArray& bytes, const QString& word) {
  // For "zebra" it looks for the word and for "zeb", "ebr" and "bra". The comparison is by exact
  // bytes, so it suits lowercase words that appear nowhere else; a trigram that also occurs in
  // ordinary text would be reported as a trace.
  QStringList traces;
  if (bytes.contains(word.toUtf8())) traces.append(word);
  for (qsizetype i = 0; i + 3 <= word.size(); ++i) {
    if (bytes.contains(word.mid(i, 3).toUtf8())) traces.append(word.mid(i, 3));
  }
  return traces;
}

}  // namespace

// Deletes five meetings in three rounds and inspects the bytes on disk after each. Meeting m owns
// words 2m and 2m+1, so meeting 1 has the third and fourth word of the list.
TEST_F(MeetingDatabaseSearch, DeletedMeetingsLeaveNoTextOnDisk) {
  // Two words per meeting (transcript and summary, a speaker's name) that
  // share no trigram with each other or with anything else stored.
  const QStringList words = {"wxxwzxj", "vxqxqkj", "zxwwvjx", "kxjjvkw", "qvkqwkx",
                             "qzkqkkz", "qqwjwzv", "jkvkzjx", "kjxzxxj", "xxxqvvw"};
  QList<MeetItem> meetings;
  for (int m = 0; m < 5; ++m) {
    MeetItem meeting = item(MeetJobKind::meeting, m, MeetItemStatus::ready, QStringLiteral("Meeting %1").arg(m));
    meeting.transcript = QStringLiteral("we talked about %1 today").arg(words[2 * m]);
    meeting.summary = QStringLiteral("All about %1.").arg(words[2 * m]);
    meetings.append(stored(meeting));
    ASSERT_TRUE(wait(db.setSpeakerName(meeting.id, QStringLiteral("speaker_0"),
                                       QStringLiteral("Ann %1").arg(words[2 * m + 1]))));
  }

  struct Step {
    const char* name;
    QList<int> deleted;  // submitted together, then awaited
  };
  // The meetings must be deleted in ascending order without gaps, since the checks below take
  // every index under gone as deleted. After the second step gone is 3, which stands for meetings
  // 0, 1 and 2.
  const Step steps[] = {{"one", {0}}, {"several", {1, 2}}, {"all the rest", {3, 4}}};
  int gone = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    QList<QFuture<MeetingDatabaseResult<void>>> deletes;
    // The deletes of a step are submitted before any is awaited, so that several can be pending
    // together and the erasing has to cope with more than one item.
    for (const int m : step.deleted) deletes.append(db.deleteItem(meetings[m].id));
    for (const auto& deleted : deletes) ASSERT_TRUE(wait(deleted).has_value());
    gone += int(step.deleted.size());
    // Gone from every search at once; from the file once the erasing ends.
    for (int m = 0; m < gone; ++m) EXPECT_EQ(found(words[2 * m]), QStringList());
    db.whenDeletedTextErased().waitForFinished();

    const QByteArray bytes = bytesOnDisk(db.filePath());
    for (int m = 0; m < 5; ++m) {
      for (const QString& word : {words[2 * m], words[2 * m + 1]}) {
        SCOPED_TRACE(word.toStdString());
        if (m < gone) {
          // A remaining trigram fails the test just as the whole word does, so removing the row
          // without cleaning the index would not be enough. Words of meetings not yet deleted must
          // still be found, which shows that the erasing takes no more than it should.
          EXPECT_EQ(tracesOf(bytes, word), QStringList());
          EXPECT_EQ(found(word), QStringList());
        } else {
          EXPECT_EQ(found(word), QStringList({meetings[m].title}));
        }
      }
    }
    EXPECT_EQ(counted(std::nullopt), 5 - gone);
  }
  // The log must end up empty. QFileInfo also gives size 0 for a file that does not exist, so a
  // removed log passes too.
  EXPECT_EQ(QFileInfo(db.filePath() + QStringLiteral("-wal")).size(), 0);
}

// The first instance is closed before the raw connection rewrites the file, and the second one
// gets no delete of its own. Whatever it erases, it therefore does because of what it finds in the
// file when opening.
TEST_F(MeetingDatabaseSearch, ErasingCutShortByQuittingEndsAtTheNextOpen) {
  const QString path = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("cut-short.sqlite"));
  const QString word = QStringLiteral("zjqxvkw");
  {
    MeetingDatabase first(path);
    MeetItem meeting = item(MeetJobKind::meeting, 1, MeetItemStatus::ready, QStringLiteral("Secret"));
    meeting.transcript = QStringLiteral("we talked about ") + word;
    ASSERT_TRUE(wait(first.upsert(meeting)).has_value());
  }
  // As a quit during the pass leaves the file: the row deleted, its words
  // still in the indexes, the pass noted as due.
  RawDb(path).exec(
      QStringLiteral("PRAGMA secure_delete = ON; DELETE FROM meet_items; INSERT INTO meet_search_upkeep VALUES (1);"));
  // Confirms that there is something to erase. Without this, the check after reopening would pass
  // even if the new instance did nothing.
  ASSERT_NE(tracesOf(bytesOnDisk(path), word), QStringList());

  MeetingDatabase second(path);
  EXPECT_EQ(wait(second.totalCount(MeetJobKind::meeting)), qint64(0));
  second.whenDeletedTextErased().waitForFinished();
  EXPECT_EQ(tracesOf(bytesOnDisk(path), word), QStringList());
  EXPECT_EQ(RawDb(path).value(QStringLiteral("SELECT COUNT(*) FROM meet_search_upkeep;")), QStringLiteral("0"));
}

namespace {

// A transcript of several pieces for the erasing to forget, ending in `word`
// (left for the last piece), beginning with a word of `start`.
QString longTranscript(const QString& start, const QString& word) {
  // With "Secret" the opening is 26 characters and each repeated sentence adds 44, so the loop
  // stops at 70,030; a space and a seven-letter word make 70,038. In pieces of 16,384 characters
  // that is four full ones, up to 65,536, and a fifth that holds the word.
  QString text = start + QStringLiteral(" opened the meeting.");
  while (text.size() < 70'000) text += QStringLiteral(" We went over the plan for the launch again.");
  return text + QLatin1Char(' ') + word;
}

void expectIndexesIntact(const QString& path) {
  // Covers both full-text tables, the one for trigrams and the one for words. A piece forgotten
  // twice or with the wrong text could leave an index damaged even though the searches look right.
  RawDb(path).exec(QStringLiteral("INSERT INTO meet_search_items (meet_search_items) VALUES ('integrity-check');"
                                  "INSERT INTO meet_search_words (meet_search_words) VALUES ('integrity-check');"));
}

QString indexed(const QString& path, const QString& word) {
  // Asks the index table directly, so it still counts an entry whose item row is already deleted.
  // The word goes into the SQL between quotes and must therefore contain no quote character
  // itself.
  return RawDb(path).value(
      QStringLiteral("SELECT COUNT(*) FROM meet_search_items WHERE meet_search_items MATCH '\"%1\"';").arg(word));
}

}  // namespace

// Shows that hiding a deleted item does not depend on its text having left the index. Both items
// share "Quarterly", "launch" and a word beginning with "xy", so the searches must leave out the
// one and still return the other.
TEST_F(MeetingDatabaseSearch, ADeletedMeetingIsFoundByNoSearchWhileItsTextIsStillIndexed) {
  const QString word = QStringLiteral("zqvkxjw");
  MeetItem gone = item(MeetJobKind::meeting, 2, MeetItemStatus::ready, QStringLiteral("Quarterly plan"));
  gone.transcript = longTranscript(QStringLiteral("Xylo"), word);
  gone.summary = QStringLiteral("All about the plan.");
  stored(gone);
  MeetItem kept = item(MeetJobKind::meeting, 1, MeetItemStatus::ready, QStringLiteral("Quarterly review"));
  kept.transcript = QStringLiteral("Xylophones and the launch plan.");
  stored(kept);

  // The erasing is held back from before the delete, so the searches run
  // behind the delete and while its text is still indexed.
  QSemaphore holding, released;
  // The callback is queued ahead of the delete, so the erasing that follows cannot start until it
  // returns. It signals through holding that it is running and then waits on released.
  db.enqueueErasingForTesting([&] {
    holding.release();
    released.acquire();
  });
  const auto deleted = db.deleteItem(gone.id);
  // None of these calls is awaited before the next is submitted, and none before the delete is.
  // They cover a rare word as a long list and as a short page, a title, a two-letter text, both
  // kinds of count and the item itself.
  const auto rare = db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, word, 100);
  const auto rarePage = db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, word, 2);
  const auto title = db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, QStringLiteral("Quarterly"), 100);
  const auto twoLetters = db.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, QStringLiteral("xy"), 100);
  const auto rareCount = db.countReady(bothKinds, std::nullopt, std::nullopt, word, 10);
  const auto twoLettersCount = db.countReady(bothKinds, std::nullopt, std::nullopt, QStringLiteral("xy"), 10);
  const auto whole = db.fetchItem(gone.id);
  ASSERT_TRUE(wait(deleted).has_value());
  const auto titles = [](const QList<MeetReadyRow>& rows) {
    QStringList out;
    for (const MeetReadyRow& row : rows) out.append(row.title);
    return out;
  };
  EXPECT_EQ(titles(wait(rare).value()), QStringList());
  EXPECT_EQ(titles(wait(rarePage).value()), QStringList());
  EXPECT_EQ(titles(wait(title).value()), QStringList({"Quarterly review"}));
  EXPECT_EQ(titles(wait(twoLetters).value()), QStringList({"Quarterly review"}));
  EXPECT_EQ(wait(rareCount), qint64(0));
  EXPECT_EQ(wait(twoLettersCount), qint64(1));
  // Reading a deleted item is not an error: the call succeeds and carries no item.
  EXPECT_FALSE(wait(whole).value().has_value());

  // Once this returns, the erasing is known to be stopped inside the callback. The count of 1 then
  // proves that the searches above ran while the old text was still in the index.
  holding.acquire();
  EXPECT_EQ(indexed(db.filePath(), word), QStringLiteral("1"));
  released.release();
  db.whenDeletedTextErased().waitForFinished();
  EXPECT_EQ(indexed(db.filePath(), word), QStringLiteral("0"));
  EXPECT_EQ(RawDb(db.filePath()).value(QStringLiteral("SELECT COUNT(*) FROM meet_search_forget;")), QStringLiteral("0"));
  EXPECT_EQ(found(QStringLiteral("launch")), QStringList({"Quarterly review"}));
  expectIndexesIntact(db.filePath());
}

// Stops the erasing between two of its steps and then searches, reads, stores and deletes. If any
// of these had to wait for the erasing to end, the test would hang, because the release comes only
// after them.
TEST_F(MeetingDatabaseSearch, SearchesReadsAndWritesAnswerWhileAnErasingStepRuns) {
  const QString word = QStringLiteral("kvzqjxw");
  MeetItem gone = item(MeetJobKind::meeting, 2, MeetItemStatus::ready, QStringLiteral("Secret plan"));
  gone.transcript = longTranscript(QStringLiteral("Secret"), word);
  stored(gone);
  MeetItem kept = item(MeetJobKind::meeting, 1, MeetItemStatus::ready, QStringLiteral("Launch review"));
  kept.transcript = QStringLiteral("the launch plan");
  stored(kept);

  // The erasing is held after its first piece, as a long merge step holds
  // its thread.
  QSemaphore holding, released;
  bool held = false;
  db.afterForgettingStepForTesting([&] {
    // The callback runs after every forgetting step, but only the first call finds held false and
    // stops. The later ones return at once, so a single release is enough to let the erasing run
    // to its end.
    if (std::exchange(held, true)) return;
    holding.release();
    released.acquire();
  });
  ASSERT_TRUE(wait(db.deleteItem(gone.id)).has_value());
  holding.acquire();
  EXPECT_EQ(found(word), QStringList());
  EXPECT_EQ(found(QStringLiteral("launch")), QStringList({"Launch review"}));
  EXPECT_TRUE(wait(db.fetchItem(kept.id)).value().has_value());
  MeetItem later = item(MeetJobKind::meeting, 3, MeetItemStatus::ready, QStringLiteral("Budget"));
  later.transcript = QStringLiteral("the budget review of qjzvkxw");
  stored(later);
  // This delete arrives while an earlier erasing is still under way. Its word is checked on disk
  // at the end, so the work added in between must not be lost.
  ASSERT_TRUE(wait(db.deleteItem(later.id)).has_value());
  released.release();

  db.whenDeletedTextErased().waitForFinished();
  const QByteArray bytes = bytesOnDisk(db.filePath());
  EXPECT_EQ(tracesOf(bytes, word), QStringList());
  EXPECT_EQ(tracesOf(bytes, QStringLiteral("qjzvkxw")), QStringList());
  EXPECT_EQ(RawDb(db.filePath()).value(QStringLiteral("SELECT COUNT(*) FROM meet_search_upkeep;")), QStringLiteral("0"));
  EXPECT_EQ(found(QStringLiteral("launch")), QStringList({"Launch review"}));
  expectIndexesIntact(db.filePath());
}

TEST_F(MeetingDatabaseSearch, AQuitMidwayThroughForgettingResumesAtTheNextOpen) {
  const QString word = QStringLiteral("jxqzvkw");
  const QString transcript = longTranscript(QStringLiteral("Secret"), word);
  const QString length = QString::number(transcript.size());
  // Where the first word piece ends: at white space past its 16,384 characters.
  const QString firstWords = QString::number(transcript.indexOf(QLatin1Char(' '), 16'384));
  // The file as a quit leaves it after so many forgetting steps: each piece
  // goes in its own step, the trigram index's five first, then the words
  // index's five, then the row.
  const struct {
    int steps;
    QString progress;
  } quits[] = {
      {1, QStringLiteral("16384 -1")},
      {5, length + QStringLiteral(" -1")},
      {6, length + QLatin1Char(' ') + firstWords},
      {10, length + QLatin1Char(' ') + length},
  };
  for (const auto& quit : quits) {
    SCOPED_TRACE(quit.steps);
    const QString name = QStringLiteral("midway-%1").arg(quit.steps);
    const QString path = QDir(TestEnvironment::homeDir()).filePath(name + QStringLiteral(".sqlite"));
    const QString copy = QDir(TestEnvironment::homeDir()).filePath(name + QStringLiteral("-copy.sqlite"));
    int steps = 0;
    {
      MeetingDatabase first(path);
      MeetItem older = item(MeetJobKind::meeting, 1, MeetItemStatus::ready, QStringLiteral("Older"));
      older.transcript = QStringLiteral("the launch plan");
      ASSERT_TRUE(wait(first.upsert(older)).has_value());
      MeetItem gone = item(MeetJobKind::meeting, 2, MeetItemStatus::ready, QStringLiteral("Secret"));
      gone.transcript = transcript;
      ASSERT_TRUE(wait(first.upsert(gone)).has_value());
      first.afterForgettingStepForTesting([&] {
        // Copies the database and its log at exactly the chosen step, while the callback holds up
        // the erasing, so the two files belong together. The first instance then finishes its own
        // work; only the copy keeps the interrupted state.
        if (++steps != quit.steps) return;
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) QFile::copy(path + suffix, copy + suffix);
      });
      ASSERT_TRUE(wait(first.deleteItem(gone.id)).has_value());
      first.whenDeletedTextErased().waitForFinished();
    }
    // Makes sure that the chosen step was reached and the copy made. The counter is read after the
    // first instance is gone, when no further callback can change it.
    ASSERT_GE(steps, quit.steps);
    const QString progress =
        RawDb(copy).value(QStringLiteral("SELECT items_from || ' ' || words_from FROM meet_search_forget;"));
    ASSERT_EQ(progress, quit.progress);
    ASSERT_NE(tracesOf(bytesOnDisk(copy), word), QStringList());

    MeetingDatabase second(copy);
    // The newest row was the deleted one, so the next item takes its rowid:
    // what is left of the old text goes before the new one is indexed.
    MeetItem next = item(MeetJobKind::meeting, 3, MeetItemStatus::ready, QStringLiteral("Next"));
    next.transcript = QStringLiteral("the budget review");
    // The write has to be right even though the resumed erasing may not be finished. If the
    // leftover text were forgotten after the new item was indexed under the same rowid, "budget"
    // could be lost or "secret" could lead to the new item.
    ASSERT_TRUE(wait(second.upsert(next)).has_value());
    const auto titles = [&second](const QString& text) {
      QStringList out;
      const QList<MeetReadyRow> rows =
          wait(second.fetchReadyRows(bothKinds, std::nullopt, std::nullopt, text, 100)).value();
      for (const MeetReadyRow& row : rows) out.append(row.title);
      return out;
    };
    EXPECT_EQ(titles(word), QStringList());
    EXPECT_EQ(titles(QStringLiteral("secret")), QStringList());
    EXPECT_EQ(titles(QStringLiteral("budget")), QStringList({"Next"}));
    EXPECT_EQ(titles(QStringLiteral("launch")), QStringList({"Older"}));
    second.whenDeletedTextErased().waitForFinished();
    EXPECT_EQ(tracesOf(bytesOnDisk(copy), word), QStringList());
    EXPECT_EQ(RawDb(copy).value(QStringLiteral("SELECT COUNT(*) FROM meet_search_forget;")), QStringLiteral("0"));
    EXPECT_EQ(RawDb(copy).value(QStringLiteral("SELECT COUNT(*) FROM meet_search_upkeep;")), QStringLiteral("0"));
    // Asked again after the erasing has ended, to show that finishing the old work did not remove
    // the new item's entries.
    EXPECT_EQ(titles(QStringLiteral("budget")), QStringList({"Next"}));
    expectIndexesIntact(copy);
  }
}

namespace {

// How many of this process's file descriptors are on the database file, its
// log or its shared memory.
int handlesOn(const QString& path) {
  // The links under /proc/self/fd name the resolved path, so the file's path is resolved first; a
  // path through a symbolic link would otherwise never match. This relies on Linux's /proc.
  const QString file = QFileInfo(path).canonicalFilePath();
  const QStringList names = {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm")};
  int count = 0;
  const QDir descriptors(QStringLiteral("/proc/self/fd"));
  // QDir::System is included so that links with no ordinary file behind them, such as those for
  // sockets and pipes, are listed too. They match none of the three names and are not counted.
  for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    if (names.contains(QFileInfo(descriptors.filePath(fd)).symLinkTarget())) ++count;
  }
  return count;
}

}  // namespace

TEST_F(MeetingDatabaseSearch, AnInstanceGoneDuringTheErasingHasClosedTheFileAndTheNextOpenFinishesIt) {
  const QString path = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("closing.sqlite"));
  const QString word = QStringLiteral("qkzjxvw");
  // Each instance goes once the erasing has taken its first step, mostly
  // while the next one runs.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    {
      // This instance hides the fixture's db inside the block and is destroyed at its end. From
      // the second round on, it opens a file in which the round before may have left erasing
      // unfinished.
      MeetingDatabase db(path);
      MeetItem gone = item(MeetJobKind::meeting, round, MeetItemStatus::ready, QStringLiteral("Secret"));
      gone.transcript = longTranscript(QStringLiteral("Secret"), word);
      ASSERT_TRUE(wait(db.upsert(gone)).has_value());
      ASSERT_TRUE(wait(db.deleteItem(gone.id)).has_value());
      // The end of the pass cut short holds the erasing thread a moment, as
      // closing a large file does.
      const QFuture<void> ended =
          db.whenDeletedTextErased().then(QtFuture::Launch::Sync, [] { QThread::msleep(20); });
      QSemaphore stepped;
      // Waits until the erasing thread has run this callback, so the instance is destroyed with
      // that thread already at work. The semaphore is destroyed before the database, so the
      // callback must be done with it by then.
      db.enqueueErasingForTesting([&] { stepped.release(); });
      stepped.acquire();
    }
    // The destructor must have closed every connection to the file by the time it returns,
    // including those used for the erasing. A single descriptor left on the file, its log or its
    // shared memory fails the round.
    ASSERT_EQ(handlesOn(path), 0);
  }
  MeetingDatabase next(path);
  EXPECT_EQ(wait(next.totalCount(MeetJobKind::meeting)), qint64(0));
  next.whenDeletedTextErased().waitForFinished();
  EXPECT_EQ(tracesOf(bytesOnDisk(path), word), QStringList());
  EXPECT_EQ(RawDb(path).value(QStringLiteral("SELECT COUNT(*) FROM meet_search_forget;")), QStringLiteral("0"));
  EXPECT_EQ(RawDb(path).value(QStringLiteral("SELECT COUNT(*) FROM meet_search_upkeep;")), QStringLiteral("0"));
  expectIndexesIntact(path);
}

// With a cap, the count stops at one above it, so a result greater than the cap means that there
// are more matches. For "orbital" with 7 matches, a cap of 1 gives 2, a cap of 6 gives 7 and a cap
// of 12 gives 7.
TEST_F(MeetingDatabaseSearch, ACappedCountStopsJustPastTheCapAndCountsEachItemOnce) {
  // Five meetings hold the word in their own text, one of them and a sixth
  // in a speaker's name too, a seventh only in a correction.
  for (int m = 0; m < 7; ++m) {
    MeetItem meeting = item(MeetJobKind::meeting, m, MeetItemStatus::ready, QStringLiteral("Meeting %1").arg(m));
    if (m < 5) meeting.transcript = QStringLiteral("the orbital launch window");
    stored(meeting);
    // Meeting 0 holds the word in its transcript and in a speaker's name but must count once:
    // meetings 0 to 4 by transcript, 5 by name and 6 by correction make 7. Adding up the matches
    // per place would give 8.
    if (m == 0 || m == 5) {
      ASSERT_TRUE(wait(db.setSpeakerName(meeting.id, "speaker_0", "Orbital Olga")));
    }
    if (m == 6) {
      ASSERT_TRUE(wait(db.setWordCorrection(meeting.id, "orbit all", "orbital")));
    }
  }
  stored(item(MeetJobKind::meeting, 9, MeetItemStatus::processing, QStringLiteral("orbital draft")));
  struct Case {
    const char* text;
    qint64 exact;
  };
  for (const Case& c : {Case{"orbital", 7}, Case{"or", 7}, Case{"olga", 2}, Case{"ol", 2}, Case{"launch", 5}}) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(counted(text), c.exact);
    // The caps lie at zero, just below, at and above the exact number, where an error of one would
    // show. The two-letter texts repeat the check for searches that are too short for trigrams.
    for (const qint64 cap : {qint64(0), qint64(1), c.exact - 1, c.exact, c.exact + 5}) {
      EXPECT_EQ(wait(db.countReady(bothKinds, std::nullopt, std::nullopt, text, cap)), std::min(c.exact, cap + 1))
          << "cap " << cap;
    }
  }
  // Without a text the cap holds too.
  EXPECT_EQ(wait(db.countReady(bothKinds, std::nullopt, std::nullopt, std::nullopt, 3)), qint64(4));
}
