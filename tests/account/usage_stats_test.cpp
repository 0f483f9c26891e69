/*
 * Checks how dictations become lifetime and per-day figures, how these are stored, and when and
 * with what content they are sent to the sync endpoint. The fixture points the shared services at
 * a test service and installs a manual clock, so midnights and hourly ticks come without waiting.
 * Tests with a signed-in user first write tokens and e-mail to storage and then create the
 * session, which picks them up and runs a sync of its own at launch. That sync has to be over
 * before a test scripts answers or compares request counts.
 */
#include "core/event_type.h"
#include "account/keychain_manager.h"
#include "account/usage_stats_store.h"
#include "account/account_settings.h"
#include "account/user_session_manager.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "platform/base/bundle.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <ctime>

using namespace std::chrono_literals;

namespace {

// Must equal the service name under which the session manager looks up its tokens; otherwise a
// session stored by these tests would not be found.
const QString usageKeychainService = QStringLiteral("com.zoved.radodar");
const QString syncStatsPath = QStringLiteral("/zoved/sync-stats");

// A body that is not a JSON object gives an empty object, so a field read from it comes out as an
// empty string and matches no event type.
QJsonObject usageJsonOf(const RecordedRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

// Sets the process's local time zone for one test.
class LocalTimeZone {
 public:
  // The old value is read before TZ is overwritten. qgetenv returns an empty array for an unset
  // variable too, so a separate flag records whether there was one to put back.
  explicit LocalTimeZone(const char* tz) : saved_(qgetenv("TZ")), hadTZ_(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", tz);
    // The C library keeps the zone it has read, so it must be told to read TZ again after the
    // change, here and in the destructor.
    tzset();
  }
  ~LocalTimeZone() {
    if (hadTZ_) {
      qputenv("TZ", saved_);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  }

 private:
  QByteArray saved_;
  bool hadTZ_;
};

using SyncResult = std::expected<void, APIError>;

class UsageStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    clock = &installManualClock();
  }

  // Shared services as at a new start, with this test's bundle and clock.
  void restart() {
    // Resetting the shared instances drops the bundle and clock put in for the test, so both are
    // installed again. The clock pointer is taken anew as well, since the old one refers to the
    // earlier clock.
    SharedInstances::reset();
    SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::resourcesDir()));
    clock = &installManualClock();
  }

  // A session a previous run left signed in (or, with `signedIn` false,
  // signed out with its e-mail still stored).
  static void storeSession(const QString& email, bool signedIn = true) {
    // Writes straight to storage without going through the session manager, so call it before
    // UserSessionManager::shared() first creates the session that loads these values.
    KeychainManager& keychain = KeychainManager::shared();
    if (signedIn) {
      // A failed ASSERT leaves only this helper. The calling test runs on, with the failure
      // recorded.
      ASSERT_TRUE(keychain.save("access-7", usageKeychainService, "access_token"));
      ASSERT_TRUE(keychain.save("refresh-7", usageKeychainService, "refresh_token"));
    } else {
      keychain.remove(usageKeychainService, "access_token");
      keychain.remove(usageKeychainService, "refresh_token");
    }
    UserDefaults& defaults = UserDefaults::standard();
    if (email.isEmpty()) {
      defaults.remove("user_email");
    } else {
      defaults.setString("user_email", email);
    }
  }

  // Creates the session of a stored sign-in and lets its launch sync finish,
  // so that it takes no scripted answer and no request of a test.
  static UserSessionManager& startSignedIn() {
    // Capturing begins before the session is created, so a line logged during its construction is
    // caught too. The wait hangs on this log text: rewording the message in the manager makes it
    // time out.
    LogCapture logs;
    UserSessionManager& session = UserSessionManager::shared();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return logs.contains("Per-launch usage stats sync"); }));
    return session;
  }

  // Syncs and waits for the completion; none when it was not called.
  std::optional<SyncResult> sync(SyncEventType reason) {
    // Shared with the callback, so that a completion arriving after the five seconds still writes
    // to live memory. The outer optional tells whether the completion ran, the inner result how
    // the sync ended.
    auto result = std::make_shared<std::optional<SyncResult>>();
    UserSessionManager::shared().syncUsageStats(reason, [result](SyncResult r) { *result = r; });
    TestEnvironment::waitUntil([&] { return result->has_value(); }, 5s);
    return *result;
  }

  // A full request to the service and back: a request started before it has
  // reached the service by then.
  static void roundTrip() { ASSERT_TRUE(runTask(RemoteConfig::shared().awaitRefresh())); }

  // Picks out the syncs of one event type in the order the service lists them, so syncs of another
  // kind, such as the one at launch, do not disturb a count.
  std::vector<RecordedRequest> syncs(const QString& reason) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : service.requests(syncStatsPath)) {
      if (usageJsonOf(r).value("event_type").toString() == reason) out.push_back(r);
    }
    return out;
  }

  TestService service;
  ManualClock* clock = nullptr;
};

}  // namespace

