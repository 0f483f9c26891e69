/*
 * Drives MemoryViewModel through add, update, delete, load, search and sort, and checks the
 * results against the store behind it. A save that goes through reaches the entry list, the stored
 * value, the entriesChanged signal, a settings notification and a telemetry event; a rejected one
 * leaves no trace. SaveTrail records from the moment it is built, so it has to be built after the
 * setup saves and before the call under test. Where exact times matter they come from a manual
 * clock or from at().
 */
#include "memory/memory_view_model.h"

#include "core/notification_names.h"
#include "memory/memory_expansion.h"
#include "memory/memory_storage.h"
#include "platform/base/user_defaults.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "tests/ui/recorded_telemetry.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

QDateTime at(int seconds) { return QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC).addSecs(seconds); }

QStringList cues(const QList<MemoryEntry>& entries) {
  QStringList out;
  for (const MemoryEntry& entry : entries) out << entry.cue;
  return out;
}

QString repeated(const QString& piece, int times) { return piece.repeated(times); }

// What a save leaves behind, to tell a rejected save (nothing) from one that went through.
struct SaveTrail {
  RecordedTelemetry telemetry;
  PostCounter posts{NotificationName::appSettingsDidChange};
  // Read when the trail is built, so this is the stored value just before the call under test. An
  // absent value stays an empty optional, which differs from an empty byte array.
  std::optional<QByteArray> storedBefore = UserDefaults::standard().data(QStringLiteral("zoved.memory.entries"));

  // The byte comparison alone would miss a save that wrote the same list again; the telemetry and
  // the notification count catch that.
  bool wroteNothing() const {
    return telemetry.events.empty() && posts.count == 0 &&
           UserDefaults::standard().data(QStringLiteral("zoved.memory.entries")) == storedBefore;
  }
};

}  // namespace

TEST(MemoryViewModel, AddTrimsTheCueKeepsTheExpansionAndAnnouncesTheSave) {
  // Installed before the model saves, so the entry's date can be compared exactly; the test relies
  // on the clock standing still until advance().
  ManualClock& clock = installManualClock();
  MemoryViewModel model;
  QSignalSpy changed(&model, &MemoryViewModel::entriesChanged);
  // Whoever hears of the change reads the new list from the store.
  QList<MemoryEntry> storedWhenAnnounced;
  // Captures what the store holds while the signal is being sent, so the write has to come before
  // the announcement.
  QObject::connect(&model, &MemoryViewModel::entriesChanged,
                   [&] { storedWhenAnnounced = ZovedMemoryStorage::loadEntries(); });
  SaveTrail trail;
  LogCapture logs;

  EXPECT_EQ(model.add(QStringLiteral("  hello \n"), QStringLiteral("  text  ")), MemorySaveResult::saved());

  ASSERT_EQ(model.entries().size(), 1);
  const MemoryEntry& entry = model.entries().front();
  EXPECT_EQ(entry.cue, QStringLiteral("hello"));
  EXPECT_EQ(entry.expansion, QStringLiteral("  text  "));
  EXPECT_EQ(entry.addedDate, clock.now());
  EXPECT_EQ(entry.updatedAt, entry.addedDate);
  EXPECT_EQ(ZovedMemoryStorage::loadEntries(), model.entries());
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(storedWhenAnnounced, model.entries());
  EXPECT_EQ(trail.posts.count, 1);
  ASSERT_EQ(trail.telemetry.named("memory_saved").size(), 1u);
  // The counts are taken after trimming: hello is 5, and the expansion keeps its spaces, 2 + 4 + 2
  // = 8.
  EXPECT_EQ(trail.telemetry.named("memory_saved").front(),
            (QVariantMap{{"mode", "add"}, {"cue_char_count", 5}, {"expansion_char_count", 8}, {"memory_count", 1}}));
  EXPECT_TRUE(logs.contains(QStringLiteral("Memory added: count=1 cue_len=5 expansion_len=8")));
  EXPECT_FALSE(logs.contains(QStringLiteral("hello")));

  // A new memory goes at the end.
  EXPECT_EQ(model.add(QStringLiteral("bye"), QString()), MemorySaveResult::saved());
  EXPECT_EQ(cues(model.entries()), (QStringList{"hello", "bye"}));
}

