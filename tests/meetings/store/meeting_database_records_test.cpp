/*
 * Stores templates, chat, speaker names and word corrections through the shared MeetingDatabase
 * and reads them back, with a raw connection to the same file where a test needs a state it cannot
 * reach otherwise. Chat threads, names and corrections belong to an item, so the tests that keep
 * such rows store an item first. Some checks count whole tables, so those tests have to start from
 * a database without such rows.
 */
#include "meetings/store/meeting_database.h"

#include "tests/meetings/store/meeting_database_support.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace MeetDbTest;

namespace {

class MeetingDatabaseRecords : public ::testing::Test {
 protected:
  MeetingDatabase& db = MeetingDatabase::shared();

  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns one.
  QUuid storedItem(double createdAt = 1) {
    const MeetItem row = item(MeetJobKind::meeting, createdAt);
    EXPECT_TRUE(wait(db.upsert(row)).has_value());
    return row.id;
  }
};

}  // namespace

TEST_F(MeetingDatabaseRecords, TemplatesSortByNameWithoutCaseAndAnUpsertKeepsTheFirstCreationTime) {
  // Sorting by bytes would put Beta before alpha, since capitals come first; the expected list has
  // alpha in front.
  for (const char* name : {"gamma", "Beta", "alpha"}) {
    ASSERT_TRUE(wait(db.upsertTemplate(MeetPromptTemplate{idText(QUuid::createUuid()), QString::fromUtf8(name),
                                                          QStringLiteral("Summarise"), true}))
                    .has_value());
  }
  const QList<MeetPromptTemplate> templates = wait(db.fetchTemplates()).value();
  QStringList names;
  for (const MeetPromptTemplate& each : templates) {
    names.append(each.name);
    EXPECT_FALSE(each.isBuiltin);
  }
  EXPECT_EQ(names, QStringList({"alpha", "Beta", "gamma"}));

  const QString id = templates.first().id;
  RawDb raw(MeetingDatabase::defaultPath());
  // Sets both times back to 5, so the next upsert shows without waiting which of them it changes:
  // created_at must still read 5.0 and updated_at must be above 5.
  raw.exec(QStringLiteral("UPDATE meet_prompt_templates SET created_at = 5, updated_at = 5 WHERE id = '%1';").arg(id));
  ASSERT_TRUE(wait(db.upsertTemplate(MeetPromptTemplate{id, QStringLiteral("Zulu"), QStringLiteral("New")})).has_value());
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT name, prompt, created_at, updated_at > 5 FROM meet_prompt_templates "
                                    "WHERE id = '%1';")
                         .arg(id)),
            QStringList({"Zulu|New|5.0|1"}));
  EXPECT_EQ(wait(db.fetchTemplates()).value().size(), 3);

  ASSERT_TRUE(wait(db.deleteTemplate(id)).has_value());
  // Deleting an id that is already gone succeeds and removes nothing else.
  ASSERT_TRUE(wait(db.deleteTemplate(id)).has_value());
  EXPECT_EQ(wait(db.fetchTemplates()).value().size(), 2);
}

