#include "messaging/banners/user_banner_store.h"

#include "account/account_settings.h"
#include "account/user_session_manager.h"
#include "app/user_banner_wiring.h"
#include "core/core_settings.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "platform/base/user_defaults.h"
#include "platform/desktop/session_events.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The manual clock starts at 2026-01-05 10:00 UTC; this banner ends at noon.
QVariantMap storeBannerWire(const QString& id, bool dismissible = true, const QString& link = QString()) {
  QVariantMap wire{{"id", id},
                   {"campaign", "winter"},
                   {"tone", "warning"},
                   {"message", "Renew to keep meeting notes."},
                   {"ends_at", "2026-01-05T12:00:00.000Z"},
                   {"dismissible", dismissible}};
  if (!link.isEmpty()) {
    wire.insert("cta_label", "Renew");
    wire.insert("cta_url", link);
  }
  return wire;
}

QStringList storeBannerLines(const LogCapture& logs) {
  QStringList lines;
  for (const Log::Record& r : logs.records()) {
    if (r.message.startsWith("USER_BANNER")) lines << r.message;
  }
  return lines;
}

std::optional<QJsonObject> storedBannerCache() {
  const auto bytes = UserDefaults::standard().data(UserBannerStore::cacheKey);
  if (!bytes) return std::nullopt;
  return QJsonDocument::fromJson(*bytes).object();
}

class UserBannerStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    UserBannerWiring::install();
  }

  void setRemoteConfig(const QByteArray& document) {
    service.script("GET", "/zoved/config", ScriptedAnswer::json(200, document));
    ASSERT_TRUE(runTask(RemoteConfig::shared().awaitRefresh()));
    TestEnvironment::processEvents();  // the update reaches observers on the main queue
  }

  TestService service;
};

}  // namespace

// At the banner's end the timer hides it without a fetch, with the expired line.
TEST_F(UserBannerStoreTest, TheBannerGoesAtItsEnd) {
  ManualClock& clock = installManualClock();
  UserBannerStore& store = UserBannerStore::shared();
  LogCapture logs;
  PostCounter settings(NotificationName::appSettingsDidChange);
  store.apply(storeBannerWire("b-1"), "u-1");
  ASSERT_TRUE(store.visibleBanner());
  EXPECT_EQ(UserBannerStore::visibleCampaign(), QString("winter"));
  EXPECT_EQ(storeBannerLines(logs), QStringList{"USER_BANNER reason=me state=visible id=b-1 campaign=winter cta=false "
                                           "ends_at=2026-01-05 12:00:00 +0000"});

  clock.advance(2h - 1ms);
  EXPECT_TRUE(store.visibleBanner());
  clock.advance(1ms);
  EXPECT_FALSE(store.visibleBanner());
  EXPECT_EQ(storeBannerLines(logs).last(),
            "USER_BANNER reason=expired state=expired id=b-1 campaign=winter cta=false ends_at=2026-01-05 12:00:00 +0000");
  EXPECT_EQ(UserBannerStore::visibleCampaign(), QString(""));
  EXPECT_EQ(settings.count, 2);
  EXPECT_EQ(clock.activeTimerCount(), 0u);
  EXPECT_EQ(service.requestCount("/zoved/me"), 0u);
}

// A timer does not count suspended time: an end that passed while the
// machine slept is seen at the wake; a wake before the end changes nothing.
TEST_F(UserBannerStoreTest, AnEndPassedInSleepIsSeenAtTheWake) {
  ManualClock& clock = installManualClock();
  UserBannerStore& store = UserBannerStore::shared();
  store.apply(storeBannerWire("b-1"), "u-1");
  LogCapture logs;
  clock.setWallClock(QDateTime(QDate(2026, 1, 5), QTime(11, 0), Qt::UTC));
  NotificationCenter::defaultCenter().post(SessionEvents::didWakeNotification);
  TestEnvironment::processEvents();
  EXPECT_TRUE(store.visibleBanner());
  EXPECT_TRUE(storeBannerLines(logs).isEmpty());

  clock.setWallClock(QDateTime(QDate(2026, 1, 5), QTime(12, 30), Qt::UTC));
  EXPECT_TRUE(store.visibleBanner());
  NotificationCenter::defaultCenter().post(SessionEvents::didWakeNotification);
  TestEnvironment::processEvents();
  EXPECT_FALSE(store.visibleBanner());
  EXPECT_TRUE(storeBannerLines(logs).last().startsWith("USER_BANNER reason=expired state=expired id=b-1"));
}