TEST(MemoryViewModel, ValidationCountsUserPerceivedCharactersAndChecksAnEmptyCueFirst) {
  // Five code points and eight UTF-16 units, but one character to a reader. Sixty of them make 480
  // units and still fit the cue limit of 60.
  const QString emoji = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one family
  struct Case {
    QString cue;
    QString expansion;
    std::optional<MemoryValidationIssue> issue;
  };
  // Each limit is met exactly and then passed by one: 60 against 61 for the cue, 4000 against 4001
  // for the expansion. Both being too long has an issue of its own, and an empty cue takes
  // precedence over an expansion that is too long.
  const Case cases[] = {
      {repeated(emoji, 60), repeated(QString::fromUtf8("e\u0301"), 4000), std::nullopt},
      {QStringLiteral("x"), QString(), std::nullopt},
      {repeated("a", 61), QStringLiteral("x"), MemoryValidationIssue::keyTooLong},
      {QStringLiteral("x"), repeated("a", 4001), MemoryValidationIssue::valueTooLong},
      {repeated("a", 61), repeated("a", 4001), MemoryValidationIssue::keyAndValueTooLong},
      {QString(), repeated("a", 5000), MemoryValidationIssue::emptyKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MemoryViewModel::validationIssue(c.cue, c.expansion), c.issue) << c.cue.size();
  }

  MemoryViewModel model;
  {
    SaveTrail trail;
    // Three spaces count as an empty cue because the cue is trimmed before it is validated.
    EXPECT_EQ(model.add(QStringLiteral("   "), repeated("a", 5000)),
              MemorySaveResult::validationFailed(MemoryValidationIssue::emptyKey));
    EXPECT_EQ(model.add(repeated("a", 61), QString()),
              MemorySaveResult::validationFailed(MemoryValidationIssue::keyTooLong));
    EXPECT_TRUE(trail.wroteNothing());
    EXPECT_TRUE(model.entries().isEmpty());
  }
  EXPECT_EQ(model.add(repeated(emoji, 60), QStringLiteral("family")), MemorySaveResult::saved());
  EXPECT_EQ(ZovedMemoryStorage::loadEntries().front().cue, repeated(emoji, 60));
}

TEST(MemoryViewModel, CuesAreUniqueIgnoringCaseExceptAMemorysOwn) {
  ManualClock& clock = installManualClock();
  MemoryViewModel model;
  ASSERT_EQ(model.add(QStringLiteral("hello"), QStringLiteral("one")), MemorySaveResult::saved());
  ASSERT_EQ(model.add(QStringLiteral("other"), QStringLiteral("two")), MemorySaveResult::saved());
  const MemoryEntry hello = model.entries().front();

  {
    SaveTrail trail;
    EXPECT_EQ(model.add(QStringLiteral("Hello "), QStringLiteral("x")), MemorySaveResult::duplicateKey());
    EXPECT_EQ(model.update(hello.id, QStringLiteral("OTHER"), QStringLiteral("x")), MemorySaveResult::duplicateKey());
    EXPECT_TRUE(trail.wroteNothing());
  }

  // Separates the edit from the add; without it the new updatedAt would equal the old one and
  // prove nothing.
  clock.advance(std::chrono::seconds(5));
  SaveTrail trail;
  LogCapture logs;
  // A memory's own cue does not count as a duplicate, which allows a change of case alone.
  EXPECT_EQ(model.update(hello.id, QStringLiteral(" Hello "), QStringLiteral("changed ")), MemorySaveResult::saved());
  const MemoryEntry updated = model.entries().front();
  // The id, the added date and the place in the list stay; the cue is trimmed, the expansion is
  // not, and updatedAt takes the time of the edit.
  EXPECT_EQ(updated, MemoryEntry(hello.id, "Hello", "changed ", hello.addedDate, clock.now()));
  EXPECT_EQ(ZovedMemoryStorage::loadEntries(), model.entries());
  EXPECT_EQ(trail.posts.count, 1);
  EXPECT_EQ(trail.telemetry.named("memory_saved").front(),
            (QVariantMap{{"mode", "edit"}, {"cue_char_count", 5}, {"expansion_char_count", 8}, {"memory_count", 2}}));
  EXPECT_TRUE(logs.contains("Memory updated: id=" + hello.id.toString(QUuid::WithoutBraces).toUpper() + " count=2"));
}

TEST(MemoryViewModel, AnUpdateOfAVanishedMemoryCannotSaveAfterValidation) {
  MemoryViewModel model;
  ASSERT_EQ(model.add(QStringLiteral("kept"), QStringLiteral("x")), MemorySaveResult::saved());
  // Built after the add, whose own write and event would otherwise count against wroteNothing().
  SaveTrail trail;
  const QUuid gone = QUuid::createUuid();
  EXPECT_EQ(model.update(gone, QStringLiteral("new"), QStringLiteral("x")), MemorySaveResult::couldNotSave());
  // With a blank cue the same unknown id reports the validation issue, so validation comes before
  // the missing memory is reported.
  EXPECT_EQ(model.update(gone, QStringLiteral(" "), QStringLiteral("x")),
            MemorySaveResult::validationFailed(MemoryValidationIssue::emptyKey));
  EXPECT_TRUE(trail.wroteNothing());
}