TEST_F(MeetingDatabaseRecords, ThreadsAreNewestFirstMessagesOldestFirstAndBothReplaceBySameId) {
  const QUuid itemID = storedItem();
  const MeetChatThread older{QUuid::createUuid(), itemID, at(10), QStringLiteral("First")};
  MeetChatThread newer{QUuid::createUuid(), itemID, at(20), QStringLiteral("Second")};
  ASSERT_TRUE(wait(db.insertThread(older)).has_value());
  ASSERT_TRUE(wait(db.insertThread(newer)).has_value());
  newer.title = QStringLiteral("Second, renamed");
  // The thread has the same id, so this replaces the title and the count stays at 2.
  ASSERT_TRUE(wait(db.insertThread(newer)).has_value());
  EXPECT_EQ(wait(db.fetchThreads(itemID)).value(), QList<MeetChatThread>({newer, older}));
  EXPECT_EQ(wait(db.totalChatThreadCount()), qint64(2));

  const MeetChatMessage answer{QUuid::createUuid(), older.id, MeetChatTurn::Role::assistant, QStringLiteral("Ship it."), at(12)};
  const MeetChatMessage question{QUuid::createUuid(), older.id, MeetChatTurn::Role::user, QStringLiteral("Decision?"), at(11)};
  // The later message goes in first, so the expected order has to come from the times 11 and 12
  // and not from the order of insertion.
  ASSERT_TRUE(wait(db.insertMessage(answer)).has_value());
  ASSERT_TRUE(wait(db.insertMessage(question)).has_value());
  {
    // Rows the reader cannot use are left out.
    RawDb raw(MeetingDatabase::defaultPath());
    raw.exec(QStringLiteral("INSERT INTO meet_chat_messages VALUES ('%1', '%2', 'system', 'x', 13);")
                 .arg(idText(QUuid::createUuid()), idText(older.id)));
  }
  MeetChatMessage readQuestion = question;
  // Reading sets this flag on a message, so the expected values need it although the ones handed
  // in were made without it.
  readQuestion.isPersisted = true;
  MeetChatMessage readAnswer = answer;
  readAnswer.isPersisted = true;
  EXPECT_EQ(wait(db.fetchMessages(older.id)).value(), QList<MeetChatMessage>({readQuestion, readAnswer}));

  ASSERT_TRUE(wait(db.deleteThread(older.id)).has_value());
  EXPECT_EQ(wait(db.fetchMessages(older.id)).value(), QList<MeetChatMessage>());
  EXPECT_EQ(wait(db.totalChatThreadCount()), qint64(1));
}

TEST_F(MeetingDatabaseRecords, ChatOfAMissingItemOrThreadIsRefused) {
  // Both ids are new, so the thread points at no stored item and the message below at no stored
  // thread. SQLite leaves foreign keys unenforced by default, so these refusals depend on the
  // database's connection having enforcement switched on.
  EXPECT_EQ(wait(db.insertThread(MeetChatThread{QUuid::createUuid(), QUuid::createUuid(), at(1), QStringLiteral("t")})),
            std::unexpected(MeetingDatabaseError::stepFailed));
  EXPECT_EQ(wait(db.insertMessage(MeetChatMessage{QUuid::createUuid(), QUuid::createUuid(), MeetChatTurn::Role::user,
                                                  QStringLiteral("q"), at(1)})),
            std::unexpected(MeetingDatabaseError::stepFailed));
  EXPECT_EQ(wait(db.totalChatThreadCount()), qint64(0));
}

TEST_F(MeetingDatabaseRecords, SpeakerNamesAreSetReplacedAndRemoved) {
  const QUuid itemID = storedItem();
  const QUuid other = storedItem();
  ASSERT_TRUE(wait(db.setSpeakerName(itemID, QStringLiteral("speaker_0"), QStringLiteral("Ann"))).has_value());
  ASSERT_TRUE(wait(db.setSpeakerName(itemID, QStringLiteral("speaker_1"), QStringLiteral("Bo"))).has_value());
  ASSERT_TRUE(wait(db.setSpeakerName(itemID, QStringLiteral("speaker_0"), QStringLiteral("Anna"))).has_value());
  ASSERT_TRUE(wait(db.setSpeakerName(other, QStringLiteral("speaker_0"), QStringLiteral("Cy"))).has_value());
  EXPECT_EQ(wait(db.speakerNames(itemID)).value(),
            MeetSpeakerNames({{QStringLiteral("speaker_0"), QStringLiteral("Anna")},
                              {QStringLiteral("speaker_1"), QStringLiteral("Bo")}}));

  ASSERT_TRUE(wait(db.setSpeakerName(itemID, QStringLiteral("speaker_1"), std::nullopt)).has_value());
  // A key that was never set can be removed without an error.
  ASSERT_TRUE(wait(db.setSpeakerName(itemID, QStringLiteral("speaker_9"), std::nullopt)).has_value());
  EXPECT_EQ(wait(db.speakerNames(itemID)).value(),
            MeetSpeakerNames({{QStringLiteral("speaker_0"), QStringLiteral("Anna")}}));
  EXPECT_EQ(wait(db.speakerNames(other)).value().size(), 1);
}

