#include "ui/dashboard/support_chat_controller.h"

#include "account/user_session_manager.h"
#include "audio/sound_manager.h"
#include "core/notification_names.h"
#include "messaging/support_chat/support_chat_policy.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"
#include "platform/desktop/session_events.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scripted_support_chat.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/dashboard/support_chat_page.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;
using TestEnvironment::waitUntil;

namespace {

const QString ada = QStringLiteral("ada@example.com");
const QString bob = QStringLiteral("bob@example.com");

QByteArray userJson(const QString& email) {
  return QStringLiteral(R"({"user":{"id":"u-%1","email":"%1"},"token":"access-1","refresh_token":"refresh-1"})")
      .arg(email)
      .toUtf8();
}

QByteArray chatKeyJson(const QString& email) {
  return QStringLiteral(R"({"success":true,"chat_key":"chat-key-1","email":"%1","nickname":"Ada"})").arg(email).toUtf8();
}

QStringList supportChatLines(const LogCapture& logs) {
  QStringList lines;
  for (const Log::Record& record : logs.records())
    if (record.category == QLatin1String("SupportChat")) lines << record.message;
  return lines;
}

// The controller over a scripted page, signed in through the account
// session against the test service, on the manual clock.
class SupportChatControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
    clock = &installManualClock();
    chat = std::make_unique<SupportChatController>(page);
  }

  // Needs a page the controller can load.
  bool pageMissing() const { return !supportChatPageAvailable(); }

  // Signs `email` in by a code, as the sign-in form does.
  void signIn(const QString& email) {
    service.script("POST", "/zoved/verify-otp", ScriptedAnswer::json(200, userJson(email)));
    service.script("GET", "/zoved/me", ScriptedAnswer::json(200, QStringLiteral(R"({"user":{"id":"u","email":"%1"}})")
                                                                     .arg(email)
                                                                     .toUtf8()));
    service.script("GET", "/zoved/support/chat-key", ScriptedAnswer::json(200, chatKeyJson(email)));
    bool done = false;
    UserSessionManager::shared().verifyOTP(email, "123456", [&done](std::expected<void, APIError>) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(UserSessionManager::shared().userEmail(), email);
    TestEnvironment::processEvents();  // the account-change notice
  }

  void signOut() {
    UserSessionManager::shared().logout();
    TestEnvironment::processEvents();
  }

  // A started record of `email`, opened `ago` before now.
  void startedBefore(const QString& email, std::chrono::milliseconds ago) {
    UserDefaults::standard().set(
        SupportChatPolicy::startedKey,
        QVariantMap{{"email", email}, {"opened_at", double(clock->now().toMSecsSinceEpoch() - ago.count()) / 1000.0}});
  }

  bool openChat() { return runTask(chat->open()); }

  std::size_t keyRequests() const { return service.requestCount("/zoved/support/chat-key"); }
  int told(const QString& type) const {
    return int(std::count(page->scripts.begin(), page->scripts.end(), SupportChatPage::tellStatement(type)));
  }
  // Waits for the page's `count`th load (each goes to the service for a key first).
  void loadsReach(std::size_t count) {
    ASSERT_TRUE(waitUntil([&] { return page->loads.size() >= count; })) << page->loads.size() << " loads";
    TestEnvironment::processEvents();
    EXPECT_EQ(page->loads.size(), count);
  }
  // Runs queued work: a load that starts would have asked for its key.
  void settle() {
    for (int i = 0; i < 5; ++i) TestEnvironment::processEvents();
  }
  std::optional<QDateTime> lastRing() const { return SoundManager::shared().lastSupportReplyTime(); }

  TestService service;
  ManualClock* clock = nullptr;
  std::shared_ptr<ScriptedChat> page = std::make_shared<ScriptedChat>();
  std::unique_ptr<SupportChatController> chat;
};

TEST_F(SupportChatControllerTest, OpeningSignedOutFailsAndWritesNothing) {
  EXPECT_FALSE(openChat());
  EXPECT_FALSE(chat->isOpen());
  EXPECT_FALSE(chat->isOpening());
  EXPECT_FALSE(SupportChatPolicy::hasStartedRecord());
  EXPECT_EQ(keyRequests(), 0u);
  EXPECT_TRUE(page->loads.empty());
}

