#include "account/user_session_manager.h"
#include "audio/sound_manager.h"
#include "core/notification_names.h"
#include "platform/base/notification_center.h"
#include "tests/support/coro.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/support_chat_backend.h"
#include "ui/dashboard/support_chat_controller.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using TestEnvironment::waitUntil;

namespace {

// The signed-in user's chat through the real controller, web page and the
// test service's hosted frame.
class SupportChatEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    TestEnvironment::writeConfigPlist({{"API_BASE_URL", service.baseUrl()},
                                       {"CRISP_WEBSITE_ID", "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0"}});
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
    ASSERT_TRUE(StoredSession::store());
    ASSERT_TRUE(UserSessionManager::shared().isAuthenticated());
    backend = makeWebSupportChatBackend();
    chat = std::make_unique<SupportChatController>(backend);
  }

  // What the frame heard from the application, in arrival order.
  std::vector<QString> heard() const {
    std::vector<QString> out;
    for (const RecordedRequest& r : service.requests(TestService::chatFrameHeardPath))
      out.push_back(QUrlQuery(QUrl(r.target).query()).queryItemValue("type", QUrl::FullyDecoded));
    return out;
  }
  std::size_t heardCount(const QString& type) const { return std::ranges::count(heard(), type); }

  // Runs `call` in the hosted frame, as the chat service's widget would.
  void inFrame(const QString& call) {
    backend->runScript(QStringLiteral("document.querySelector('iframe').contentWindow.") + call);
  }

  TestService service;
  std::shared_ptr<SupportChatBackend> backend;
  std::unique_ptr<SupportChatController> chat;
};

}  // namespace

// "Chat with us": the page loads once for two quick opens and is told it
// is open; a reply while the panel is closed rings and lights the dot, and
// the tray hears of it; the panel opens again on the same page.
TEST_F(SupportChatEndToEndTest, OpeningTellsThePageAndRepliesLightTheDotWhileClosed) {
  int unreadNotices = 0;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const ObserverToken observer(center, center.addObserver(NotificationName::supportChatUnreadChanged,
                                                          NotificationCenter::Delivery::PostingThread,
                                                          [&](const Notification&) { ++unreadNotices; }));

  QCoro::Task<bool> first = chat->open();
  QCoro::Task<bool> second = chat->open();
  EXPECT_FALSE(runTask(std::move(second)));  // answered at once: not open yet
  ASSERT_TRUE(runTask(std::move(first)));
  EXPECT_TRUE(chat->isOpen());
  ASSERT_TRUE(waitUntil([&] { return heardCount("open") >= 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(service.requestCount(TestService::chatFramePath), 1u);
  QWidget* page = chat->webView();
  ASSERT_NE(page, nullptr);

  chat->hide();
  ASSERT_TRUE(waitUntil([&] { return heardCount("close") >= 1; }));
  const std::optional<QDateTime> before = SoundManager::shared().lastSupportReplyTime();
  inFrame("zovedTestCue('reply')");
  ASSERT_TRUE(waitUntil([&] { return chat->hasUnread(); }));
  EXPECT_NE(SoundManager::shared().lastSupportReplyTime(), before);
  EXPECT_EQ(unreadNotices, 1);

  // Reopening within the live window shows the same page without a reload.
  ASSERT_TRUE(runTask(chat->open()));
  EXPECT_EQ(chat->webView(), page);
  EXPECT_FALSE(chat->hasUnread());
  EXPECT_EQ(service.requestCount(TestService::chatFramePath), 1u);
  ASSERT_TRUE(waitUntil([&] { return heardCount("open") >= 2; }));
}
