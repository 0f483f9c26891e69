/*
 * Checks the shared live-summary store through its public calls and its change signals. Begin
 * opens an entry at attempt 0, update fills in text or moves the entry to another attempt,
 * setTranscript files a transcript under an attempt number, and end removes both. The store is one
 * shared object, so each test works under a fresh item ID and counts signals with its own spies.
 * The checks on emptiness and size look at the whole store, so they need it to hold nothing else
 * when a test starts.
 */
#include "meetings/chat/meet_live_summary_store.h"

#include "tests/support/qt_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Entry = MeetLiveSummaryStore::Entry;

const QDateTime startedAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

MeetTranscript transcriptSaying(const QString& text) {
  return MeetTranscript{{MeetUtterance{.id = 1, .speaker = std::nullopt, .text = text, .start = 0, .end = 1}}};
}

class MeetLiveSummaryStoreTest : public ::testing::Test {
 protected:
  MeetLiveSummaryStore& store = MeetLiveSummaryStore::shared();
  // The spies must stay below the store reference, because members are initialised in order and
  // both take its address. Every test gets a new fixture, so their counts start at zero.
  QSignalSpy entries{&store, &MeetLiveSummaryStore::entriesChanged};
  QSignalSpy transcripts{&store, &MeetLiveSummaryStore::transcriptsChanged};
  const QUuid item = QUuid::createUuid();
};

TEST_F(MeetLiveSummaryStoreTest, AnUpdateBeforeBeginIsIgnoredAndARepeatedOneNotifiesNobody) {
  store.update(item, QStringLiteral("# Notes"), 1);
  EXPECT_TRUE(store.entries().isEmpty());
  EXPECT_EQ(entries.count(), 0);

  store.begin(item, startedAt, false);
  EXPECT_EQ(store.entry(item), (Entry{std::nullopt, 0, startedAt, false}));
  // Begin left the entry at attempt 0, so this call stays in the same attempt and only adds text;
  // the identical second call changes nothing and must not signal.
  store.update(item, QStringLiteral("# Notes"), 0);
  store.update(item, QStringLiteral("# Notes"), 0);
  // Begin and the first update only; no transcript was touched.
  EXPECT_EQ(entries.count(), 2);
  EXPECT_EQ(transcripts.count(), 0);
  // No text keeps the text there is.
  store.update(item, std::nullopt, 0);
  EXPECT_EQ(store.entry(item)->text, QStringLiteral("# Notes"));
  EXPECT_EQ(entries.count(), 2);
}

TEST_F(MeetLiveSummaryStoreTest, AnotherAttemptClearsTheTextAndDropsOnlyATranscriptOfAnotherAttempt) {
  store.begin(item, startedAt, true);
  store.update(item, QStringLiteral("first try"), 1);
  store.setTranscript(item, transcriptSaying(QStringLiteral("old")), 1);

  // Without a new attempt, a missing text would keep "first try"; the step from 1 to 2 is what
  // clears it.
  store.update(item, std::nullopt, 2);
  EXPECT_EQ(store.entry(item), (Entry{std::nullopt, 2, startedAt, true}));
  EXPECT_EQ(store.transcript(item), std::nullopt);
  EXPECT_TRUE(store.needsTranscript(item, 2));

  // A transcript of the attempt the entry moves to stays.
  store.setTranscript(item, transcriptSaying(QStringLiteral("new")), 3);
  // The transcript was filed under 3 while the entry was still at 2, so it may arrive ahead of the
  // text of its attempt.
  store.update(item, QStringLiteral("third"), 3);
  EXPECT_EQ(store.transcript(item), transcriptSaying(QStringLiteral("new")));
  EXPECT_FALSE(store.needsTranscript(item, 3));
  EXPECT_TRUE(store.needsTranscript(item, 4));

  // A lower number is another attempt too.
  store.update(item, std::nullopt, 1);
  EXPECT_EQ(store.entry(item), (Entry{std::nullopt, 1, startedAt, true}));
  EXPECT_EQ(store.transcript(item), std::nullopt);
}

TEST_F(MeetLiveSummaryStoreTest, BeginStartsOverButKeepsTheTranscriptAndEndForgetsBoth) {
  store.begin(item, startedAt, false);
  store.update(item, QStringLiteral("text"), 2);
  store.setTranscript(item, transcriptSaying(QStringLiteral("kept")), 2);

  const QDateTime later = startedAt.addSecs(30);
  store.begin(item, later, true);
  // The attempt goes back to 0 while the transcript filed under 2 survives: dropping a mismatched
  // transcript is the work of update, not of begin.
  EXPECT_EQ(store.entry(item), (Entry{std::nullopt, 0, later, true}));
  EXPECT_EQ(store.transcript(item), transcriptSaying(QStringLiteral("kept")));

  const QUuid other = QUuid::createUuid();
  store.end(other);
  EXPECT_EQ(store.entries().size(), 1);
  EXPECT_EQ(store.transcripts().size(), 1);
  store.end(item);
  EXPECT_TRUE(store.entries().isEmpty());
  EXPECT_TRUE(store.transcripts().isEmpty());
  EXPECT_TRUE(store.needsTranscript(item, 0));
}

TEST_F(MeetLiveSummaryStoreTest, WholeValuesSignalOnlyWhenTheyDiffer) {
  QSignalSpy visible(&store, &MeetLiveSummaryStore::visibleItemIDChanged);
  store.setVisibleItemID(item);
  store.setVisibleItemID(item);
  EXPECT_EQ(visible.count(), 1);
  store.setVisibleItemID(std::nullopt);
  store.setVisibleItemID(std::nullopt);
  EXPECT_EQ(visible.count(), 2);

  QHash<QUuid, Entry> map{{item, Entry{QStringLiteral("t"), 1, startedAt, false}}};
  store.setEntries(map);
  store.setEntries(map);
  EXPECT_EQ(entries.count(), 1);
  // Changing one field inside one entry must be enough to signal, so the comparison has to look
  // into the entries and not just at their keys.
  map[item].isRetry = true;
  store.setEntries(map);
  EXPECT_EQ(entries.count(), 2);

  const QHash<QUuid, MeetLiveSummaryStore::LiveTranscript> live{{item, {1, transcriptSaying(QStringLiteral("x"))}}};
  store.setTranscripts(live);
  store.setTranscripts(live);
  EXPECT_EQ(transcripts.count(), 1);
}

}  // namespace