TEST_F(SupportChatControllerTest, AKeyThatCannotBeFetchedFailsTheOpenWithItsLine) {
  signIn(ada);
  service.script("GET", "/zoved/support/chat-key", ScriptedAnswer::json(500, "{}"));
  LogCapture logs;
  EXPECT_FALSE(openChat());
  const QStringList lines = supportChatLines(logs);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith("Support chat key not fetched: ")) << lines[0].toStdString();
  EXPECT_TRUE(page->loads.empty());
  EXPECT_FALSE(SupportChatPolicy::hasStartedRecord());

  // A key for somebody else than the signed-in user loads nothing either.
  service.script("GET", "/zoved/support/chat-key", ScriptedAnswer::json(200, chatKeyJson(bob)));
  EXPECT_FALSE(openChat());
  EXPECT_TRUE(page->loads.empty());
}

TEST_F(SupportChatControllerTest, OpeningLoadsOnceWritesTheRecordAndTellsThePage) {
  if (pageMissing()) GTEST_SKIP() << "no support chat page to load";
  signIn(ada);
  chat->setHasUnread(true);
  PostCounter settingsChanged(NotificationName::appSettingsDidChange);
  PostCounter unreadChanged(NotificationName::supportChatUnreadChanged);
  QSignalSpy viewChanged(chat.get(), &SupportChatController::webViewChanged);

  // A second open while the first loads answers at once with the state of
  // that moment and starts no second load.
  std::optional<bool> first;
  auto running = chat->open().then([&first](bool opened) { first = opened; });
  EXPECT_TRUE(chat->isOpening());
  EXPECT_FALSE(runTask(chat->open()));
  ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
  EXPECT_TRUE(*first);
  EXPECT_EQ(keyRequests(), 1u);
  ASSERT_EQ(page->loads.size(), 1u);
  EXPECT_EQ(page->loads[0].storeID, SupportChatController::dataStoreID(ada));

  EXPECT_TRUE(chat->isOpen());
  EXPECT_FALSE(chat->isOpening());
  EXPECT_FALSE(chat->hasUnread());
  EXPECT_EQ(unreadChanged.count, 1);
  EXPECT_EQ(chat->webView(), page->view());
  EXPECT_NE(chat->webView(), nullptr);
  EXPECT_EQ(viewChanged.count(), 1);
  EXPECT_EQ(told("open"), 1);
  const auto started = SupportChatController::readStarted();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->email, ada);
  EXPECT_EQ(started->openedAt, clock->now());
  EXPECT_GE(settingsChanged.count, 1);

  chat->hide();
  chat->hide();  // already closed: nothing more
  EXPECT_FALSE(chat->isOpen());
  EXPECT_EQ(told("close"), 1);

  // Within the live window the same page opens again, without a reload.
  clock->advance(2h);
  EXPECT_TRUE(openChat());
  EXPECT_EQ(page->loads.size(), 1u);
  EXPECT_EQ(keyRequests(), 1u);
  EXPECT_EQ(told("open"), 2);
}

TEST_F(SupportChatControllerTest, ThePagesMessagesMoveTheDotAndTheReplySound) {
  if (pageMissing()) GTEST_SKIP() << "no support chat page to load";
  signIn(ada);
  ASSERT_TRUE(openChat());

  // "ready" gets the panel's state and the theme.
  page->scripts.clear();
  page->send("ready");
  EXPECT_EQ(page->scripts, (std::vector<QString>{SupportChatPage::tellStatement("open"),
                                                 SupportChatPage::themeStatement(SupportChatPage::colorMode())}));

  // A reply while the panel is open rings without lighting the dot.
  PostCounter unreadChanged(NotificationName::supportChatUnreadChanged);
  page->send("reply");
  EXPECT_EQ(lastRing(), clock->now());
  EXPECT_FALSE(chat->hasUnread());
  page->send("unread", 2);
  EXPECT_FALSE(chat->hasUnread());

  // "closed" from the page closes the panel without telling the page.
  page->send("closed");
  EXPECT_FALSE(chat->isOpen());
  EXPECT_EQ(told("close"), 0);

  // With the panel closed a reply lights the dot; a count of 0 clears it.
  clock->advance(5s);
  page->send("reply");
  EXPECT_EQ(lastRing(), clock->now());
  EXPECT_TRUE(chat->hasUnread());
  page->send("unread", 0);
  EXPECT_FALSE(chat->hasUnread());
  EXPECT_EQ(unreadChanged.count, 2);
  chat->setHasUnread(false);  // the same value posts nothing
  EXPECT_EQ(unreadChanged.count, 2);

  page->send("something else", 4);
  EXPECT_FALSE(chat->hasUnread());
  EXPECT_NE(chat->webView(), nullptr);  // the live chat stays loaded
}