// An end weeks away is more than one Qt timer can wait; it still comes on time.
TEST_F(UserBannerStoreTest, AnEndWeeksAwayArrivesOnTime) {
  ManualClock& clock = installManualClock();
  UserBannerStore& store = UserBannerStore::shared();
  QVariantMap wire = storeBannerWire("b-far");
  wire["ends_at"] = "2026-03-05T10:00:00Z";  // 59 days
  store.apply(wire, "u-1");
  for (int day = 0; day < 58; ++day) clock.advance(24h);
  EXPECT_TRUE(store.visibleBanner());
  clock.advance(24h - 1ms);
  EXPECT_TRUE(store.visibleBanner());
  clock.advance(1ms);
  EXPECT_FALSE(store.visibleBanner());
}

// A second identical answer rewrites the cache but shows, writes, posts and
// logs nothing new; the expiry timer is armed again.
TEST_F(UserBannerStoreTest, AnAnswerThatChangesNothingIsSilent) {
  ManualClock& clock = installManualClock();
  UserBannerStore& store = UserBannerStore::shared();
  int changes = 0;
  QObject::connect(&store, &UserBannerStore::changed, [&] { ++changes; });
  store.apply(storeBannerWire("b-1"), "u-1");
  ASSERT_EQ(changes, 1);

  LogCapture logs;
  PostCounter settings(NotificationName::appSettingsDidChange);
  UserDefaults::standard().remove(UserBannerStore::cacheKey);
  store.apply(storeBannerWire("b-1"), "u-1");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(settings.count, 0);
  EXPECT_TRUE(storeBannerLines(logs).isEmpty());
  EXPECT_TRUE(storedBannerCache().has_value());
  EXPECT_EQ(clock.activeTimerCount(), 1u);
  clock.advance(2h);
  EXPECT_FALSE(store.visibleBanner());
}

// Dismissals belong to one user: B sees what A closed; A's come back only
// with A's own cache.
TEST_F(UserBannerStoreTest, DismissalsArePerUser) {
  installManualClock();
  AccountSettings::shared().setUserId("user-a");
  {
    UserBannerStore& store = UserBannerStore::shared();
    store.apply(storeBannerWire("b-1"), "user-a");
    store.dismiss();
    EXPECT_FALSE(store.visibleBanner());
    const auto dismissed = service.awaitEventProperties("user_banner_dismissed", 1);
    ASSERT_EQ(dismissed.size(), 1u);
    EXPECT_EQ(dismissed.front(), (QJsonObject{{"banner_id", "b-1"}, {"campaign", "winter"}}));

    // The same banner again for A stays hidden; a new id shows.
    store.apply(storeBannerWire("b-1"), "user-a");
    EXPECT_FALSE(store.visibleBanner());
    store.apply(storeBannerWire("b-2"), "user-a");
    EXPECT_EQ(store.visibleBanner()->id(), "b-2");
  }
  // A relaunch keeps A's dismissal.
  UserBannerStore relaunched;
  relaunched.apply(storeBannerWire("b-1"), "user-a");
  EXPECT_FALSE(relaunched.visibleBanner());

  // B's profile empties the dismissals before the banner is judged.
  relaunched.apply(storeBannerWire("b-1"), "user-b");
  ASSERT_TRUE(relaunched.visibleBanner());
  EXPECT_EQ(storedBannerCache()->value("userId").toString(), "user-b");
  EXPECT_EQ(storedBannerCache()->value("dismissedIds").toArray(), QJsonArray());
}

