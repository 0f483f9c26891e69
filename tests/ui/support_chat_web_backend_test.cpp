/*
 * Runs the web engine backend against the test service, from loading the shell to removing its
 * store from disk. Cues run in the hosted frame come back through the bridge as signals, which the
 * fixture collects in messages. Statements go the other way: the frame reports them as requests,
 * which heard() reads from the service. A test that needs a live page calls loadChat first, which
 * waits for the frame's ready message. The last test posts to a bridge object directly and needs
 * no page.
 */
#include "ui/dashboard/support_chat_web_backend.h"

#include "tests/support/opened_links.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/dashboard/support_chat_page.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <limits>

using TestEnvironment::waitUntil;

namespace {

struct ChatMessage {
  QString type;
  int count;
  // Lets the tests compare whole lists, so a surplus, missing or misplaced message fails as well
  // as a wrong one.
  bool operator==(const ChatMessage&) const = default;
};

// GoogleTest prints values with this when a comparison fails. It must stay in the namespace of
// ChatMessage, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const ChatMessage& m) {
  return out << m.type.toStdString() << "/" << m.count;
}

// A loaded chat page against the test service, with every message the
// bridge passes on.
class SupportChatWebBackendTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, because the engine reads this variable when it starts
  // and would not see a later change. The flag is appended, so flags already set in the
  // environment stay in force.
  static void SetUpTestSuite() {
    // Fake capture devices, so that a capture request reaches the
    // permission rule rather than failing for want of a camera.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --use-fake-device-for-media-stream");
  }

  // The configuration must be written before loadChat builds a page from it. No session is stored,
  // since the tests hand a fixed chat key straight to the build.
  void SetUp() override {
    TestEnvironment::writeConfigPlist({{"API_BASE_URL", service.baseUrl()},
                                       {"CRISP_WEBSITE_ID", "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0"}});
    backend = std::dynamic_pointer_cast<WebSupportChatBackend>(makeWebSupportChatBackend());
    ASSERT_TRUE(backend);
    QObject::connect(backend.get(), &SupportChatBackend::messageReceived,
                     [this](const QString& type, int count) { messages.push_back({type, count}); });
  }

  void loadChat() {
    const auto built = SupportChatPage::build("chat-key-1", "ada+chat@example.com", "Ada", "dark");
    ASSERT_TRUE(built);
    backend->load(storeID, built->html, built->baseURL);
    // Ready comes from the frame by way of the bridge, so its arrival shows that both work. A cue
    // run earlier might find no frame to run in.
    ASSERT_TRUE(waitUntil([this] { return received("ready"); }, std::chrono::seconds(30)));
  }

  // Messages are not cleared during a test, so waiting this way works for a type that has not
  // arrived before in the same test.
  bool received(const QString& type) const {
    return std::ranges::any_of(messages, [&](const ChatMessage& m) { return m.type == type; });
  }

  // Runs `call` in the hosted frame, from the shell's main world.
  void inFrame(const QString& call) {
    // A script may reach into a frame's window only when both have the same origin. This works
    // because the shell is loaded with the chat service's origin as its base address.
    backend->runScript(QStringLiteral("document.querySelector('iframe').contentWindow.") + call);
  }

  // Rebuilt from the recorded requests at each call, so it can be polled while reports come in. A
  // theme report gives the pair "theme" and "light"; a report without a mode, such as "open", has
  // an empty second part.
  std::vector<std::pair<QString, QString>> heard() const {
    std::vector<std::pair<QString, QString>> out;
    for (const RecordedRequest& r : service.requests(TestService::chatFrameHeardPath)) {
      const QUrlQuery query(QUrl(r.target).query());
      out.emplace_back(query.queryItemValue("type", QUrl::FullyDecoded),
                       query.queryItemValue("mode", QUrl::FullyDecoded));
    }
    return out;
  }

  TestService service;
  const QUuid storeID = QUuid::fromString(QStringLiteral("{6f1d2c3b-4a59-4687-9a0b-1c2d3e4f5a6b}"));
  std::shared_ptr<WebSupportChatBackend> backend;
  std::vector<ChatMessage> messages;
};

}  // namespace