TEST_F(SupportChatControllerTest, BackgroundChecksRingOnlyForANewerCountAndUnload) {
  if (pageMissing()) GTEST_SKIP() << "no support chat page to load";
  signIn(ada);
  startedBefore(ada, 30h);
  PostCounter unreadChanged(NotificationName::supportChatUnreadChanged);

  // Outside the live window: a check at launch, hidden.
  chat->resume();
  loadsReach(1);
  EXPECT_FALSE(chat->isOpen());
  // The first count after launch rings nothing but lights the dot.
  page->send("unread", 1);
  EXPECT_FALSE(lastRing());
  EXPECT_TRUE(chat->hasUnread());
  EXPECT_EQ(unreadChanged.count, 1);
  EXPECT_EQ(chat->webView(), nullptr);
  EXPECT_EQ(page->unloads, 1);

  // The hourly check: 3 after 1 rings once.
  clock->advance(1h);
  loadsReach(2);
  page->send("unread", 3);
  EXPECT_EQ(lastRing(), clock->now());
  EXPECT_EQ(page->unloads, 2);
  EXPECT_TRUE(chat->hasUnread());
  EXPECT_EQ(unreadChanged.count, 1);

  // The same count again rings nothing.
  const auto rang = lastRing();
  clock->advance(1h);
  loadsReach(3);
  page->send("unread", 3);
  EXPECT_EQ(lastRing(), rang);

  // A check that hears nothing gives up after 30 seconds.
  clock->advance(1h);
  loadsReach(4);
  clock->advance(29s);
  EXPECT_NE(chat->webView(), nullptr);
  clock->advance(1s);
  EXPECT_EQ(chat->webView(), nullptr);
  EXPECT_EQ(page->unloads, 4);
}

TEST_F(SupportChatControllerTest, OpeningDuringACheckTakesOverItsLoad) {
  if (pageMissing()) GTEST_SKIP() << "no support chat page to load";
  signIn(ada);
  startedBefore(ada, 30h);
  chat->resume();
  loadsReach(1);
  ASSERT_TRUE(openChat());
  EXPECT_EQ(page->loads.size(), 1u);
  // The check's give-up no longer unloads it: it is the live chat now.
  clock->advance(1min);
  EXPECT_NE(chat->webView(), nullptr);
  // Nor does an unread count, which only a check ends on.
  page->send("unread", 0);
  EXPECT_NE(chat->webView(), nullptr);
}

TEST_F(SupportChatControllerTest, ALaunchInsideTheLiveWindowKeepsTheChatLoadedUntilItsEnd) {
  if (pageMissing()) GTEST_SKIP() << "no support chat page to load";
  signIn(ada);
  startedBefore(ada, 2h);
  chat->resume();
  loadsReach(1);
  EXPECT_FALSE(chat->isOpen());
  EXPECT_NE(chat->webView(), nullptr);
  clock->advance(22h - 1s);
  EXPECT_NE(chat->webView(), nullptr);
  clock->advance(1s);
  EXPECT_EQ(chat->webView(), nullptr);
  // The hourly checks go on from there.
  clock->advance(1h);
  loadsReach(2);
}

TEST_F(SupportChatControllerTest, ALoadThatYieldsNothingLeavesTheChatToTheNextCheck) {
  if (pageMissing()) GTEST_SKIP() << "no support chat page to load";
  signIn(ada);
  // At launch inside the live window, then at an hourly check.
  startedBefore(ada, 2h);
  for (int round = 1; round <= 2; ++round) {
    service.script("GET", "/zoved/support/chat-key", ScriptedAnswer::json(500, "{}"));
    LogCapture logs;
    if (round == 1) chat->resume();
    else clock->advance(1h);
    ASSERT_TRUE(waitUntil([&] { return logs.contains("Support chat key not fetched"); })) << round;
    EXPECT_EQ(page->loads.size(), std::size_t(round - 1)) << round;

    // The next hourly check is free to load.
    service.script("GET", "/zoved/support/chat-key", ScriptedAnswer::json(200, chatKeyJson(ada)));
    clock->advance(1h);
    loadsReach(round);
    EXPECT_FALSE(chat->isOpen());
    page->send("unread", 0);
    EXPECT_EQ(chat->webView(), nullptr) << round;
  }
}

