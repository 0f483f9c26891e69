/*
 * Pins the JSON that ZovedMemoryStorage writes under one UserDefaults key and how it reads that
 * value back, good or damaged. Raw bytes go in through store(), loadEntries() returns the elements
 * it can read, and the next saveEntries() keeps a damaged value under a second key. The order of
 * load, check and save matters, since a load must leave both keys alone and only a save may fill
 * the second.
 */
#include "memory/memory_storage.h"

#include "memory/memory_expansion.h"
#include "platform/base/user_defaults.h"
#include "tests/support/test_environment.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// The stored form is the file format: the tests spell its keys.
const QString entriesKey = QStringLiteral("zoved.memory.entries");
const QString unreadableKey = QStringLiteral("zoved.memory.entries.unreadable");

// Takes milliseconds while the stored form counts seconds: 1500 is written as 1.5, and -250, a
// quarter second before 2001 began in UTC, as -0.25.
QDateTime since2001(qint64 msecs) {
  return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(msecs);
}

const QUuid firstId = QUuid::fromString(QStringLiteral("0e9b2c4a-1f3d-4c5e-8a7b-9c0d1e2f3a4b"));
const QUuid secondId = QUuid::fromString(QStringLiteral("a1b2c3d4-e5f6-4789-abcd-ef0123456789"));

// Goes around saveEntries(), so a test can plant values that it would not write itself.
void store(const QByteArray& raw) { UserDefaults::standard().setData(entriesKey, raw); }

}  // namespace

TEST(MemoryStorage, WritesTheCompactArrayWithUpperCaseIdsAndSecondsSince2001) {
  ZovedMemoryStorage::saveEntries({
      MemoryEntry(firstId, "brb", "Be right back.", since2001(1500), since2001(86400000)),
      MemoryEntry(secondId, QString::fromUtf8("caf\u00e9"), "line one\nline \"two\"", since2001(-250),
                  since2001(-250)),
  });
  // Bytes are compared, so key order, spacing and number form all count. Whole seconds carry no
  // fraction (86400), é stays as UTF-8, and a backslash n in these raw strings is two characters,
  // the JSON escape.
  EXPECT_EQ(UserDefaults::standard().data(entriesKey).value_or(QByteArray()),
            QByteArray(R"([{"addedDate":1.5,"cue":"brb","expansion":"Be right back.",)"
                       R"("id":"0E9B2C4A-1F3D-4C5E-8A7B-9C0D1E2F3A4B","updatedAt":86400},)"
                       R"({"addedDate":-0.25,"cue":"café","expansion":"line one\nline \"two\"",)"
                       R"("id":"A1B2C3D4-E5F6-4789-ABCD-EF0123456789","updatedAt":-0.25}])"));
  // Nothing was unreadable, so nothing is kept aside.
  EXPECT_FALSE(UserDefaults::standard().contains(unreadableKey));
}

TEST(MemoryStorage, ReadsBackWhatItWroteInOrder) {
  // Cues and dates stand in no sorted order, so a load that sorted the list would fail.
  // 800000000123 ms becomes 800000000.123 seconds and has to come back to the exact millisecond.
  const QList<MemoryEntry> entries = {
      MemoryEntry(secondId, "b", "", since2001(800000000123), since2001(800000005678)),
      MemoryEntry(firstId, "a", "x", since2001(1), since2001(1)),
      MemoryEntry("new", "entry"),
  };
  ZovedMemoryStorage::saveEntries(entries);
  EXPECT_EQ(ZovedMemoryStorage::loadEntries(), entries);
  EXPECT_EQ(MemoryExpansion::loadEntries(), entries);
  // Equal instants compare equal in different time zones, so the UTC spec is checked apart.
  EXPECT_EQ(ZovedMemoryStorage::loadEntries().front().addedDate.timeSpec(), Qt::UTC);
}

TEST(MemoryStorage, ReadsIdsInEitherCaseAndAMissingOrNullUpdateAsTheAddedDate) {
  // The first element has an unknown key, a lower-case id and no updatedAt; the second has
  // updatedAt set to null. Both load with updatedAt equal to addedDate, so 10 gives
  // since2001(10000) for both dates.
  store(R"([{"extra":true,"expansion":"one","cue":"a","addedDate":10,"id":"0e9b2c4a-1f3d-4c5e-8a7b-9c0d1e2f3a4b"},)"
        R"({"id":"A1B2C3D4-E5F6-4789-ABCD-EF0123456789","cue":"b","expansion":"two","addedDate":20.5,)"
        R"("updatedAt":null}])");
  const QList<MemoryEntry> entries = ZovedMemoryStorage::loadEntries();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0], MemoryEntry(firstId, "a", "one", since2001(10000), since2001(10000)));
  EXPECT_EQ(entries[1], MemoryEntry(secondId, "b", "two", since2001(20500), since2001(20500)));
  EXPECT_FALSE(entries[0].displayTimestampLine().contains(QStringLiteral("Edited")));
}