TEST(MemoryViewModel, DeleteAlwaysWritesPostsAndReports) {
  MemoryViewModel model;
  ASSERT_EQ(model.add(QStringLiteral("a"), QStringLiteral("1")), MemorySaveResult::saved());
  ASSERT_EQ(model.add(QStringLiteral("b"), QStringLiteral("2")), MemorySaveResult::saved());
  const MemoryEntry first = model.entries().front();

  SaveTrail trail;
  model.deleteEntry(first);
  EXPECT_EQ(cues(model.entries()), QStringList{"b"});
  EXPECT_EQ(cues(ZovedMemoryStorage::loadEntries()), QStringList{"b"});

  // Deleted elsewhere in the meantime: still written and announced.
  UserDefaults::standard().remove(QStringLiteral("zoved.memory.entries"));
  LogCapture logs;
  // The model no longer has this entry and the store has lost its value. The call writes the
  // model's remaining list, which brings b back into the store.
  model.deleteEntry(first);
  EXPECT_EQ(cues(ZovedMemoryStorage::loadEntries()), QStringList{"b"});
  EXPECT_EQ(trail.posts.count, 2);
  const QVariantMap oneLeft{{"memory_count", 1}};
  // One event per call, both with 1 left, even though the second call removed nothing.
  EXPECT_EQ(trail.telemetry.named("memory_deleted"), (std::vector<QVariantMap>{oneLeft, oneLeft}));
  EXPECT_TRUE(logs.contains(QStringLiteral("Memory deleted: remaining=1")));
}

TEST(MemoryViewModel, DisplayedEntriesFilterAndSortStably) {
  // Added and updated times disagree here: banana was added first, at 0, but updated last, at 30.
  // Apple and apple were both updated at 10 while their added times differ, so an order by added
  // date would show.
  ZovedMemoryStorage::saveEntries({
      MemoryEntry(QUuid::createUuid(), "banana", "yellow fruit", at(0), at(30)),
      MemoryEntry(QUuid::createUuid(), "Apple", "my LinkedIn page", at(10), at(10)),
      MemoryEntry(QUuid::createUuid(), "cherry", "red", at(20), at(20)),
      MemoryEntry(QUuid::createUuid(), "apple", "green", at(5), at(10)),
  });
  // The model reads the store while it is built, so the entries must be saved before this line.
  MemoryViewModel model;
  EXPECT_EQ(model.sortOption(), MemorySortOption::dateNewest);
  EXPECT_TRUE(model.searchQuery().isEmpty());
  // Order by the last save; the two saved at one instant keep their stored order.
  EXPECT_EQ(cues(model.displayedEntries()), (QStringList{"banana", "cherry", "Apple", "apple"}));

  struct Case {
    MemorySortOption option;
    QStringList expected;
  };
  // Equal keys keep the stored order in either direction: cueZA still puts Apple before apple, and
  // so does dateOldest. Reversing the finished opposite list would swap them.
  const Case cases[] = {
      {MemorySortOption::dateOldest, {"Apple", "apple", "cherry", "banana"}},
      {MemorySortOption::cueAZ, {"Apple", "apple", "banana", "cherry"}},
      {MemorySortOption::cueZA, {"cherry", "banana", "Apple", "apple"}},
  };
  QSignalSpy sortChanged(&model, &MemoryViewModel::sortOptionChanged);
  for (const Case& c : cases) {
    model.setSortOption(c.option);
    EXPECT_EQ(cues(model.displayedEntries()), c.expected) << MemorySort::rawValue(c.option).toStdString();
  }
  model.setSortOption(MemorySortOption::cueZA);
  // Three options were set and then the last one again, which sends no signal.
  EXPECT_EQ(sortChanged.count(), 3);

  QSignalSpy queryChanged(&model, &MemoryViewModel::searchQueryChanged);
  model.setSearchQuery(QStringLiteral("  \n"));
  EXPECT_EQ(model.displayedEntries().size(), 4);
  // Trimmed and compared without case, link is found in the expansion "my LinkedIn page"; with its
  // outer spaces kept it would not be.
  model.setSearchQuery(QStringLiteral(" LinK "));
  EXPECT_EQ(cues(model.displayedEntries()), QStringList{"Apple"});
  model.setSearchQuery(QStringLiteral("APP"));
  EXPECT_EQ(cues(model.displayedEntries()), (QStringList{"Apple", "apple"}));
  model.setSearchQuery(QStringLiteral("APP"));
  // The blank query, LinK and APP make three changes; setting APP again adds none.
  EXPECT_EQ(queryChanged.count(), 3);
  // Diacritics count.
  model.setSearchQuery(QString::fromUtf8("b\u00e1nana"));
  EXPECT_TRUE(model.displayedEntries().isEmpty());
}

