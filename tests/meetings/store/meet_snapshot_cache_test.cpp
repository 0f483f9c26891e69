/*
 * Runs the snapshot cache against cached meeting configurations, the user defaults and the
 * meetings file, and checks what it mirrors into the settings and when it may open the file. A
 * test lays a configuration first, starts the cache, then changes the configuration or posts a
 * history notice and waits for the mirror to follow. The fixture counts settings notices, so a
 * test can tell a pass that wrote and posted from one that found nothing to change.
 */
#include "meetings/store/meet_snapshot_cache.h"

#include "core/meet_cache_settings.h"
#include "core/notification_names.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/app_paths.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"
#include "tests/meetings/store/meeting_database_support.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

const QString enabledKey = QStringLiteral("zoved.meet.cache.enabled");
const QString transcriberKey = QStringLiteral("zoved.meet.cache.transcriberEnabled");
const QString mcpKey = QStringLiteral("zoved.meet.cache.meetingMcpEnabled");

class MeetSnapshotCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Delivery on the posting thread raises the count before the post returns, so a test may read
    // it right after start() without running the event loop.
    observer = ObserverToken(center, center.addObserver(NotificationName::appSettingsDidChange,
                                                        NotificationCenter::Delivery::PostingThread,
                                                        [this](const Notification&) { ++settingsPosts; }));
  }

  static MeetCacheSettings::Switches mirrored() { return MeetCacheSettings::switches(); }
  // Looks at the stored type, not the value: an integer 0 reads as false too, so the type alone
  // shows whether the cache has rewritten a key.
  static bool storedAsBoolean(const QString& key) {
    return UserDefaults::standard().object(key).typeId() == QMetaType::Bool;
  }

  TestService service;
  ObserverToken observer;
  int settingsPosts = 0;
};

}  // namespace

TEST_F(MeetSnapshotCacheTest, TheSwitchesAreMirroredAllTogetherOnlyWhenOneDiffers) {
  // Stored as a number by something earlier: it reads as false all the same.
  UserDefaults::standard().setInteger(transcriberKey, 0);
  // The arguments are meetings, transcriber and MCP. The transcriber's stored 0 already agrees
  // with false, so it turns into a boolean because the three are written together, not because it
  // differs itself.
  MeetConfigDocuments::useCached(MeetConfigDocuments::switches(true, false, true));

  MeetSnapshotCache::start();
  EXPECT_EQ(mirrored(), (MeetCacheSettings::Switches{true, false, true}));
  EXPECT_TRUE(storedAsBoolean(transcriberKey));
  EXPECT_EQ(settingsPosts, 1);

  // A second start neither refreshes nor observes twice.
  MeetSnapshotCache::start();
  EXPECT_EQ(settingsPosts, 1);

  // A configuration change that flips only MCP: one notice.
  MeetConfigDocuments::useCached(MeetConfigDocuments::switches(true, false, false));
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return !MeetCacheSettings::meetingMcpEnabled(); }));
  // The wait ends as soon as the switch flips; running the pending events lets a surplus notice
  // arrive before the count is compared.
  TestEnvironment::processEvents();
  EXPECT_EQ(mirrored(), (MeetCacheSettings::Switches{true, false, false}));
  EXPECT_EQ(settingsPosts, 2);

  // A meeting item changed, the switches did not: nothing written or posted.
  UserDefaults::standard().setInteger(transcriberKey, 0);
  // The integer planted above is the marker: a rewrite of the three switches would have turned it
  // into a boolean.
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
  TestEnvironment::processEvents();
  EXPECT_EQ(settingsPosts, 2);
  EXPECT_FALSE(storedAsBoolean(transcriberKey));
}

TEST_F(MeetSnapshotCacheTest, TheStoredMirrorIsThreeBooleansUnderTheirKeys) {
  MeetConfigDocuments::useCached(MeetConfigDocuments::switches(false, true, false));
  MeetSnapshotCache::start();
  // With the transcriber alone on, swapping its key with either of the other two fails here.
  EXPECT_EQ(UserDefaults::standard().storedBool(enabledKey), false);
  EXPECT_EQ(UserDefaults::standard().storedBool(transcriberKey), true);
  EXPECT_EQ(UserDefaults::standard().storedBool(mcpKey), false);
}

TEST_F(MeetSnapshotCacheTest, TheDatabaseMayBeTouchedWhenAFeatureIsOnOrItAlreadyExists) {
  const QString path = MeetSnapshotCache::databasePath();
  EXPECT_EQ(path, AppPaths::applicationSupportDir() + "/meetnotetaker/meetings.sqlite");
  struct Case {
    bool meetings;
    bool transcriber;
    bool fileExists;
    bool mayTouch;
  };
  // Either switch is enough without a file, and a file is enough with both switches off; the
  // answer is no when all three are missing.
  const Case cases[] = {
      {false, false, false, false},
      {true, false, false, true},
      {false, true, false, true},
      {false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "meetings " << c.meetings << ", transcriber " << c.transcriber << ", file "
                                    << c.fileExists);
    // Clears the whole folder, so the parent directory is absent as well and the check below can
    // notice it being created.
    QDir(AppPaths::applicationSupportDir()).removeRecursively();
    if (c.fileExists) {
      ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
      QFile file(path);
      // Opening for writing creates an empty file, which is enough: the answer depends on the file
      // being there, not on its content.
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    MeetConfigDocuments::useCached(MeetConfigDocuments::switches(c.meetings, c.transcriber));
    EXPECT_EQ(MeetSnapshotCache::mayTouchDatabase(), c.mayTouch);
    // The check creates nothing.
    EXPECT_EQ(QFileInfo::exists(path), c.fileExists);
    EXPECT_EQ(QFileInfo::exists(QFileInfo(path).path()), c.fileExists);
  }
}

// The counts follow the database once meetings may touch it, and stay as
// stored while they may not.
TEST_F(MeetSnapshotCacheTest, TheCountsFollowTheDatabaseAndAreWrittenTogether) {
  // A count of 7 matches no database, so a refresh that took the missing file for zero meetings
  // would overwrite it and fail below.
  MeetCacheSettings::shared().setCounts({7, 0, 0});
  MeetConfigDocuments::useCached(MeetConfigDocuments::switches(false, false));
  MeetSnapshotCache::start();
  EXPECT_EQ(MeetCacheSettings::counts(), (MeetCacheSettings::Counts{7, 0, 0}));
  EXPECT_FALSE(QFileInfo::exists(MeetSnapshotCache::databasePath()));

  // The cache is already running and is not started again; it has to notice the new switches by
  // itself.
  MeetConfigDocuments::useCached(MeetConfigDocuments::switches(true, false));
  const auto item = [](MeetJobKind kind) {
    MeetItem it;
    it.id = QUuid::createUuid();
    it.kind = kind;
    it.createdAt = QDateTime::currentDateTimeUtc();
    it.status = MeetItemStatus::ready;
    it.title = QStringLiteral("Weekly");
    return it;
  };
  for (MeetJobKind kind : {MeetJobKind::meeting, MeetJobKind::meeting, MeetJobKind::transcriber}) {
    ASSERT_TRUE(MeetDbTest::wait(MeetingDatabase::shared().upsert(item(kind))).has_value());
  }
  // Read after the inserts, so notices posted up to here cannot satisfy the comparison at the end.
  const int postsBefore = settingsPosts;
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [] { return MeetCacheSettings::counts() == MeetCacheSettings::Counts{2, 1, 0}; }));
  // Asks for at least one new notice, not exactly one, which leaves room for others that arrive
  // during the wait.
  EXPECT_GT(settingsPosts, postsBefore);
}