TEST_F(UsageStatsTest, RecordingDictationsUpdatesTheLifetimeAndTodaysFigures) {
  UserSessionManager& session = UserSessionManager::shared();
  UsageStatsStore& store = UsageStatsStore::shared();
  const QString today = UsageStatsStore::dayKey(clock->now());
  QSignalSpy changes(&session, &UserSessionManager::changed);
  // Each dictation must post this notification exactly once, while the session's own signal need
  // only be emitted at least once.
  PostCounter statsUpdates(NotificationName::statsUpdated);

  // The time saved is three times the time spoken, whatever the number of words: 60 s give 3.0
  // minutes here and the 30 s below add 1.5.
  session.recordDictation(120, 60);
  EXPECT_EQ(session.dictatedWords(), 120);
  EXPECT_DOUBLE_EQ(session.savedMinutes(), 3.0);
  EXPECT_EQ(session.dictatedWPM(), 120);
  EXPECT_EQ(store.dailyWords(), (QMap<QString, qint64>{{today, 120}}));
  EXPECT_EQ(store.dailySavedMinutes(), (QMap<QString, double>{{today, 3.0}}));
  EXPECT_EQ(statsUpdates.count, 1);
  EXPECT_GT(changes.count(), 0);

  LogCapture logs;
  session.recordDictation(30, 30);
  EXPECT_EQ(session.dictatedWords(), 150);
  EXPECT_DOUBLE_EQ(session.savedMinutes(), 4.5);
  EXPECT_EQ(session.dictatedWPM(), 100);  // 150 words over 1.5 minutes
  EXPECT_EQ(store.dailyWords().value(today), 150);
  EXPECT_DOUBLE_EQ(store.dailySavedMinutes().value(today), 4.5);
  EXPECT_EQ(statsUpdates.count, 2);
  EXPECT_TRUE(logs.contains("Dictation recorded - Words: 30, Duration: 30.0s, WPM: 60"));

  const UserDefaults& defaults = UserDefaults::standard();
  EXPECT_EQ(defaults.object("dictated_words"), QVariant(qint64(150)));
  EXPECT_EQ(defaults.object("saved_minutes"), QVariant(4.5));
  EXPECT_EQ(defaults.object("dictated_wpm"), QVariant(qint64(100)));
  // The total speaking time is stored because the lifetime rate is worked out from totals and not
  // by averaging the rates of single dictations: 60 + 30 = 90 s, and 150 words in 1.5 minutes make
  // 100, whereas the mean of 120 and 60 would be 90.
  EXPECT_EQ(defaults.object("total_dictation_duration"), QVariant(90.0));

  // No duration: no minutes, a logged rate of 0, the lifetime rate recomputed.
  session.recordDictation(5, 0);
  EXPECT_EQ(session.dictatedWords(), 155);
  EXPECT_DOUBLE_EQ(session.savedMinutes(), 4.5);
  EXPECT_EQ(session.dictatedWPM(), 103);  // 155 / 1.5, truncated
  EXPECT_EQ(store.dailyWords().value(today), 155);
  EXPECT_TRUE(logs.contains("Dictation recorded - Words: 5, Duration: 0.0s, WPM: 0"));
}

TEST_F(UsageStatsTest, ADictationJustAfterLocalMidnightCountsForTheNewDay) {
  // Nine hours east of UTC, so that local and UTC days differ here.
  LocalTimeZone zone("XYZ-9");
  UserSessionManager& session = UserSessionManager::shared();
  // A QDateTime built without a time zone is in local time, so it has to be made after the zone
  // above is set. This one is 14:59:30 UTC on 5 January.
  clock->setWallClock(QDateTime(QDate(2026, 1, 5), QTime(23, 59, 30)));  // local time
  session.recordDictation(10, 60);
  // This is 15:00:30 UTC, still 5 January. Day keys taken from UTC would put both dictations on
  // one day with 30 words.
  clock->setWallClock(QDateTime(QDate(2026, 1, 6), QTime(0, 0, 30)));
  session.recordDictation(20, 30);

  const UsageStatsStore& store = UsageStatsStore::shared();
  EXPECT_EQ(store.dailyWords(), (QMap<QString, qint64>{{"2026-01-05", 10}, {"2026-01-06", 20}}));
  EXPECT_EQ(store.dailySavedMinutes(), (QMap<QString, double>{{"2026-01-05", 3.0}, {"2026-01-06", 1.5}}));
}

