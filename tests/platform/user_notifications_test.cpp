/*
 * Drives UserNotifications against a fake notification server and checks both directions: what a
 * posted notice looks like on arrival, and which actions come back to the response handler. The
 * fixture starts a server, installs a handler that collects responses, and offers helpers that
 * post or click and then turn the event loop until the result is in. Tests that need their own
 * server, or none at all, do without the fixture. Answers and actions arrive through the event
 * loop, so a check made without waiting would come too early.
 */
#include "platform/desktop/user_notifications.h"

#include "platform/base/main_queue.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// One call of the response handler, kept so that tests can look at the latest through
// responses.back().
struct UserNoticeResponse {
  QString actionID;
  QVariantMap userInfo;
};

class UserNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<FakeNotificationServer>();
    // The server must own its name before anything is posted; without it a post is answered with
    // an error.
    ASSERT_TRUE(server->registered());
    UserNotifications::setResponseHandler([this](const QString& actionID, const QVariantMap& userInfo) {
      responses.push_back({actionID, userInfo});
    });
  }

  // Posts and waits for the server's answer; the id it gave.
  uint postAndWait(const UserNotifications::Notice& notice) {
    // Remembered so that the check below can demand exactly one new notice, whatever earlier posts
    // left in the list.
    const std::size_t before = server->received.size();
    bool answered = false;
    std::optional<QString> error;
    // The callback writes to locals of this function, so the wait below has to see the answer
    // before the function returns.
    UserNotifications::post(notice, [&](std::optional<QString> e) {
      answered = true;
      error = e;
    });
    // EXPECT rather than ASSERT, because an ASSERT cannot leave a function that returns a value.
    // For the same reason the last line guards against an empty list and gives 0.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return answered; }));
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(server->received.size(), before + 1);
    return server->received.empty() ? 0 : server->received.back().id;
  }

  // Whether the action came back as a response.
  bool respondsTo(uint id, const QString& action) {
    // Compares counts, so older responses do not pass for a new one. A true result comes as soon
    // as the response does; a false one costs the full 500 ms, since silence can only be waited
    // out.
    const std::size_t before = responses.size();
    server->invokeAction(id, action);
    return TestEnvironment::waitUntil([&] { return responses.size() > before; }, std::chrono::milliseconds(500));
  }

  std::unique_ptr<FakeNotificationServer> server;
  std::vector<UserNoticeResponse> responses;
};

// Leaves offersClick and soundName at their defaults; a test that cares about either sets it on
// the result.
UserNotifications::Notice userNoticeFixture(const QString& category, const QVariantMap& userInfo = {}) {
  UserNotifications::Notice notice;
  notice.title = QStringLiteral("Title");
  notice.body = QStringLiteral("Body");
  notice.category = category;
  notice.userInfo = userInfo;
  return notice;
}

}  // namespace