TEST_F(SupportChatWebBackendTest, FrameMessagesArriveThroughTheBridgeAndStatementsReachTheFrame) {
  loadChat();
  EXPECT_TRUE(backend->isLoaded());
  EXPECT_EQ(messages.front(), (ChatMessage{"ready", 0}));

  // The frame was asked for with the chat's items.
  const auto frames = service.requests(TestService::chatFramePath);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].target.contains("token_id=chat-key-1&user_email=ada%2Bchat@example.com&color_mode=dark"));

  inFrame("zovedTestCue('unread', 3)");
  inFrame("zovedTestCue('reply')");
  // The next cues bend the expected types: a count that is no number becomes 0, a fraction is cut
  // (2.7 gives 2), and a number sent as the type arrives as its text, "42".
  inFrame("zovedTestCue('unread', 'many')");
  inFrame("zovedTestCue('unread', 2.7)");
  inFrame("zovedTestCue(42, 1)");
  inFrame("zovedTestCue('closed')");
  // Cues arrive in the order they were run, so once the last one is in, the earlier ones are too
  // and the whole list can be compared.
  ASSERT_TRUE(waitUntil([this] { return received("closed"); }));
  EXPECT_EQ(messages, (std::vector<ChatMessage>{
                          {"ready", 0}, {"unread", 3}, {"reply", 0}, {"unread", 0}, {"unread", 2}, {"42", 1},
                          {"closed", 0}}));

  backend->runScript(SupportChatPage::tellStatement("open"));
  backend->runScript(SupportChatPage::themeStatement("light"));
  backend->runScript(SupportChatPage::tellStatement("close"));
  ASSERT_TRUE(waitUntil([this] { return heard().size() == 3; }));
  // Each report is a request of its own: they may arrive in any order.
  auto told = heard();
  // Pairs sort by type and then by mode, which gives close, open, theme whatever the order of
  // arrival.
  std::ranges::sort(told);
  EXPECT_EQ(told, (std::vector<std::pair<QString, QString>>{{"close", ""}, {"open", ""}, {"theme", "light"}}));
}

TEST_F(SupportChatWebBackendTest, ScriptsGoingAroundTheMessageProtocolAreDropped) {
  loadChat();
  inFrame("zovedTestForge('forged')");
  // The shell's main world is no way in either.
  backend->runScript(
      "window.postMessage({source:'zoved-support-chat',type:'forged'}, '*');"
      "window.qt && qt.webChannelTransport && qt.webChannelTransport.send('{}');");
  // This regular cue goes last as a marker. When it has arrived, the statements run before it have
  // had their turn, so a list without "forged" shows that they were dropped and are not merely
  // late.
  inFrame("zovedTestCue('unread', 7)");
  ASSERT_TRUE(waitUntil([this] { return received("unread"); }));
  EXPECT_EQ(messages, (std::vector<ChatMessage>{{"ready", 0}, {"unread", 7}}));
}

TEST_F(SupportChatWebBackendTest, MessagesOfAnUnloadedPageAreDropped) {
  loadChat();
  inFrame("zovedTestCue('reply')");
  // Unloading follows the cue with no event processing in between, so the reply can still be on
  // its way when the page goes.
  backend->unload();
  EXPECT_FALSE(backend->isLoaded());
  EXPECT_EQ(backend->view(), nullptr);
  // Gives a late reply the chance to be delivered; without this the check at the end would pass
  // simply because nothing had been processed.
  TestEnvironment::processEvents();
  backend->runScript("window.anything = 1");  // nothing to run it in
  EXPECT_FALSE(received("reply"));
}