TEST_F(SupportChatControllerTest, TheLiveWindowEndsOnlyOnceThePanelIsClosed) {
  if (pageMissing()) GTEST_SKIP() << "no support chat page to load";
  signIn(ada);
  ASSERT_TRUE(openChat());
  clock->advance(24h);
  EXPECT_NE(chat->webView(), nullptr);  // open: re-examined an hour later
  chat->hide();
  clock->advance(1h);
  EXPECT_EQ(page->unloads, 1);
}

TEST_F(SupportChatControllerTest, WakingAfterTheLiveWindowUnloadsAtOnceAndChecksSoonAfter) {
  if (pageMissing()) GTEST_SKIP() << "no support chat page to load";
  signIn(ada);
  startedBefore(ada, 2h);
  chat->resume();
  loadsReach(1);
  ASSERT_NE(chat->webView(), nullptr);
  // Asleep past the end: no timer ran meanwhile.
  clock->setWallClock(clock->now().addSecs(23 * 3600));
  NotificationCenter::defaultCenter().post(SessionEvents::didWakeNotification);
  TestEnvironment::processEvents();
  EXPECT_EQ(chat->webView(), nullptr);
  EXPECT_EQ(page->loads.size(), 1u);
  clock->advance(15s);
  loadsReach(2);
}

TEST_F(SupportChatControllerTest, AUserWhoNeverOpenedTheChatCostsNothing) {
  signIn(ada);
  startedBefore(bob, 1h);  // somebody else's record
  const std::size_t hourlyTimers = clock->activeTimerCount(std::chrono::milliseconds(1h), true);
  chat->resume();
  settle();
  clock->advance(3h);
  settle();
  EXPECT_TRUE(page->loads.empty());
  EXPECT_EQ(keyRequests(), 0u);
  EXPECT_EQ(clock->activeTimerCount(std::chrono::milliseconds(1h), true), hourlyTimers);
}

TEST_F(SupportChatControllerTest, TheEndOfTheWebProcessClosesThePanelAndUnloads) {
  if (pageMissing()) GTEST_SKIP() << "no support chat page to load";
  signIn(ada);
  ASSERT_TRUE(openChat());
  LogCapture logs;
  page->endProcess();
  EXPECT_EQ(supportChatLines(logs), QStringList{"Support chat web process ended; the next check reloads it"});
  EXPECT_FALSE(chat->isOpen());
  EXPECT_EQ(chat->webView(), nullptr);
  // The next hourly check loads it again.
  clock->advance(1h);
  loadsReach(2);
  EXPECT_EQ(told("open"), 1);
}

TEST_F(SupportChatControllerTest, AnAccountChangeRemovesThePreviousUsersStore) {
  if (pageMissing()) GTEST_SKIP() << "no support chat page to load";
  signIn(ada);
  chat->resume();
  ASSERT_TRUE(openChat());
  page->send("reply");
  chat->hide();
  page->send("reply");
  ASSERT_TRUE(chat->hasUnread());

  signOut();  // with the panel open
  EXPECT_FALSE(chat->isOpen());
  EXPECT_FALSE(chat->hasUnread());
  EXPECT_EQ(chat->webView(), nullptr);
  EXPECT_EQ(page->removals, std::vector<QUuid>{SupportChatController::dataStoreID(ada)});

  // Bob has never opened the chat: no checks, no loads.
  signIn(bob);
  clock->advance(3h);
  loadsReach(1);

  ASSERT_TRUE(openChat());
  ASSERT_EQ(page->loads.size(), 2u);
  EXPECT_EQ(page->loads[1].storeID, SupportChatController::dataStoreID(bob));
  EXPECT_EQ(SupportChatController::readStarted()->email, bob);
}

TEST_F(SupportChatControllerTest, SigningBackInAsTheSameUserResumesTheLiveWindow) {
  if (pageMissing()) GTEST_SKIP() << "no support chat page to load";
  signIn(ada);
  ASSERT_TRUE(openChat());
  signOut();
  EXPECT_EQ(chat->webView(), nullptr);
  // The same address in another case is the same user.
  signIn(QStringLiteral("Ada@Example.com"));
  loadsReach(2);
  EXPECT_EQ(page->loads[1].storeID, SupportChatController::dataStoreID(ada));
  EXPECT_FALSE(chat->isOpen());
  EXPECT_NE(chat->webView(), nullptr);
}