TEST_F(UsageStatsTest, MistypedDailyFiguresReadAsEmptyAndAreOverwritten) {
  UserDefaults& defaults = UserDefaults::standard();
  UsageStatsStore& store = UsageStatsStore::shared();
  // One bad value spoils the whole map: in the second case the valid 4 of 3 January is dropped
  // along with the text "5", and no attempt is made to convert that text.
  const QVariant wordsCases[] = {
      QStringLiteral("oops"),
      QVariantMap{{"2026-01-03", 4}, {"2026-01-04", QStringLiteral("5")}},
      QVariantMap{{"2026-01-04", 2.5}},  // not a whole number
  };
  for (const QVariant& stored : wordsCases) {
    defaults.set(UsageStatsStore::dailyWordsKey, stored);
    EXPECT_TRUE(store.dailyWords().isEmpty()) << stored.toString().toStdString();
  }
  // A boolean is not taken for a number, although QVariant itself would convert true to 1.
  defaults.set(UsageStatsStore::dailySavedMinutesKey, QVariantMap{{"2026-01-04", true}});
  EXPECT_TRUE(store.dailySavedMinutes().isEmpty());

  // One instant serves both additions and the expected key, so they fall on the same day.
  const QDateTime now = clock->now();
  store.addToToday(7, 1.5, now);
  store.addToToday(3, 0.5, now);
  const QString today = UsageStatsStore::dayKey(now);
  // The maps are compared whole: 7 + 3 = 10 words and 1.5 + 0.5 = 2.0 minutes for today, and no
  // entry of the mistyped maps is left.
  EXPECT_EQ(store.dailyWords(), (QMap<QString, qint64>{{today, 10}}));
  EXPECT_EQ(store.dailySavedMinutes(), (QMap<QString, double>{{today, 2.0}}));
}

TEST_F(UsageStatsTest, TheFirstReadFixesTheInstallDate) {
  UserDefaults& defaults = UserDefaults::standard();
  UsageStatsStore& store = UsageStatsStore::shared();
  // The 400 ms show the difference between what is returned and what is stored: the first read
  // returns the exact time, but the stored text ends at whole seconds.
  clock->setWallClock(QDateTime(QDate(2026, 1, 5), QTime(10, 0, 0, 400), Qt::UTC));

  const QDateTime first = store.installDate();
  EXPECT_EQ(first, clock->now());
  EXPECT_EQ(defaults.string(UsageStatsStore::installDateKey), "2026-01-05T10:00:00Z");
  clock->advance(24h);
  // Compared in seconds because this read comes from the stored text, which has lost the 400 ms. A
  // day has passed on the clock, yet the date stays at 5 January.
  EXPECT_EQ(store.installDate().toSecsSinceEpoch(), first.toSecsSinceEpoch());

  // Text that is no internet date-time is replaced by the time of reading.
  for (const char* stored : {"yesterday", "2026-01-01T12:00:00", ""}) {
    // The second text has a date and a time but no UTC offset, so it names no definite instant and
    // is refused.
    defaults.setString(UsageStatsStore::installDateKey, stored);
    EXPECT_EQ(store.installDate(), clock->now()) << stored;
    EXPECT_EQ(defaults.string(UsageStatsStore::installDateKey), "2026-01-06T10:00:00Z");
  }
  // An offset other than Z is accepted and converted: 12:00 at +02:00 is 10:00 UTC.
  defaults.setString(UsageStatsStore::installDateKey, "2026-01-01T12:00:00+02:00");
  EXPECT_EQ(store.installDate(), QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC));
}

TEST_F(UsageStatsTest, ASyncSendsTheLifetimeFiguresWithTheUsersCredentials) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  storeSession("user@example.com");
  UserDefaults& defaults = UserDefaults::standard();
  // Stored before the session is created, so the figures are in place however early it reads them.
  defaults.setInteger("dictated_words", 150);
  defaults.setDouble("saved_minutes", 4.5);
  defaults.setInteger("dictated_wpm", 100);
  startSignedIn();

  for (SyncEventType reason : {SyncEventType::appLaunch, SyncEventType::periodic, SyncEventType::initialAuth}) {
    const QString raw = syncEventTypeRawValue(reason);
    SCOPED_TRACE(raw.toStdString());
    // The launch sync has already sent an app_launch request, so the loop checks for one more than
    // before and not for a total of one.
    const std::size_t before = syncs(raw).size();
    LogCapture logs;
    const auto result = sync(reason);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    EXPECT_TRUE(logs.contains("Usage stats synced successfully for u***@example.com"));
    EXPECT_FALSE(logs.contains("user@example.com"));

    ASSERT_EQ(syncs(raw).size(), before + 1);
    const RecordedRequest request = syncs(raw).back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("authorization"), "Bearer access-7");
    EXPECT_EQ(request.header("x-app-version"), "1.0.0");
    const QJsonObject body = usageJsonOf(request);
    // Comparing the whole object also fails on an extra field, so nothing beyond these five values
    // may be sent.
    EXPECT_EQ(body, (QJsonObject{{"email", "user@example.com"},
                                 {"dictated_words", 150},
                                 {"saved_minutes", 4.5},
                                 {"dictated_wpm", 100},
                                 {"event_type", raw}}));
  }
}