TEST_F(MeetingDatabaseRecords, CorrectionsKeepTheirFirstHeardTextAndPlaceAndDeleteByKeyOrAll) {
  const QUuid itemID = storedItem();
  const QUuid other = storedItem();
  ASSERT_TRUE(wait(db.setWordCorrection(itemID, QStringLiteral("Cafe"), QStringLiteral("Café"), at(10))).has_value());
  ASSERT_TRUE(wait(db.setWordCorrection(itemID, QStringLiteral("zed"), QStringLiteral("Z"), at(5))).has_value());
  ASSERT_TRUE(wait(db.setWordCorrection(itemID, QStringLiteral("bee"), QStringLiteral("B"), at(10))).has_value());
  // Same key as Cafe: only the replacement changes.
  ASSERT_TRUE(wait(db.setWordCorrection(itemID, QStringLiteral("cafe"), QStringLiteral("Caffè"), at(20))).has_value());
  ASSERT_TRUE(wait(db.setWordCorrection(other, QStringLiteral("x"), QStringLiteral("y"), at(1))).has_value());

  // Ordered by time, so zed at 5 comes first. Cafe and bee share 10, and bee leads although it was
  // stored later and a capital C sorts before b in bytes, so neither insertion nor the bytes of
  // the heard text decide the tie. Cafe keeps its first spelling and its time of 10, not cafe and
  // 20.
  const QList<MeetWordCorrection> expected = {{QStringLiteral("zed"), QStringLiteral("Z"), at(5)},
                                              {QStringLiteral("bee"), QStringLiteral("B"), at(10)},
                                              {QStringLiteral("Cafe"), QStringLiteral("Caffè"), at(10)}};
  EXPECT_EQ(wait(db.wordCorrections(itemID)).value(), expected);

  const QUuid none = QUuid::createUuid();
  // The lookup for several items leaves out those without corrections, so the result has 2 entries
  // for 3 ids.
  const auto byItem = wait(db.wordCorrections(QList<QUuid>{other, none, itemID})).value();
  EXPECT_EQ(byItem.size(), 2);
  EXPECT_EQ(byItem.value(itemID), expected);
  EXPECT_FALSE(byItem.contains(none));
  EXPECT_EQ(wait(db.wordCorrections(none)).value(), QList<MeetWordCorrection>());

  EXPECT_EQ(wait(db.deleteWordCorrections(itemID, QStringLiteral("not stored"))), qint64(0));
  EXPECT_EQ(wait(db.deleteWordCorrections(itemID, MeetCorrector::key(QStringLiteral("CAFE")))), qint64(1));
  ASSERT_TRUE(wait(db.setWordCorrection(itemID, QStringLiteral("new york"), QStringLiteral("New York"))).has_value());
  // No key means the whole item: zed, bee and new york make 3, as Cafe went above.
  EXPECT_EQ(wait(db.deleteWordCorrections(itemID, std::nullopt)), qint64(3));
  EXPECT_EQ(wait(db.wordCorrections(other)).value().size(), 1);
}

TEST_F(MeetingDatabaseRecords, CorrectionsOfNoItemsNeedNoFile) {
  const QString path = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("never.sqlite"));
  MeetingDatabase other(path);
  // An empty list is answered without creating the file, although the folder is there and an
  // operation that opens the database would create it.
  EXPECT_EQ(wait(other.wordCorrections(QList<QUuid>{})).value().size(), 0);
  EXPECT_FALSE(QFileInfo::exists(path));
}