TEST_F(SupportChatControllerTest, AFailedRemovalIsRetriedAtLaunchUnlessItIsTheSignedInUsers) {
  signIn(ada);
  page->removalError = QStringLiteral("disk busy");
  LogCapture logs;
  signOut();
  ASSERT_TRUE(waitUntil([&] { return UserDefaults::standard().array(SupportChatController::pendingRemovalKey).has_value(); }));
  const QString adaStore = SupportChatController::dataStoreID(ada).toString(QUuid::WithoutBraces).toUpper();
  EXPECT_EQ(*UserDefaults::standard().array(SupportChatController::pendingRemovalKey), QVariantList{adaStore});
  EXPECT_EQ(supportChatLines(logs), QStringList{"Support chat data not removed yet: disk busy"});
  chat.reset();  // the application ends

  // Ada is back at the next launch: her own store stays.
  signIn(ada);
  {
    auto relaunched = std::make_shared<ScriptedChat>();
    SupportChatController again(relaunched);
    again.resume();
    settle();
    EXPECT_TRUE(relaunched->removals.empty());
  }
  signOut();

  // Bob's launch removes it and clears the list; an entry that is no
  // identifier stays as it is.
  signIn(bob);
  UserDefaults::standard().set(SupportChatController::pendingRemovalKey, QVariantList{adaStore, "not an id"});
  auto third = std::make_shared<ScriptedChat>();
  SupportChatController later(third);
  later.resume();
  ASSERT_TRUE(waitUntil([&] {
    return UserDefaults::standard().array(SupportChatController::pendingRemovalKey) == QVariantList{"not an id"};
  }));
  EXPECT_EQ(third->removals, std::vector<QUuid>{SupportChatController::dataStoreID(ada)});
}

TEST_F(SupportChatControllerTest, EscapeClosesThePanelOnlyInTheChatsWindow) {
  if (pageMissing()) GTEST_SKIP() << "no support chat page to load";
  signIn(ada);
  ASSERT_TRUE(openChat());
  QWidget chatWindow;
  auto* inside = new QWidget(&chatWindow);
  auto* layout = new QVBoxLayout(&chatWindow);
  layout->addWidget(inside);
  layout->addWidget(chat->webView());
  QWidget otherWindow;

  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&otherWindow, &escape);
  EXPECT_TRUE(chat->isOpen());
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(inside, &letter);
  EXPECT_TRUE(chat->isOpen());

  QKeyEvent escapeInside(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(inside, &escapeInside);
  EXPECT_FALSE(chat->isOpen());
  EXPECT_EQ(told("close"), 1);
  chat->webView()->setParent(nullptr);  // the page's own
}

TEST(SupportChatStoreTest, OneUserMapsToOneStoreWhateverTheAddressesCaseAndSpaces) {
  const QUuid store = SupportChatController::dataStoreID("user@example.com");
  // The first 16 bytes of the digest, unchanged (no version bits set).
  EXPECT_EQ(store, QUuid::fromString(QStringLiteral("828bf22e-288e-48a6-5d2f-70660f100f7c")));
  EXPECT_EQ(SupportChatController::dataStoreID("  User@Example.COM \n"), store);
  EXPECT_NE(SupportChatController::dataStoreID("user2@example.com"), store);
  EXPECT_TRUE(SupportChatController::sameEmail(" USER@example.com", "user@example.com"));
  EXPECT_FALSE(SupportChatController::sameEmail("user@example.co", "user@example.com"));
}

TEST(SupportChatStoreTest, TheStartedRecordNeedsATextAddress) {
  struct Case {
    const char* name;
    QVariant record;
    bool readable;
    bool hasTime;
  };
  const Case cases[] = {
      {"complete", QVariantMap{{"email", "a@b.c"}, {"opened_at", 1.7e9}}, true, true},
      {"integer time", QVariantMap{{"email", "a@b.c"}, {"opened_at", qint64(1700000000)}}, true, true},
      {"no time", QVariantMap{{"email", "a@b.c"}}, true, false},
      {"text time", QVariantMap{{"email", "a@b.c"}, {"opened_at", "1700000000"}}, true, false},
      {"number address", QVariantMap{{"email", 5}, {"opened_at", 1.7e9}}, false, false},
      {"no address", QVariantMap{{"opened_at", 1.7e9}}, false, false},
      {"not a record", QVariant(QStringLiteral("a@b.c")), false, false},
  };
  for (const Case& c : cases) {
    UserDefaults::standard().set(SupportChatPolicy::startedKey, c.record);
    const auto started = SupportChatController::readStarted();
    EXPECT_EQ(started.has_value(), c.readable) << c.name;
    if (started) {
      EXPECT_EQ(started->openedAt.has_value(), c.hasTime) << c.name;
    }
  }
}

}  // namespace