// The click comes first; a registered category adds its buttons, and a new
// registration replaces the old one.
TEST_F(UserNotificationsTest, CategoriesAddTheirButtonsToTheNotice) {
  // An action is an identifier followed by its label. NUDGE is registered without buttons, to
  // compare with a category that is not registered at all.
  UserNotifications::setCategories({{QStringLiteral("DAILY"), {{QStringLiteral("VIEW_STATS"), QStringLiteral("View Stats")}}},
                                    {QStringLiteral("NUDGE"), {}}});
  struct Case {
    const char* name;
    QString category;
    bool offersClick;
    QStringList actions;
  };
  // The server gets actions as one flat list of identifier and label in turn, so the click and one
  // button make four strings. The click has the identifier "default".
  const Case cases[] = {
      {"with buttons", QStringLiteral("DAILY"), true,
       {QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("VIEW_STATS"), QStringLiteral("View Stats")}},
      {"buttons without the click", QStringLiteral("DAILY"), false,
       {QStringLiteral("VIEW_STATS"), QStringLiteral("View Stats")}},
      {"without buttons", QStringLiteral("NUDGE"), true, {QStringLiteral("default"), QStringLiteral("Open")}},
      {"unregistered", QStringLiteral("OTHER"), true, {QStringLiteral("default"), QStringLiteral("Open")}},
      {"nothing to answer", QString(), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserNotifications::Notice notice = userNoticeFixture(c.category);
    notice.offersClick = c.offersClick;
    postAndWait(notice);
    const FakeNotificationServer::Received& received = server->received.back();
    EXPECT_EQ(received.actions, c.actions);
    EXPECT_EQ(received.appName, QStringLiteral("Zoved"));
    EXPECT_EQ(received.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("zoved"));
  }

  // An empty registration takes DAILY away, so its notice falls back to the click alone, like the
  // unregistered case above.
  UserNotifications::setCategories({});
  postAndWait(userNoticeFixture(QStringLiteral("DAILY")));
  EXPECT_EQ(server->received.back().actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
}

// What the body and hints look like depends on what the server says it can
// do; each new owner of the name is asked again, the same one only once.
TEST(UserNotificationsCapabilities, BodyMarkupAndSoundFollowTheServer) {
  struct Case {
    const char* name;
    QStringList capabilities;
    QString body;
    std::optional<QString> sound;
  };
  const QString plain = QStringLiteral("Q&A <draft> > notes & more");
  const Case cases[] = {
      {"markup and sound",
       {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("sound")},
       QStringLiteral("Q&amp;A &lt;draft&gt; &gt; notes &amp; more"), QStringLiteral("message-new-instant")},
      {"plain body, no sound", {QStringLiteral("actions"), QStringLiteral("body")}, plain, std::nullopt},
      {"says nothing", {}, plain, std::nullopt},
      {"sound only", {QStringLiteral("sound")}, plain, QStringLiteral("message-new-instant")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNotificationServer server;
    ASSERT_TRUE(server.registered());
    // Set before the first post, because a server is asked just once what it can do.
    server.capabilities = c.capabilities;
    // Posts one notice with a sound and one without, back to back and with no wait between them,
    // so both must be served by a single capability request.
    for (const QString& sound : {QStringLiteral("message-new-instant"), QString()}) {
      UserNotifications::Notice notice;
      notice.title = QStringLiteral("A & <b>");
      notice.body = plain;
      notice.soundName = sound;
      UserNotifications::post(notice);
    }
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server.received.size() == 2; }));
    EXPECT_EQ(server.capabilityRequests, 1);
    for (const FakeNotificationServer::Received& received : server.received) {
      // The title holds the same kind of characters but stays unescaped for all servers; markup
      // concerns the body alone.
      EXPECT_EQ(received.summary, QStringLiteral("A & <b>"));
      EXPECT_EQ(received.body, c.body);
    }
    // Relies on notices arriving in the order they were posted: the first asked for a sound, the
    // second did not and must have no hint even where sound is supported.
    const QVariantMap& asked = server.received[0].hints;
    EXPECT_EQ(asked.contains(QStringLiteral("sound-name")), c.sound.has_value());
    EXPECT_EQ(asked.value(QStringLiteral("sound-name")).toString(), c.sound.value_or(QString()));
    EXPECT_FALSE(server.received[1].hints.contains(QStringLiteral("sound-name")));
  }
}