TEST_F(SupportChatWebBackendTest, LinksLeaveForTheBrowserOnlyWhenAllowedAndTheFrameStays) {
  // The list also holds schemes that must not be opened, so that a link passed on by mistake is
  // recorded and upsets the counts below.
  OpenedLinks opened({"https", "http", "mailto", "zoved-test", "javascript"});
  loadChat();
  QWidget* view = backend->view();
  view->resize(400, 500);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  // The user clicks a link in the frame.
  // Clicks until the click meets this link (the engine may still hit-test
  // against the previous frame for a moment), then waits for nothing more.
  const auto click = [&](const QString& href, const QString& target = {}) {
    // Reports about links carry the address as their mode. Each address is used once in this test,
    // so a count of one refers to the current click.
    const auto heardOf = [&](const QString& type) {
      return std::ranges::count(heard(), std::pair<QString, QString>{type, href});
    };
    // Filling both markers in one call keeps a percent sequence inside the address from being
    // taken for the second marker.
    inFrame(QStringLiteral("zovedTestLink('%1', '%2')").arg(href, target));
    ASSERT_TRUE(waitUntil([&] { return heardOf("link") == 1; }));
    // The engine's view takes its input through an inner widget, its focus proxy, so a click sent
    // to the outer view could miss the page.
    QWidget* target_ = view->focusProxy() ? view->focusProxy() : view;
    // Up to 20 clicks with a wait of 250 ms after each, about five seconds in all. The loop ends
    // at the first report, so a link that was met is not clicked again.
    for (int attempt = 0; attempt < 20 && heardOf("clicked") == 0; ++attempt) {
      QTest::mouseClick(target_, Qt::LeftButton, Qt::NoModifier, QPoint(200, 250));
      waitUntil([&] { return heardOf("clicked") > 0; }, std::chrono::milliseconds(250));
    }
    ASSERT_EQ(heardOf("clicked"), 1);
  };
  // These two must open nothing, which leaves no event to wait for. The count of exactly one after
  // the mail link shows that they added none.
  click("javascript:void(0)");
  click("zoved-test://anything");
  click("mailto:help@zoved.test");
  ASSERT_TRUE(waitUntil([&] { return opened.urls.size() == 1; }));
  // A link with a "_blank" target asks the engine for a new window, while the next one navigates
  // the frame itself. Both ways must end in the browser.
  click("https://elsewhere.test/window", "_blank");
  ASSERT_TRUE(waitUntil([&] { return opened.urls.size() == 2; }));
  click("https://elsewhere.test/help");
  ASSERT_TRUE(waitUntil([&] { return opened.urls.size() == 3; }));
  // The frame is still the chat: it answers a cue after all of them.
  inFrame("zovedTestCue('unread', 4)");
  ASSERT_TRUE(waitUntil([this] { return received("unread"); }));
  QStringList urls;
  for (const QUrl& url : opened.urls) urls << url.toString();
  EXPECT_EQ(urls, (QStringList{"mailto:help@zoved.test", "https://elsewhere.test/window", "https://elsewhere.test/help"}));
  EXPECT_EQ(service.requestCount(TestService::chatFramePath), 1u);
}

TEST_F(SupportChatWebBackendTest, CameraIsDeniedAndTheMicrophoneIsAskedFor) {
  int asked = 0;
  backend->setMicrophoneQuestion([&asked] {
    ++asked;
    return true;
  });
  loadChat();
  // Capture from the shell's own frame, on the chat origin; each outcome
  // is reported to the test service.
  const auto capture = [this](const QString& name, const QString& constraints) {
    // The relative addresses resolve against the shell's base address, which is how the reports
    // reach the test service. The name fills both of its markers, one for a granted capture and
    // one for a refused one.
    backend->runScript(QStringLiteral("navigator.mediaDevices.getUserMedia(%1).then("
                                      "function () { fetch('/zoved/support/chat-frame/heard?type=%2&mode=granted'); },"
                                      "function (e) { fetch('/zoved/support/chat-frame/heard?type=%2&mode=' + e.name); });")
                           .arg(constraints, name));
  };
  capture("camera", "{video: true}");
  // Waiting after each request fixes the order of the reports, so the list can be compared
  // unsorted.
  ASSERT_TRUE(waitUntil([this] { return heard().size() == 1; }, std::chrono::seconds(20)));
  // Sound and picture together form one request, refused as a whole because it includes the
  // camera. The microphone question is not put for it, so asked ends at 1 and not 2.
  capture("both", "{audio: true, video: true}");
  ASSERT_TRUE(waitUntil([this] { return heard().size() == 2; }, std::chrono::seconds(20)));
  capture("microphone", "{audio: true}");
  ASSERT_TRUE(waitUntil([this] { return heard().size() == 3; }, std::chrono::seconds(20)));
  EXPECT_EQ(heard(), (std::vector<std::pair<QString, QString>>{
                         {"camera", "NotAllowedError"}, {"both", "NotAllowedError"}, {"microphone", "granted"}}));
  EXPECT_EQ(asked, 1);
}