// A banner that is not dismissible ignores the close; a store without a
// checked link ignores the button; neither sends anything.
TEST_F(UserBannerStoreTest, DismissAndOpenDoNothingWithoutTheirCondition) {
  installManualClock();
  UserBannerStore& store = UserBannerStore::shared();
  store.apply(storeBannerWire("b-1", false, "https://evil.test/renew"), "u-1");
  store.dismiss();
  store.openCTA();
  EXPECT_TRUE(store.visibleBanner());
  EXPECT_FALSE(store.visibleCTAURL());
  EXPECT_TRUE(service.awaitEventProperties("user_banner_dismissed").empty());
  EXPECT_TRUE(service.awaitEventProperties("user_banner_cta_clicked").empty());
}

// Creation shows the signed-in user's cached banner at once; a cache of
// another user, or one found while nobody is signed in, is deleted.
TEST_F(UserBannerStoreTest, CreationTakesOnlyTheSignedInUsersCache) {
  installManualClock();
  AccountSettings::shared().setUserId("u-1");
  UserBannerStore::shared().apply(storeBannerWire("b-1"), "u-1");
  const QByteArray cached = *UserDefaults::standard().data(UserBannerStore::cacheKey);

  {
    LogCapture logs;
    UserBannerStore fresh;
    ASSERT_TRUE(fresh.visibleBanner());
    EXPECT_EQ(fresh.visibleBanner()->id(), "b-1");
    ASSERT_FALSE(storeBannerLines(logs).isEmpty());
    EXPECT_TRUE(storeBannerLines(logs).first().startsWith("USER_BANNER reason=launch state=visible id=b-1"));
  }
  for (const QString& signedIn : {QString("u-2"), QString()}) {
    SCOPED_TRACE(signedIn.toStdString());
    UserDefaults::standard().setData(UserBannerStore::cacheKey, cached);
    if (signedIn.isEmpty()) AccountSettings::shared().clearSignedInUser();
    else AccountSettings::shared().setUserId(signedIn);
    UserBannerStore fresh;
    EXPECT_FALSE(fresh.visibleBanner());
    EXPECT_FALSE(UserDefaults::standard().contains(UserBannerStore::cacheKey));
  }

  // An unreadable record shows nothing and stays until the next save.
  AccountSettings::shared().setUserId("u-1");
  UserDefaults::standard().setData(UserBannerStore::cacheKey, "{\"userId\":\"u-1\",\"banner\":{\"tone\":\"loud\"}}");
  UserBannerStore unreadable;
  EXPECT_FALSE(unreadable.visibleBanner());
  EXPECT_TRUE(UserDefaults::standard().contains(UserBannerStore::cacheKey));
}

// The remote switch and the allowed hosts act on the next update, without a fetch.
TEST_F(UserBannerStoreTest, RemoteConfigurationHidesAndRestoresTheBannerAndItsButton) {
  installManualClock();
  CoreSettings::shared().setRemoteConfigPayload(R"({"settings":{"user_banner.allowed_hosts":"shop.example.com"}})");
  UserBannerStore& store = UserBannerStore::shared();
  LogCapture logs;
  store.apply(storeBannerWire("b-1", true, "https://shop.example.com/renew?u={user_id}"), "u 1");
  ASSERT_TRUE(store.visibleCTAURL());
  EXPECT_EQ(store.visibleCTAURL()->toEncoded(), "https://shop.example.com/renew?u=u%201");

  setRemoteConfig(R"({"flags":{"user_banner.enabled":false},"settings":{"user_banner.allowed_hosts":"shop.example.com"}})");
  EXPECT_FALSE(store.visibleBanner());
  EXPECT_TRUE(storeBannerLines(logs).last().startsWith("USER_BANNER reason=config state=disabled id=b-1"));

  setRemoteConfig(R"({"settings":{"user_banner.allowed_hosts":"www.example.com"}})");
  ASSERT_TRUE(store.visibleBanner());
  EXPECT_FALSE(store.visibleCTAURL());
  EXPECT_TRUE(logs.contains("USER_BANNER_LINK id=b-1 result=blocked scheme=https host=shop.example.com"));

  // The blocked link is logged again at a recompute that changes nothing else.
  LogCapture again;
  setRemoteConfig(R"({"settings":{"user_banner.allowed_hosts":"www.example.com","other":1}})");
  EXPECT_EQ(storeBannerLines(again), QStringList{"USER_BANNER_LINK id=b-1 result=blocked scheme=https host=shop.example.com"});

  // A template that gives no address.
  store.apply(storeBannerWire("b-2", true, "https://www.example.com/{unknown}"), "u 1");
  EXPECT_TRUE(logs.contains("USER_BANNER_LINK id=b-2 result=unparseable"));
  EXPECT_TRUE(store.visibleBanner());
  EXPECT_FALSE(store.visibleCTAURL());
}