TEST(MemoryViewModel, AnEditMovesAMemoryToTheTopOfNewestFirst) {
  ManualClock& clock = installManualClock();
  MemoryViewModel model;
  ASSERT_EQ(model.add(QStringLiteral("first"), QString()), MemorySaveResult::saved());
  clock.advance(std::chrono::seconds(1));
  ASSERT_EQ(model.add(QStringLiteral("second"), QString()), MemorySaveResult::saved());
  EXPECT_EQ(cues(model.displayedEntries()), (QStringList{"second", "first"}));
  clock.advance(std::chrono::seconds(1));
  // entries() keeps the order of adding, so its front is still "first" although "second" leads the
  // display. This edit comes two seconds after the start, later than the add of "second" at one.
  ASSERT_EQ(model.update(model.entries().front().id, QStringLiteral("first"), QStringLiteral("x")),
            MemorySaveResult::saved());
  EXPECT_EQ(cues(model.displayedEntries()), (QStringList{"first", "second"}));
  EXPECT_EQ(cues(model.entries()), (QStringList{"first", "second"}));
}

TEST(MemoryViewModel, LoadAnnouncesOnlyAChangedList) {
  MemoryViewModel model;
  ASSERT_EQ(model.add(QStringLiteral("a"), QString()), MemorySaveResult::saved());
  QSignalSpy changed(&model, &MemoryViewModel::entriesChanged);
  model.load();
  EXPECT_EQ(changed.count(), 0);
  // Written straight to the store, so the model still holds a until load() finds the difference.
  ZovedMemoryStorage::saveEntries({});
  model.load();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(model.entries().isEmpty());
  // Unreadable storage reads as no memories.
  UserDefaults::standard().setData(QStringLiteral("zoved.memory.entries"), QByteArray("garbage"));
  MemoryViewModel fresh;
  EXPECT_TRUE(fresh.entries().isEmpty());
}

TEST(MemorySort, RawValuesAndLabelsFollowTheMenuOrder) {
  QStringList raws, labels;
  for (MemorySortOption option : MemorySort::allCases) {
    raws << MemorySort::rawValue(option);
    labels << MemorySort::label(option);
    EXPECT_EQ(MemorySort::fromRawValue(MemorySort::rawValue(option)), option);
  }
  EXPECT_EQ(raws, (QStringList{"dateNewest", "dateOldest", "cueAZ", "cueZA"}));
  EXPECT_EQ(labels, (QStringList{"Newest first", "Oldest first", QString::fromUtf8("Cue A \u2192 Z"),
                                 QString::fromUtf8("Cue Z \u2192 A")}));
  // An unknown value gives no option rather than a default.
  EXPECT_EQ(MemorySort::fromRawValue(QStringLiteral("newest")), std::nullopt);
}

TEST(MemoryEntryFormatting, ShowsTheEditOnlyMoreThanASecondAfterTheAdd) {
  // The gaps are 500, 1500 and 1000 ms: only 1500 passes the limit, and exactly one second still
  // counts as unedited.
  const QDateTime added = at(0);
  const MemoryEntry fresh(QUuid::createUuid(), "a", "b", added, added.addMSecs(500));
  const MemoryEntry edited(QUuid::createUuid(), "a", "b", added, added.addMSecs(1500));
  const MemoryEntry exactlyOne(QUuid::createUuid(), "a", "b", added, added.addMSecs(1000));
  EXPECT_TRUE(fresh.displayTimestampLine().startsWith(QStringLiteral("Added ")));
  EXPECT_EQ(fresh.displayTimestampLine(), MemoryEntryFormatting::timestampLine(fresh));
  EXPECT_FALSE(fresh.displayTimestampLine().contains(QStringLiteral("Edited")));
  EXPECT_FALSE(exactlyOne.displayTimestampLine().contains(QStringLiteral("Edited")));
  const QString line = edited.displayTimestampLine();
  const qsizetype split = line.indexOf(QString::fromUtf8(" \u00b7 Edited "));
  ASSERT_GT(split, 0) << line.toStdString();
  // Both parts come from one formatter: the same date reads the same.
  EXPECT_EQ(line.left(split), fresh.displayTimestampLine());
  EXPECT_TRUE(line.contains(QStringLiteral("2026"))) << line.toStdString();
}

TEST(MemoryEntry, ANewMemoryGetsAFreshIdAndIsUpdatedWhenAdded) {
  const MemoryEntry made("c", "d", at(0));
  EXPECT_EQ(made.updatedAt, at(0));
  EXPECT_FALSE(made.id.isNull());
  // Same cue, expansion and date, yet the ids differ: the id does not follow from the content.
  EXPECT_NE(made.id, MemoryEntry("c", "d", at(0)).id);
}