// Every action on a notice we posted comes back with its user info, until
// the notice is closed; other clients' notices and other servers' ids do not.
TEST_F(UserNotificationsTest, ActionsOnOurNoticesComeBackWithTheirUserInfo) {
  UserNotifications::setCategories({{QStringLiteral("DAILY"), {{QStringLiteral("VIEW_STATS"), QStringLiteral("View Stats")}}}});
  const QVariantMap firstInfo{{QStringLiteral("day"), QStringLiteral("2026-12-17")}};
  const QVariantMap secondInfo{{QStringLiteral("open_tab"), QStringLiteral("meetings")}};
  const uint first = postAndWait(userNoticeFixture(QStringLiteral("DAILY"), firstInfo));
  const uint second = postAndWait(userNoticeFixture(QString(), secondInfo));
  // With equal ids the checks below could not tell whose user info came back.
  ASSERT_NE(first, second);

  ASSERT_TRUE(respondsTo(first, QStringLiteral("VIEW_STATS")));
  EXPECT_EQ(responses.back().actionID, QStringLiteral("VIEW_STATS"));
  EXPECT_EQ(responses.back().userInfo, firstInfo);
  ASSERT_TRUE(respondsTo(second, QStringLiteral("default")));
  EXPECT_EQ(responses.back().actionID, QStringLiteral("default"));
  EXPECT_EQ(responses.back().userInfo, secondInfo);
  // A second action on the first notice: answering one does not end it, so its user info must be
  // kept until it is closed.
  ASSERT_TRUE(respondsTo(first, QStringLiteral("default")));
  EXPECT_EQ(responses.back().userInfo, firstInfo);

  EXPECT_FALSE(respondsTo(4242, QStringLiteral("default")));
  server->closeNotification(first);
  EXPECT_FALSE(respondsTo(first, QStringLiteral("default")));
  // Closing the first notice must forget that one alone.
  EXPECT_TRUE(respondsTo(second, QStringLiteral("default")));

  // A new server numbers its notices afresh: the old ids are not ours there.
  server.reset();
  // The old server is destroyed first, so that the name is free for the new one to register.
  server = std::make_unique<FakeNotificationServer>();
  ASSERT_TRUE(server->registered());
  // This id was still live on the old server, so it is the change of server that must make it
  // unknown.
  EXPECT_FALSE(respondsTo(second, QStringLiteral("default")));
  const uint fresh = postAndWait(userNoticeFixture(QString(), firstInfo));
  ASSERT_TRUE(respondsTo(fresh, QStringLiteral("default")));
  EXPECT_EQ(responses.back().userInfo, firstInfo);
  // The new server was asked for its capabilities although the old one had already answered.
  EXPECT_EQ(server->capabilityRequests, 1);

  // With an empty handler an action on a live notice must simply go nowhere.
  UserNotifications::setResponseHandler({});
  EXPECT_FALSE(respondsTo(fresh, QStringLiteral("default")));
}

// A notice that cannot go out says why, once, on the main thread.
TEST(UserNotificationsFailures, RefusalsAndAMissingServerAreReported) {
  // No fixture and no server yet, so the first post meets a missing one. The answers are collected
  // in order, and each wait names the number expected so far.
  std::vector<std::optional<QString>> answers;
  const auto record = [&](std::optional<QString> error) { answers.push_back(error); };

  UserNotifications::post(userNoticeFixture(QString()), record);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers[0], QStringLiteral("no notification server"));

  FakeNotificationServer server;
  ASSERT_TRUE(server.registered());
  server.refuseWith = QStringLiteral("too many notifications");
  UserNotifications::post(userNoticeFixture(QString()), record);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[1], QStringLiteral("too many notifications"));
  EXPECT_TRUE(server.received.empty());
  // One more turn of the event loop gives a repeated answer the chance to arrive before the final
  // count.
  TestEnvironment::processEvents();
  EXPECT_EQ(answers.size(), 2u);
}

// A worker's notice goes out like any other, and its answer comes back on
// the main thread.
TEST_F(UserNotificationsTest, ANoticeFromAnotherThreadAnswersOnTheMainThread) {
  // The callback captures these by reference and runs after the worker may have ended, so they
  // belong to the test, which waits for them. `answered` is set last: once it is seen, the other
  // flag is final.
  std::atomic<bool> answered = false;
  std::atomic<bool> answeredOnMain = false;
  std::thread worker([&] {
    UserNotifications::post(userNoticeFixture(QString(), {{QStringLiteral("k"), 1}}), [&](std::optional<QString> error) {
      answeredOnMain = MainQueue::isMainThread() && !error;
      answered = true;
    });
  });
  // The main thread is blocked here and turns no events, so post must return without waiting for
  // it; the answer can only be delivered in the wait that follows.
  worker.join();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answered.load(); }));
  EXPECT_TRUE(answeredOnMain);
  ASSERT_EQ(server->received.size(), 1u);
  ASSERT_TRUE(respondsTo(server->received[0].id, QStringLiteral("default")));
  EXPECT_EQ(responses.back().userInfo, (QVariantMap{{QStringLiteral("k"), 1}}));
}