TEST(MemoryStorage, AMalformedElementLosesOnlyItselfAndTheRawValueIsKeptAsideOnTheNextSave) {
  // Five of the seven elements are unreadable: no cue, a date given as text, a bad id, an
  // updatedAt given as text, and a bare string. A wrong updatedAt is not treated like a missing
  // one; it costs the whole element.
  const QByteArray raw =
      R"([{"id":"0E9B2C4A-1F3D-4C5E-8A7B-9C0D1E2F3A4B","cue":"good","expansion":"kept","addedDate":1},)"
      R"({"id":"A1B2C3D4-E5F6-4789-ABCD-EF0123456789","expansion":"no cue","addedDate":1},)"
      R"({"id":"A1B2C3D4-E5F6-4789-ABCD-EF0123456789","cue":"secret cue","expansion":"x",)"
      R"("addedDate":"yesterday"},)"
      R"({"id":"not-a-uuid","cue":"c","expansion":"x","addedDate":1},)"
      R"({"id":"A1B2C3D4-E5F6-4789-ABCD-EF0123456789","cue":"d","expansion":"x","addedDate":1,"updatedAt":"later"},)"
      R"("just text",)"
      R"({"id":"A1B2C3D4-E5F6-4789-ABCD-EF0123456789","cue":"also good","expansion":"kept too","addedDate":2}])";
  store(raw);
  LogCapture logs;
  const QList<MemoryEntry> entries = ZovedMemoryStorage::loadEntries();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].cue, QStringLiteral("good"));
  EXPECT_EQ(entries[1].cue, QStringLiteral("also good"));
  EXPECT_TRUE(logs.contains(QStringLiteral("skipped 5 unreadable"))) << logs.allText().toStdString();
  EXPECT_FALSE(logs.contains(QStringLiteral("secret"))) << logs.allText().toStdString();
  // Reading changes nothing.
  EXPECT_FALSE(UserDefaults::standard().contains(unreadableKey));
  EXPECT_EQ(UserDefaults::standard().data(entriesKey), raw);

  // The list being saved no longer has the five skipped elements, so the raw bytes have to survive
  // under the second key.
  ZovedMemoryStorage::saveEntries(entries);
  EXPECT_EQ(UserDefaults::standard().data(unreadableKey), raw);
  EXPECT_EQ(ZovedMemoryStorage::loadEntries(), entries);
  // The list now reads cleanly: a later save leaves the kept copy alone.
  ZovedMemoryStorage::saveEntries({});
  EXPECT_EQ(UserDefaults::standard().data(unreadableKey), raw);
  EXPECT_TRUE(ZovedMemoryStorage::loadEntries().isEmpty());
}

TEST(MemoryStorage, AValueThatIsNotAnArrayReadsAsNoMemoriesAndIsKeptAside) {
  for (const QByteArray& raw : {QByteArray("not json"), QByteArray(R"({"id":"x"})"), QByteArray("[1,")}) {
    // The save in the previous round left a copy here, which would fail the check made before this
    // round's save.
    UserDefaults::standard().remove(unreadableKey);
    store(raw);
    EXPECT_TRUE(ZovedMemoryStorage::loadEntries().isEmpty()) << raw.toStdString();
    EXPECT_TRUE(MemoryExpansion::apply(QStringLiteral("x")) == QStringLiteral("x"));
    EXPECT_FALSE(UserDefaults::standard().contains(unreadableKey));
    ZovedMemoryStorage::saveEntries({MemoryEntry("x", "y")});
    EXPECT_EQ(UserDefaults::standard().data(unreadableKey), raw) << raw.toStdString();
    // The kept copy is not merged back: only the entry just saved is read.
    EXPECT_EQ(ZovedMemoryStorage::loadEntries().size(), 1);
  }
}

TEST(MemoryStorage, NoStoredValueReadsAsNoMemories) {
  EXPECT_TRUE(ZovedMemoryStorage::loadEntries().isEmpty());
  ZovedMemoryStorage::saveEntries({});
  EXPECT_EQ(UserDefaults::standard().data(entriesKey), QByteArray("[]"));
  EXPECT_FALSE(UserDefaults::standard().contains(unreadableKey));
}