TEST_F(SupportChatWebBackendTest, EndOfTheWebProcessIsReported) {
  loadChat();
  QSignalSpy ended(backend.get(), &SupportChatBackend::renderProcessEnded);
  const qint64 pid = backend->renderProcessId();
  // The id must be positive before it goes to kill: 0 would signal the test's own process group,
  // and -1 every process it is allowed to signal.
  ASSERT_GT(pid, 0);
  // SIGKILL cannot be caught, so the web process has no chance to announce its end and the backend
  // has to notice it.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));
}

TEST_F(SupportChatWebBackendTest, ViewShowsTheLoadedPageAndStoresAreRemovedFromDisk) {
  loadChat();
  QWidget* view = backend->view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(backend->view(), view);
  const QString folder = WebSupportChatBackend::storeFolder(storeID);
  EXPECT_TRUE(folder.startsWith(TestEnvironment::homeDir()));
  EXPECT_TRUE(QDir(folder).exists());

  // The outer optional tells whether the callback has run, the inner one holds the error text. An
  // inner nullopt therefore means that the store was removed.
  std::optional<std::optional<QString>> inUse;
  // The page is still loaded from this store, so removal must report an error and leave the folder
  // in place. The same call succeeds once the page is unloaded.
  backend->removeStore(storeID, [&](std::optional<QString> error) { inUse = error; });
  ASSERT_TRUE(waitUntil([&] { return inUse.has_value(); }));
  EXPECT_TRUE(inUse->has_value());
  EXPECT_TRUE(QDir(folder).exists());

  // A QPointer clears itself when its widget is deleted, so it can show at the end that the view
  // was destroyed and not just let go.
  QPointer<QWidget> guarded(view);
  backend->unload();
  std::optional<std::optional<QString>> removed;
  backend->removeStore(storeID, [&](std::optional<QString> error) { removed = error; });
  ASSERT_TRUE(waitUntil([&] { return removed.has_value(); }));
  EXPECT_EQ(*removed, std::nullopt);
  EXPECT_FALSE(QDir(folder).exists());
  EXPECT_TRUE(guarded.isNull());

  // A store never made here is removed all the same.
  const QUuid other = QUuid::createUuid();
  // The folder gets a subfolder, so removing it has to work on a folder that is not empty.
  QDir().mkpath(WebSupportChatBackend::storeFolder(other) + "/storage");
  std::optional<std::optional<QString>> otherRemoved;
  backend->removeStore(other, [&](std::optional<QString> error) { otherRemoved = error; });
  ASSERT_TRUE(waitUntil([&] { return otherRemoved.has_value(); }));
  EXPECT_EQ(*otherRemoved, std::nullopt);
  EXPECT_FALSE(QDir(WebSupportChatBackend::storeFolder(other)).exists());
}

// Converting a double outside the range of int is undefined in C++, so the bridge has to limit the
// value before it converts.
TEST(SupportChatBridgeTest, CountsBeyondWhatAnIntHoldsAreClampedNotCast) {
  SupportChatBridge bridge;
  std::vector<int> counts;
  QObject::connect(&bridge, &SupportChatBridge::posted, [&](const QString&, int count) { counts.push_back(count); });
  // 2147483648 is one more than INT_MAX and must come out as INT_MAX, while -1e300 gives INT_MIN.
  // Infinity and NaN give 0 and not a limit.
  const double values[] = {3, 2.7, 1e300, -1e300, 2147483648.0, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  // Signal and slot run in the same thread without a queue, so counts is complete when the loop
  // ends and no wait is needed.
  for (const double value : values) bridge.post(QJsonValue("unread"), QJsonValue(value));
  EXPECT_EQ(counts, (std::vector<int>{3, 2, INT_MAX, INT_MIN, INT_MAX, 0, 0}));
}