TEST_F(UsageStatsTest, SyncFailuresReachTheCompletionOnTheMainThread) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  // An empty failure means that the sync must succeed; a 204 without a body counts as success.
  const struct {
    ScriptedAnswer answer;
    std::optional<APIError::Kind> failure;
  } cases[] = {
      {ScriptedAnswer::json(204, ""), std::nullopt},
      {ScriptedAnswer::json(500, "{}"), APIError::Kind::invalidResponse},
      {ScriptedAnswer::json(401, "{}"), APIError::Kind::invalidResponse},
      {ScriptedAnswer::dropped(), APIError::Kind::networkError},
  };
  storeSession("user@example.com");
  UserSessionManager& session = startSignedIn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    service.script("POST", syncStatsPath, c.answer);
    auto result = std::make_shared<std::optional<SyncResult>>();
    auto onMain = std::make_shared<bool>(false);
    session.syncUsageStats(SyncEventType::periodic, [result, onMain](SyncResult r) {
      *onMain = MainQueue::isMainThread();
      *result = r;
    });
    // Ends the test on a timeout, since the checks below read a value that would not be there.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return result->has_value(); }));
    EXPECT_TRUE(*onMain);
    if (c.failure) {
      // Must stop the test when there is no error, because reading error() from a successful
      // result is undefined behaviour.
      ASSERT_FALSE(result->value().has_value());
      EXPECT_EQ(result->value().error().kind, *c.failure);
    } else {
      EXPECT_TRUE(result->value().has_value());
    }
  }
}

TEST_F(UsageStatsTest, NothingIsSyncedWithoutConsentAndASignedInEmail) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  const struct {
    const char* name;
    bool consent;
    bool signedIn;
    QString email;
  } cases[] = {
      {"consent off", false, true, "user@example.com"},
      {"signed out, e-mail still stored", true, false, "user@example.com"},
      {"signed in without an e-mail", true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets new shared instances, so its session is built from that row's consent, tokens
    // and e-mail and not from those of the row before.
    restart();
    AccountSettings::shared().setShareUsageData(c.consent);
    storeSession(c.email, c.signedIn);
    UserSessionManager& session = UserSessionManager::shared();
    // The tokens alone decide whether a session counts as signed in, so the last row is signed in
    // and is held back only by its missing e-mail.
    ASSERT_EQ(session.isAuthenticated(), c.signedIn);
    TestEnvironment::processEvents();
    // Drops whatever creating the session has sent, so that the count below covers the explicit
    // call alone.
    service.clearRequests();

    bool called = false;
    session.syncUsageStats(SyncEventType::periodic, [&called](SyncResult) { called = true; });
    roundTrip();
    // A sync that is held back does not call its completion at all, not even with an error, so a
    // caller must not wait for it.
    EXPECT_FALSE(called);
    EXPECT_EQ(service.requestCount(syncStatsPath), 0u);
  }
}

TEST_F(UsageStatsTest, AnUnusableServiceAddressFailsAtOnce) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  // Written before the session is first created, so that it starts with this address. The space in
  // the host makes the URL invalid.
  TestEnvironment::writeConfigPlist({{"API_BASE_URL", "http://bad host"}});
  storeSession("user@example.com");
  // A plain local captured by reference is enough, as the completion runs inside the call. Callers
  // must be ready for that, unlike with network failures, which are reported later.
  std::optional<SyncResult> result;
  UserSessionManager::shared().syncUsageStats(SyncEventType::periodic, [&result](SyncResult r) { result = r; });
  // On the calling thread, before the call returns.
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().kind, APIError::Kind::invalidURL);
}

TEST_F(UsageStatsTest, TheHourlyTickSyncsPeriodicallyFromTheFirstHourOn) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  storeSession("user@example.com");
  startSignedIn();
  EXPECT_EQ(clock->activeTimerCount(3600s, true), 1u);

  clock->advance(3599s);
  // Gives a tick that came too early time to reach the service before the count of zero is
  // checked.
  roundTrip();
  EXPECT_EQ(syncs("periodic").size(), 0u);

  // Completes 3600 s since the session was created; the further hour below shows that the timer
  // repeats.
  clock->advance(1s);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return syncs("periodic").size() == 1; }));
  EXPECT_EQ(usageJsonOf(syncs("periodic").front()).value("email").toString(), "user@example.com");

  clock->advance(3600s);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return syncs("periodic").size() == 2; }));
}