// Banners arrive with the real session's profile check against the
// service; an answer without one, or with an invalid one, removes it; the
// sign-out clears everything.
TEST_F(UserBannerStoreTest, BannersArriveWithTheProfileCheckAndGoAtSignOut) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  installManualClock();
  CoreSettings::shared().setRemoteConfigPayload(R"({"settings":{"user_banner.allowed_hosts":"www.example.com"}})");
  UserSessionManager& session = UserSessionManager::shared();
  const QByteArray user = R"({"email":"ada@example.com","id":"u-ada"})";
  service.script("POST", "/zoved/verify-otp",
                 ScriptedAnswer::json(200, R"({"user":)" + user + R"(,"token":"access-1","refresh_token":"refresh-1"})"));
  auto done = std::make_shared<std::optional<bool>>();
  session.verifyOTP("ada@example.com", "123456", [done](std::expected<void, APIError> r) { *done = r.has_value(); });
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return done->has_value(); }));
  ASSERT_TRUE(**done);

  const QByteArray banner = QJsonDocument(QJsonObject::fromVariantMap(
                                              storeBannerWire("b-1", true, "https://www.example.com/r?u={user_id}")))
                                .toJson(QJsonDocument::Compact);
  service.script("GET", "/zoved/me", ScriptedAnswer::json(200, TestService::profileJson(user, banner)));
  runTask(session.validateSession());
  UserBannerStore& store = UserBannerStore::shared();
  ASSERT_TRUE(store.visibleBanner());
  EXPECT_EQ(store.visibleBanner()->id(), "b-1");
  EXPECT_EQ(store.visibleCTAURL(), QUrl("https://www.example.com/r?u=u-ada"));
  EXPECT_EQ(storedBannerCache()->value("userId").toString(), "u-ada");
  store.noteShown();
  EXPECT_EQ(service.awaitEventProperties("user_banner_shown", 1).size(), 1u);

  // Without a banner the shown one goes; the cache keeps the user and dismissals.
  store.dismiss();
  service.script("GET", "/zoved/me", ScriptedAnswer::json(200, TestService::profileJson(user, "null")));
  runTask(session.validateSession());
  EXPECT_FALSE(store.visibleBanner());
  EXPECT_FALSE(storedBannerCache()->contains("banner"));
  EXPECT_EQ(storedBannerCache()->value("dismissedIds").toArray(), QJsonArray{"b-1"});

  // An invalid one is warned about and removes the current banner too.
  service.script("GET", "/zoved/me", ScriptedAnswer::json(200, TestService::profileJson(user, R"({"id":"b-3"})")));
  LogCapture logs;
  store.apply(storeBannerWire("b-2"), "u-ada");
  ASSERT_TRUE(store.visibleBanner());
  runTask(session.validateSession());
  EXPECT_TRUE(logs.contains("USER_BANNER_APPLY result=invalid"));
  EXPECT_FALSE(store.visibleBanner());

  // Sign-out: the banner, the cache and the campaign go; the shown event
  // goes out again after it.
  store.apply(storeBannerWire("b-2"), "u-ada");
  ASSERT_TRUE(store.visibleBanner());
  session.logout();
  EXPECT_FALSE(store.visibleBanner());
  EXPECT_FALSE(UserDefaults::standard().contains(UserBannerStore::cacheKey));
  EXPECT_EQ(UserBannerStore::visibleCampaign(), QString(""));
  EXPECT_TRUE(storeBannerLines(logs).last().startsWith("USER_BANNER reason=logout state=none id=- campaign=- cta=false"));
  store.apply(storeBannerWire("b-1"), "u-ada");
  store.noteShown();
  store.noteShown();
  EXPECT_EQ(service.awaitEventProperties("user_banner_shown", 2).size(), 2u);
}
