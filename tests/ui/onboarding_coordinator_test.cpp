/*
 * Runs the onboarding coordinator from start to finish: it resolves a list of screens, shows them
 * in a real window, downloads a model and ends in the dashboard or a relaunch. Tests cache the
 * remote configuration and model catalogue first; with both present the coordinator is ready when
 * start() returns. Screens are advanced through their view models, and results are read from the
 * coordinator, settings, telemetry and the test service's request log. A running coordinator is
 * also reachable through shared(), so loops that start several finish each one before the next.
 */
#include "ui/onboarding/onboarding_coordinator.h"

#include "account/account_telemetry.h"
#include "account/user_session_manager.h"
#include "core/core_settings.h"
#include "core/error_message_catalog.h"
#include "ui/onboarding/onboarding_setup_view.h"
#include "ui/setup/download_progress_view.h"

#include <QLabel>
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "core/telemetry.h"
#include "onboarding/onboarding_settings.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "recognition/model_config_store.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "tests/support/coro.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/qt_printers.h"
#include "tests/support/stored_session.h"
#include "tests/ui/recorded_telemetry.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/onboarding/download_progress_footer.h"
#include "ui/onboarding/onboarding_about_view.h"
#include "ui/onboarding/onboarding_engine_view.h"
#include "ui/onboarding/onboarding_meetings_view.h"
#include "ui/onboarding/onboarding_referral_source_view.h"
#include "ui/onboarding/onboarding_screen.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A screen of a remote flow. Going back is denied on all of them, and skipping unless the caller
// allows it.
QJsonObject entry(const QString& id, int order, bool canSkip = false) {
  return {{"id", id}, {"order", order}, {"is_required", true}, {"can_skip", canSkip}, {"can_go_back", false}};
}

QStringList ids(const QList<OnboardingFlowConfig::ScreenEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e.id;
  return out;
}

// The onboarding window as a new user meets it: remote configuration and the
// model catalogue as a previous run cached them (or not), the test service
// behind every request, the real window on the test display.
class OnboardingCoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that whatever the rest of a test requests goes to the test service.
    TestEnvironment::useTestService(service_);
    // Meeting notes off, as the service last said, unless a test turns them on.
    MeetConfigDocuments::useCached(MeetConfigDocuments::switches(false, false));
    // 12 bytes of text and 65536 of filler, 65548 in all. The same bytes are served and hashed by
    // scriptStore().
    model_ = QByteArray("model bytes ") + QByteArray(64 * 1024, 'm');
  }

  // Caches a remote document (pointing the model store at the test service,
  // with an optional onboarding flow) and the catalogue, as a previous run
  // leaves them.
  void cacheConfiguration(std::optional<QJsonArray> flow = std::nullopt) {
    QJsonObject root{{"flags", QJsonObject{{"events.send_info", true}}},
                     {"settings", QJsonObject{{"models.base_url", service_.baseUrl() + "/models/"}}}};
    // Without a flow the document has no onboarding part, and the coordinator falls back to its
    // default list of eight screens.
    if (flow) root.insert("onboarding", QJsonObject{{"version", 7}, {"screens", *flow}});
    CoreSettings::shared().setRemoteConfigPayload(QJsonDocument(root).toJson());
    RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
    // The shared stores are replaced after both caches are written, so they start from the new
    // documents and not from what an earlier pass loaded. This is what lets a loop call the
    // function once per case.
    SharedInstances::install<RemoteConfig>(std::make_unique<RemoteConfig>());
    SharedInstances::install<ModelConfigStore>(std::make_unique<ModelConfigStore>());
  }

  // A session a previous run left signed in.
  void signIn() {
    // The skip returns from this helper alone; callers test IsSkipped() and return themselves.
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
    ASSERT_TRUE(StoredSession::store());
    ASSERT_TRUE(UserSessionManager::shared().isAuthenticated());
  }

  // Puts a small file under the model's real name. It is no usable model; the tests need it to be
  // present, not to be loaded.
  static void placeModel(const QString& modelId) {
    QDir().mkpath(ModelManager::modelsDirectory());
    QFile file(QDir(ModelManager::modelsDirectory()).filePath(ModelManager::filename(modelId)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("model");
  }

  // The store serves `file` with a manifest whose digest matches it or not.
  void scriptStore(const QString& file, bool goodChecksum, std::chrono::milliseconds delay = {}) {
    // For the bad case the digest belongs to different bytes, so the download itself succeeds with
    // status 200 and fails when it is verified.
    const QByteArray digest =
        QCryptographicHash::hash(goodChecksum ? model_ : QByteArray("other"), QCryptographicHash::Sha256).toHex();
    service_.script("GET", "/models/checksums.json",
                    ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{file, QString::fromLatin1(digest)}}).toJson()));
    ScriptedAnswer answer = ScriptedAnswer::json(200, model_);
    answer.contentType = "application/octet-stream";
    // Delays the model but not the manifest, which keeps a test in the middle of the download.
    answer.delay = delay;
    service_.script("GET", "/models/" + file, answer);
  }

  // Starts a coordinator; with both caches present it is showing at once.
  std::shared_ptr<OnboardingCoordinatorV2> startShowing() {
    auto coordinator = OnboardingCoordinatorV2::create();
    QCoro::Task<> task = coordinator->start();
    // An expectation and not an assertion, since the fatal macros cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(task.isReady()) << "start waited although both caches were present";
    return coordinator;
  }

  // Empty while nothing is on display, so a comparison after the end fails cleanly instead of
  // following a null pointer.
  static QString screenId(const OnboardingCoordinatorV2& coordinator) {
    return coordinator.currentScreen() ? coordinator.currentScreen()->screenId() : QString();
  }

  // Completes through the view model, past the checks of the screen's own form: "user_info" can be
  // left this way without a name.
  static void complete(OnboardingCoordinatorV2& coordinator) {
    auto* screen = dynamic_cast<OnboardingHostingScreen*>(coordinator.currentScreen());
    ASSERT_NE(screen, nullptr);
    screen->viewModel()->complete();
  }

  // Walks forward by completing screens until `id` is on display.
  static void walkTo(OnboardingCoordinatorV2& coordinator, const QString& id) {
    // The limit lies above the eight default screens, so an id that never comes up ends in the
    // assertion below and not in an endless loop.
    for (int i = 0; i < 12 && screenId(coordinator) != id; ++i) complete(coordinator);
    ASSERT_EQ(screenId(coordinator), id);
  }

  // The coordinator no longer counts on the current process exiting.
  static void keepProcess(OnboardingCoordinatorV2& coordinator, int& terminations, int& hides) {
    // Replaces what would end or hide the running process with counters, and starts a harmless
    // program by default. The counters are captured by reference and must outlive any use of the
    // hooks.
    coordinator.relaunchHooks().program = QStringLiteral("/bin/true");
    coordinator.relaunchHooks().terminate = [&terminations] { ++terminations; };
    coordinator.relaunchHooks().hide = [&hides] { ++hides; };
  }

  TestService service_;
  RecordedTelemetry telemetry_;
  QByteArray model_;
};

}  // namespace

TEST_F(OnboardingCoordinatorTest, AFirstStartWithBothCachesOpensTheWindowWithoutWaiting) {
  cacheConfiguration();
  LogCapture log;
  auto coordinator = startShowing();

  KeyboardShortcutWindow* window = coordinator->window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(960, 640));
  // Equal minimum and maximum sizes mean that the window cannot be resized.
  EXPECT_EQ(window->minimumSize(), QSize(960, 640));
  EXPECT_EQ(window->maximumSize(), QSize(960, 640));
  EXPECT_TRUE(window->windowTitle().isEmpty());
  // Both caches were there, so nothing is fetched before the window is up.
  EXPECT_EQ(service_.requestCount("/zoved/config"), 0u);
  EXPECT_EQ(service_.requestCount("/zoved/model-config"), 0u);
  // This is the default flow. The meetings screen is missing from it because SetUp caches that
  // switch as off.
  EXPECT_TRUE(log.contains(QString::fromUtf8(
      "Starting onboarding flow (firstTime=true, cached=true, freshFetch=false, screens=8) [welcome → user_info → "
      "engine_selection → setup → customize → ptt_test → handsfree_test → referral_source]")));
  EXPECT_EQ(screenId(*coordinator), "welcome");
  EXPECT_EQ(OnboardingCoordinatorV2::shared(), coordinator);

  const auto viewed = telemetry_.named("onboarding_screen_viewed");
  ASSERT_EQ(viewed.size(), 1u);
  EXPECT_EQ(viewed[0].value("screen_id"), "welcome");
  EXPECT_EQ(viewed[0].value("screen_index"), 0);
  EXPECT_EQ(viewed[0].value("is_back_navigation"), false);
  EXPECT_EQ(viewed[0].value("previous_screen"), "none");
  // order() keeps the sequence in which the named events were recorded. Loading is reported twice,
  // once with the screen's id and once with no properties, as the two checks below tell.
  EXPECT_EQ(telemetry_.order({"onboarding_screen_viewed", "onboarding_view_loaded"}),
            (QStringList{"onboarding_screen_viewed", "onboarding_view_loaded", "onboarding_view_loaded"}));
  EXPECT_EQ(telemetry_.named("onboarding_view_loaded").at(0).value("screen"), "welcome");
  EXPECT_TRUE(telemetry_.named("onboarding_view_loaded").at(1).isEmpty());
  // The three events recorded above must also reach the service; sending runs in the background,
  // so this waits.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service_.requestCount("/zoved/track-event") >= 3; }));
}

TEST_F(OnboardingCoordinatorTest, AFirstStartWithoutCachesWaitsForBothFetches) {
  ScriptedAnswer config = ScriptedAnswer::json(200, R"({"flags":{"events.send_info":true}})");
  // Keeps start() suspended long enough to see that it is not ready and has opened no window.
  config.delay = std::chrono::milliseconds(200);
  service_.script("GET", "/zoved/config", config);
  LogCapture log;
  auto coordinator = OnboardingCoordinatorV2::create();
  QCoro::Task<> task = coordinator->start();
  EXPECT_FALSE(task.isReady());
  EXPECT_EQ(coordinator->window(), nullptr);
  // Drives the event loop until both answers are in and start() has finished.
  ASSERT_TRUE(runTask(std::move(task)));
  EXPECT_EQ(service_.requestCount("/zoved/config"), 1u);
  EXPECT_EQ(service_.requestCount("/zoved/model-config"), 1u);
  EXPECT_TRUE(log.contains("firstTime=true, cached=false, freshFetch=true, screens=8)"));
  ASSERT_NE(coordinator->window(), nullptr);
  EXPECT_TRUE(coordinator->window()->isVisible());
}

TEST_F(OnboardingCoordinatorTest, AReturningUserWithEverythingGoesStraightToTheDashboard) {
  cacheConfiguration();
  ASSERT_NO_FATAL_FAILURE(signIn());
  if (IsSkipped()) return;
  // A session, a completed onboarding and a model file together make the flow unnecessary, so all
  // three are in place before the start.
  UserSessionManager::shared().completeOnboarding();
  placeModel(ModelManager::readSelectedModelId());
  // Created before the coordinator, because the dashboard is requested while start() is still
  // running.
  PostCounter dashboardRequests(NotificationName::showDashboardRequested);
  LogCapture log;

  auto coordinator = startShowing();
  EXPECT_EQ(coordinator->window(), nullptr);
  EXPECT_TRUE(coordinator->resolvedScreens().isEmpty());
  EXPECT_TRUE(log.contains(QString::fromUtf8("All prerequisites met — skipping onboarding")));
  EXPECT_TRUE(log.contains("firstTime=false, cached=true, freshFetch=false, screens=0) []"));
  EXPECT_EQ(dashboardRequests.count, 1);
  // The coordinator has withdrawn from shared() already, although the test still holds a reference
  // to it.
  EXPECT_EQ(OnboardingCoordinatorV2::shared(), nullptr);
  EXPECT_TRUE(coordinator->didFinish());
  EXPECT_TRUE(telemetry_.named("onboarding_view_loaded").empty());
}

TEST_F(OnboardingCoordinatorTest, NavigationFollowsTheFlowAndRefusesBackAndUnskippableSkips) {
  // "user_info" is the one screen here that may be skipped; the checks below rely on "welcome"
  // refusing it.
  cacheConfiguration(QJsonArray{entry("welcome", 1), entry("user_info", 2, true), entry("engine_selection", 3),
                                entry("setup", 4), entry("customize", 5)});
  auto coordinator = startShowing();
  EXPECT_EQ(ids(coordinator->resolvedScreens()),
            (QStringList{"welcome", "user_info", "engine_selection", "setup", "customize"}));

  // An unskippable screen ignores a skip; back is never granted.
  LogCapture log;
  auto* welcome = dynamic_cast<OnboardingHostingScreen*>(coordinator->currentScreen());
  ASSERT_NE(welcome, nullptr);
  welcome->viewModel()->skip();
  welcome->viewModel()->goBack();
  EXPECT_EQ(screenId(*coordinator), "welcome");
  EXPECT_TRUE(log.contains("Back navigation not allowed from current screen"));

  complete(*coordinator);
  // The first view belongs to "welcome"; completing it reports the success before the next screen
  // is reported as viewed.
  EXPECT_EQ(telemetry_.order({"onboarding_activation_success", "onboarding_screen_viewed"}),
            (QStringList{"onboarding_screen_viewed", "onboarding_activation_success", "onboarding_screen_viewed"}));
  EXPECT_EQ(screenId(*coordinator), "user_info");
  EXPECT_EQ(coordinator->currentScreen()->displayName(), "About You");
  const auto viewed = telemetry_.named("onboarding_screen_viewed");
  EXPECT_EQ(viewed.back().value("previous_screen"), "welcome");
  EXPECT_EQ(viewed.back().value("screen_index"), 1);

  // A skippable one moves on.
  dynamic_cast<OnboardingHostingScreen*>(coordinator->currentScreen())->viewModel()->skip();
  EXPECT_EQ(screenId(*coordinator), "engine_selection");
  // The history holds the indices of the screens left behind, skipped ones included, and not the
  // one on display, index 2.
  EXPECT_EQ(coordinator->navigationHistory(), (std::vector<int>{0, 1}));

  // Out-of-range indices change nothing.
  coordinator->showScreen(9, false);
  coordinator->showScreen(-1, false);
  EXPECT_EQ(screenId(*coordinator), "engine_selection");
  EXPECT_TRUE(log.contains("Invalid screen index: 9"));
  // The outgoing screens are gone once the event loop has run.
  TestEnvironment::processEvents();
  EXPECT_EQ(coordinator->window()->findChildren<OnboardingHostingScreen*>().size(), 1);

  // Choosing the cloud engine downloads nothing now and leaves it to a later launch.
  auto* engine = coordinator->window()->findChild<OnboardingEngineView*>();
  ASSERT_NE(engine, nullptr);
  // Calls the view's callback directly; the first argument chooses the cloud engine.
  engine->onEngineChosen(true, false);
  EXPECT_TRUE(RecognitionSettings::cloudWhisperEnabled());
  EXPECT_TRUE(RecognitionSettings::hasChosenEngine());
  EXPECT_TRUE(OnboardingSettings::shared().modelPrefetchPending());
  EXPECT_FALSE(coordinator->isDownloadInProgress());
  const auto formatting = telemetry_.named("smart_formatting_toggle");
  ASSERT_EQ(formatting.size(), 1u);
  EXPECT_EQ(formatting[0].value("enabled"), false);
  EXPECT_EQ(formatting[0].value("source"), "onboarding");
  EXPECT_EQ(formatting[0].value("backend"), "local");
  EXPECT_EQ(telemetry_.named("setting_cloud_whisper_toggled").at(0).value("enabled"), true);
}

TEST_F(OnboardingCoordinatorTest, CompletingAboutYouSkipsSetupWhenTheModelIsReady) {
  struct Case {
    const char* name;
    QJsonArray flow;
    bool cloud;
    QString expected;  // the screen after "user_info"; empty: onboarding ended
  };
  // The engine screen comes before "user_info" here, so "setup" is the direct successor whose
  // skipping is under test.
  const QJsonArray setupAfterAboutYou{entry("welcome", 1), entry("engine_selection", 2), entry("user_info", 3),
                                      entry("setup", 4), entry("customize", 5)};
  // With the cloud engine no model has to be present, so "setup" is passed over. If it is also the
  // last screen, nothing remains and onboarding ends, as in the third case.
  const Case cases[] = {
      {"cloud on, setup follows", setupAfterAboutYou, true, "customize"},
      {"cloud off, model missing", setupAfterAboutYou, false, "setup"},
      {"cloud on, setup last", {entry("welcome", 1), entry("engine_selection", 2), entry("user_info", 3),
                                entry("setup", 4)}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cacheConfiguration(c.flow);
    // Set before the walk, because completing the engine screen through its view model makes no
    // choice of its own.
    RecognitionSettings::setCloudWhisperEnabled(c.cloud);
    auto coordinator = startShowing();
    int terminations = 0;
    int hides = 0;
    // The third case finishes the flow and relaunches, which must not end the test process.
    keepProcess(*coordinator, terminations, hides);
    walkTo(*coordinator, "user_info");
    complete(*coordinator);
    if (c.expected.isEmpty()) {
      EXPECT_TRUE(coordinator->didFinish());
      EXPECT_TRUE(TestEnvironment::waitUntil([&] { return terminations == 1; }));
    } else {
      EXPECT_EQ(screenId(*coordinator), c.expected);
    }
    // Ends the coordinator so that the next case starts its own. In the case that has finished
    // already this is a second call.
    coordinator->finishAndShowDashboard();
  }
}

TEST_F(OnboardingCoordinatorTest, ClosingTheWindowIsReportedOncePerCloseAndKeepsTheScreen) {
  cacheConfiguration();
  auto coordinator = startShowing();
  complete(*coordinator);
  ASSERT_EQ(screenId(*coordinator), "user_info");
  KeyboardShortcutWindow* window = coordinator->window();

  // Closing hides the window but keeps both it and the coordinator, so the pointer stays valid and
  // the same window can come back.
  window->close();
  TestEnvironment::processEvents();
  EXPECT_FALSE(window->isVisible());
  auto abandoned = telemetry_.named("onboarding_abandoned");
  ASSERT_EQ(abandoned.size(), 1u);
  EXPECT_EQ(abandoned[0].value("screen_id"), "user_info");
  EXPECT_EQ(abandoned[0].value("screen_index"), 1);
  EXPECT_EQ(OnboardingCoordinatorV2::shared(), coordinator);

  // The dashboard, asked to show itself, brings the same window back.
  OnboardingCoordinatorLauncher launcher;
  // The launcher is not handed the coordinator; it has to find the running one by itself.
  EXPECT_TRUE(launcher.isInProgress());
  launcher.focusWindow();
  EXPECT_EQ(coordinator->window(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(screenId(*coordinator), "user_info");
  window->close();
  // Two closes by the user, two reports: the count is per close, not per run.
  EXPECT_EQ(telemetry_.named("onboarding_abandoned").size(), 2u);

  // Ending onboarding closes the window without another report.
  PostCounter dashboardRequests(NotificationName::showDashboardRequested);
  // Shown again so that finishing has an open window to close; the count of reports must stay at
  // 2.
  window->show();
  // These pointers turn null when their object is deleted, which is how the end of the test sees
  // what is gone.
  QPointer<KeyboardShortcutWindow> finishedWindow = window;
  QPointer<OnboardingHostingScreen> screen = dynamic_cast<OnboardingHostingScreen*>(coordinator->currentScreen());
  ASSERT_FALSE(screen.isNull());
  QPointer<DownloadProgressFooter> footer = coordinator->downloadFooter();
  coordinator->finishAndShowDashboard();
  EXPECT_EQ(telemetry_.named("onboarding_abandoned").size(), 2u);
  EXPECT_EQ(coordinator->window(), nullptr);
  EXPECT_EQ(dashboardRequests.count, 1);
  EXPECT_FALSE(launcher.isInProgress());

  // Finished, nothing of it stays: the window, its screens and the
  // coordinator itself go once the caller lets go.
  const std::weak_ptr<OnboardingCoordinatorV2> finished = coordinator;
  // Drops the last strong reference held by the test. The event loop then runs the pending
  // deletions, so the order of these two steps matters.
  coordinator.reset();
  TestEnvironment::processEvents();
  EXPECT_TRUE(finished.expired());
  EXPECT_TRUE(finishedWindow.isNull());
  EXPECT_TRUE(screen.isNull());
  EXPECT_TRUE(footer.isNull());
}

TEST_F(OnboardingCoordinatorTest, FinishingTheFirstTimeFlowCompletesOnboardingAndRelaunches) {
  cacheConfiguration(QJsonArray{entry("welcome", 1), entry("engine_selection", 2), entry("customize", 3)});
  // With the cloud engine chosen the flow needs no model to finish.
  RecognitionSettings::setCloudWhisperEnabled(true);
  QTemporaryDir dir;
  const QString ran = dir.filePath("ran");
  // Quotes, a dollar sign and blanks in the path: a shell that reinterpreted it would look for
  // another file.
  const QString program = dir.filePath("odd \"path\" $HOME/relaunch target");
  QDir().mkpath(QFileInfo(program).path());
  {
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script creates the file named by its first argument, so the existence of `ran` tells
    // whether the target has run.
    script.write("#!/bin/sh\ntouch \"$1\"\n");
    // Closed first, so the content is on disk before the file is made executable and can be
    // started.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  auto coordinator = startShowing();
  int terminations = 0;
  int hides = 0;
  keepProcess(*coordinator, terminations, hides);
  // Set after keepProcess(), which would otherwise replace the program again.
  coordinator->relaunchHooks().program = program;
  coordinator->relaunchHooks().arguments = {ran};
  QPointer<KeyboardShortcutWindow> window = coordinator->window();
  walkTo(*coordinator, "customize");
  complete(*coordinator);

  EXPECT_TRUE(UserSessionManager::shared().hasCompletedOnboarding());
  EXPECT_EQ(UserDefaults::standard().storedBool("has_completed_onboarding"), true);
  // Asks for three names and expects two: finishing closes the window without reporting the flow
  // as abandoned.
  EXPECT_EQ(telemetry_.order({"onboarding_complete", "app_relaunch_attempt", "onboarding_abandoned"}),
            (QStringList{"onboarding_complete", "app_relaunch_attempt"}));
  EXPECT_EQ(telemetry_.named("app_relaunch_attempt").at(0).value("reason"), "onboarding_complete");
  EXPECT_TRUE(OnboardingSettings::shared().relaunchPending());
  // The application ends once the last event has gone out.
  EXPECT_EQ(terminations, 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return terminations == 1; }));
  // Hiding the application is the way out when a relaunch cannot start; here it must not happen.
  EXPECT_EQ(hides, 0);
  EXPECT_EQ(OnboardingCoordinatorV2::shared(), nullptr);
  EXPECT_EQ(coordinator->window(), nullptr);
  TestEnvironment::processEvents();
  EXPECT_TRUE(window.isNull());
  // The target waits for this process; it has not run while the test lives.
  EXPECT_FALSE(QFileInfo::exists(ran));
  // Being recorded is not enough: both final events must have arrived at the service, whatever
  // their order.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    int sent = 0;
    for (const auto& r : service_.requests("/zoved/track-event")) {
      const QString name = QJsonDocument::fromJson(r.body).object().value("event_type").toString();
      if (name == "onboarding_complete" || name == "app_relaunch_attempt") ++sent;
    }
    return sent == 2;
  }));
}

TEST_F(OnboardingCoordinatorTest, ARelaunchThatCannotStartHidesTheAppAndClearsTheMark) {
  cacheConfiguration(QJsonArray{entry("welcome", 1), entry("engine_selection", 2)});
  auto coordinator = startShowing();
  int terminations = 0;
  int hides = 0;
  keepProcess(*coordinator, terminations, hides);
  // A path with no file behind it, so that starting the target fails.
  coordinator->relaunchHooks().program = QDir::temp().filePath("no such program here");
  walkTo(*coordinator, "engine_selection");
  complete(*coordinator);

  EXPECT_TRUE(UserSessionManager::shared().hasCompletedOnboarding());
  EXPECT_EQ(telemetry_.order({"onboarding_complete", "app_relaunch_attempt", "app_relaunch_failed"}),
            (QStringList{"onboarding_complete", "app_relaunch_attempt", "app_relaunch_failed"}));
  // Only the presence of an error text is checked, since its wording comes from the system.
  EXPECT_FALSE(telemetry_.named("app_relaunch_failed").at(0).value("error").toString().isEmpty());
  EXPECT_FALSE(OnboardingSettings::shared().relaunchPending());
  // The mark is stored as false, not merely absent, so a later launch does not take itself for a
  // relaunch.
  EXPECT_EQ(UserDefaults::standard().storedBool("zoved.relaunch_pending"), false);
  EXPECT_EQ(hides, 1);
  TestEnvironment::processEvents();
  // The events have been processed by now, so a termination that was just postponed would have
  // shown.
  EXPECT_EQ(terminations, 0);
}

TEST_F(OnboardingCoordinatorTest, ASignInLinkSignsInAndMovesOn) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  NotificationCenter& center = NotificationCenter::defaultCenter();
  {
    // With a setup screen in the flow, the link goes straight there.
    cacheConfiguration(QJsonArray{entry("welcome", 1), entry("engine_selection", 2), entry("setup", 3),
                                  entry("customize", 4)});
    RecognitionSettings::setCloudWhisperEnabled(true);
    auto coordinator = startShowing();
    // The link reaches the coordinator as a notification that carries the token; no sender is
    // named.
    center.post(NotificationName::accountActivationRequested, nullptr, {{"token", QStringLiteral("link-token")}});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !telemetry_.named("onboarding_activation_success").empty(); }));
    // From "welcome" straight to "setup", past the engine screen in between.
    EXPECT_EQ(telemetry_.named("onboarding_screen_viewed").back().value("screen_id"), "setup");
    EXPECT_EQ(service_.requestCount("/zoved/activate"), 1u);
    EXPECT_TRUE(UserSessionManager::shared().isAuthenticated());
    coordinator->finishAndShowDashboard();
  }
  // The second half looks for the same event names, so those of the first half must not be counted
  // again.
  telemetry_.events.clear();

  // Without one it moves one screen on; a token that is no text, or a
  // refused link, changes nothing.
  cacheConfiguration(QJsonArray{entry("welcome", 1), entry("engine_selection", 2), entry("customize", 3)});
  auto coordinator = startShowing();
  // A number where a text is expected: it is dropped before an attempt is even reported.
  center.post(NotificationName::accountActivationRequested, nullptr, {{"token", 42}});
  TestEnvironment::processEvents();
  EXPECT_TRUE(telemetry_.named("onboarding_activation_attempt").empty());

  center.post(NotificationName::accountActivationRequested, nullptr, {{"token", QStringLiteral("link-token")}});
  // Without a setup screen the sign-in advances by one, from index 0 to index 1.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return screenId(*coordinator) == "engine_selection"; }));
  EXPECT_EQ(telemetry_.order({"onboarding_activation_attempt", "onboarding_activation_success"}),
            (QStringList{"onboarding_activation_attempt", "onboarding_activation_success"}));

  // From here on the service refuses activations; the sign-in above had to be done first.
  service_.script("POST", "/zoved/activate", ScriptedAnswer::json(500, "{}"));
  center.post(NotificationName::accountActivationRequested, nullptr, {{"token", QStringLiteral("stale")}});
  // Waits for the refusal to be reported, so the check of the screen below comes after the reply
  // and not before it.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !telemetry_.named("onboarding_activation_failure").empty(); }));
  EXPECT_FALSE(telemetry_.named("onboarding_activation_failure").at(0).value("error").toString().isEmpty());
  EXPECT_EQ(screenId(*coordinator), "engine_selection");
  coordinator->finishAndShowDashboard();
}

// --- the model download ----------------------------------------------------

class OnboardingDownloadTest : public OnboardingCoordinatorTest {
 protected:
  void SetUp() override {
    // Must run first: it connects the test service whose address the cached configuration
    // contains, and builds the model bytes.
    OnboardingCoordinatorTest::SetUp();
    // Fixes the indices the tests use: "setup" is at 2, which is what showScreen(2, false) refers
    // to.
    cacheConfiguration(QJsonArray{entry("welcome", 1), entry("engine_selection", 2), entry("setup", 3),
                                  entry("customize", 4)});
    // The model depends on the language and on the processor of the machine, so its name is
    // computed here and not written out. This comes after the catalogue is cached, from which the
    // choice is made.
    modelId_ = ModelManager::modelIdForLanguage(ModelManager::selectedLanguage(),
                                                ModelManager::detectHardwareProcessorKey());
    file_ = ModelManager::filename(modelId_);
  }

  // Chooses on-device recognition on the engine screen, as its view does.
  void chooseOnDevice(OnboardingCoordinatorV2& coordinator) {
    ASSERT_EQ(screenId(coordinator), "engine_selection");
    auto* view = coordinator.window()->findChild<OnboardingEngineView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->onEngineChosen);
    // Chooses before completing, so the download is already under way when the setup screen opens.
    view->onEngineChosen(false, true);
    complete(coordinator);
  }

  // Past the first screen to on-device recognition with a model whose
  // checksum is wrong, until the download has failed.
  std::shared_ptr<OnboardingCoordinatorV2> startFailingDownload() {
    // The manifest is scripted before the coordinator starts, so the first attempt is certain to
    // meet the wrong digest.
    scriptStore(file_, false);
    auto coordinator = startShowing();
    complete(*coordinator);
    chooseOnDevice(*coordinator);
    const SetupViewState& state = coordinator->setupViewState();
    // The failure arrives through the event loop. The coordinator is returned with the setup
    // screen showing and the failure in its state.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return state.failedReason().has_value(); }));
    return coordinator;
  }

  QString modelId_;
  QString file_;
};

TEST_F(OnboardingDownloadTest, OnDeviceDownloadsWithProgressAndMovesOnHalfASecondAfterCompletion) {
  // The delay leaves time to see the download running on the setup screen.
  scriptStore(file_, true, std::chrono::milliseconds(300));
  auto coordinator = startShowing();
  complete(*coordinator);
  std::vector<double> progress;
  QObject::connect(&coordinator->setupViewState(), &SetupViewState::changed, [&] {
    // Several changes can carry the same progress; recording just new values keeps the list to the
    // actual course.
    if (progress.empty() || progress.back() != coordinator->setupViewState().progress()) {
      progress.push_back(coordinator->setupViewState().progress());
    }
  });
  chooseOnDevice(*coordinator);
  EXPECT_FALSE(RecognitionSettings::cloudWhisperEnabled());
  EXPECT_TRUE(RecognitionSettings::hasChosenEngine());
  EXPECT_TRUE(coordinator->isDownloadInProgress()) << "started by the choice, before the setup screen";
  ASSERT_EQ(screenId(*coordinator), "setup");

  // The completion moves on, but not at once.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return coordinator->setupViewState().isCompleted(); }));
  // Checked right after completion was seen, so moving on must be a separate, later step.
  EXPECT_EQ(screenId(*coordinator), "setup");
  EXPECT_EQ(telemetry_.named("setup_download_completed").size(), 1u);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return screenId(*coordinator) == "customize"; }));
  EXPECT_EQ(coordinator->downloadedModelId(), modelId_);
  EXPECT_TRUE(ModelManager::shared().isModelAvailable(modelId_));
  // The engine choice started the download and the setup screen then showed it; together they must
  // fetch the file once.
  EXPECT_EQ(service_.requestCount("/models/" + file_), 1u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0);
  // Progress must not fall back, and it ends at exactly 1.0.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  const auto engine = telemetry_.named("setting_cloud_whisper_toggled");
  ASSERT_EQ(engine.size(), 1u);
  EXPECT_EQ(engine[0].value("enabled"), false);
  EXPECT_EQ(engine[0].value("source"), "onboarding");
  EXPECT_FALSE(coordinator->downloadFooter()->isVisible());
  coordinator->finishAndShowDashboard();
}

TEST_F(OnboardingDownloadTest, AFailedDownloadShowsItsReasonAndRetryStartsAgain) {
  auto coordinator = startFailingDownload();
  SetupViewState& state = coordinator->setupViewState();
  ASSERT_TRUE(state.failedReason().has_value());
  // The reason is a fixed code for reports, kept apart from the message shown to the user.
  EXPECT_EQ(state.failedReason(), "checksum_mismatch");
  EXPECT_EQ(state.failedModelId(), modelId_);
  ASSERT_TRUE(state.failedMessage().has_value());
  EXPECT_EQ(coordinator->failedModelId(), modelId_);
  // The failure of the model is reported first, that of the setup screen follows from it.
  EXPECT_EQ(telemetry_.order({"model_download_failed", "setup_download_failed"}),
            (QStringList{"model_download_failed", "setup_download_failed"}));
  EXPECT_EQ(telemetry_.named("setup_download_failed").at(0).value("model_id"), modelId_);
  EXPECT_EQ(screenId(*coordinator), "setup");

  // A second setup screen opens with the failure, and tries again by itself.
  coordinator->showScreen(2, false);
  EXPECT_EQ(state.failedMessage(), "Download failed. Please try again.");
  EXPECT_EQ(state.failedModelId(), modelId_);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return telemetry_.named("setup_download_failed").size() == 2; }));

  // Replaces the answers after the second failure has been seen; done earlier, the automatic
  // attempt could have succeeded and left nothing to retry.
  scriptStore(file_, true);
  ASSERT_TRUE(state.onRetry);
  state.onRetry();
  // The old failure is cleared within the call itself, so the screen does not show it beside the
  // new attempt.
  EXPECT_FALSE(state.failedMessage().has_value());
  EXPECT_FALSE(state.failedModelId().has_value());
  EXPECT_EQ(state.progress(), 0.0);
  EXPECT_EQ(telemetry_.order({"setup_retry_clicked", "model_download_retried"}),
            (QStringList{"setup_retry_clicked", "model_download_retried"}));
  EXPECT_EQ(telemetry_.named("model_download_retried").at(0).value("screen"), "setup");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return screenId(*coordinator) == "customize"; }));
  EXPECT_TRUE(ModelManager::shared().isModelAvailable(modelId_));

  // Without a failure a retry does nothing.
  LogCapture log;
  // The successful download left no failed model behind, so the call just logs and returns.
  coordinator->handleRetryDownload();
  EXPECT_TRUE(log.contains("No failed model ID to retry"));
  coordinator->finishAndShowDashboard();
}

// "Use Default Settings" after a failed download: the cloud engine with a
// session, else the fallback model only when its file is here, else the
// download screen stays with its retry. Pressed twice, it moves on once.
TEST_F(OnboardingDownloadTest, FallbackChoosesSomethingThatWorksOnceEvenWhenPressedTwice) {
  // The three parts build on each other: the first signs out at its end, and the last places a
  // model file that the second must not find.
  const QString fallback = ModelManager::config().defaults.fallbackModel;
  {
    SCOPED_TRACE("signed in: the cloud engine");
    signIn();
    if (IsSkipped()) return;
    auto coordinator = startFailingDownload();
    SetupViewState& state = coordinator->setupViewState();
    // Noted beforehand to show that falling back to the cloud engine leaves the selected model
    // alone.
    const QString selected = ModelManager::readSelectedModelId();
    ASSERT_TRUE(state.onFallback);
    state.onFallback();
    // The second press comes before the event loop runs. It must neither report again nor move
    // past "customize".
    state.onFallback();
    EXPECT_TRUE(RecognitionSettings::cloudWhisperEnabled());
    EXPECT_EQ(ModelManager::readSelectedModelId(), selected);
    EXPECT_FALSE(coordinator->downloadedModelId().has_value());
    EXPECT_FALSE(coordinator->failedModelId().has_value());
    EXPECT_EQ(screenId(*coordinator), "customize");
    EXPECT_EQ(telemetry_.named("setup_fallback_clicked").size(), 1u);
    EXPECT_TRUE(telemetry_.named("model_fallback_selected").empty());
    // Each of the three screens was left once; a second move would have added index 3.
    EXPECT_EQ(coordinator->navigationHistory(), (std::vector<int>{0, 1, 2}));
    coordinator->finishAndShowDashboard();
    UserSessionManager::shared().logout();
  }
  {
    SCOPED_TRACE("signed out, no model here: the download stays");
    // The first part switched the cloud engine on, and that setting outlives its coordinator.
    RecognitionSettings::setCloudWhisperEnabled(false);
    auto coordinator = startFailingDownload();
    SetupViewState& state = coordinator->setupViewState();
    // With neither a session nor a model file there is nothing to switch to, so selection, engine
    // and screen must stay as they are.
    const QString selected = ModelManager::readSelectedModelId();
    state.onFallback();
    EXPECT_EQ(screenId(*coordinator), "setup");
    EXPECT_FALSE(RecognitionSettings::cloudWhisperEnabled());
    EXPECT_EQ(ModelManager::readSelectedModelId(), selected);
    EXPECT_EQ(coordinator->failedModelId(), modelId_) << "the retry still has its model";
    EXPECT_EQ(state.failedMessage(), ErrorMessageCatalog::shared().message("not_signed_in"));
    auto* view = coordinator->window()->findChild<OnboardingSetupView*>();
    ASSERT_NE(view, nullptr);
    // The message must reach the label on display and not just the state behind it.
    EXPECT_EQ(view->progressView()->subtitleLabel()->text(), ErrorMessageCatalog::shared().message("not_signed_in"));
    coordinator->finishAndShowDashboard();
  }
  {
    SCOPED_TRACE("signed out, the fallback model here: selected");
    auto coordinator = startFailingDownload();
    // Placed after the download has failed and before the button is pressed, so the fallback finds
    // its file.
    placeModel(fallback);
    coordinator->setupViewState().onFallback();
    EXPECT_EQ(ModelManager::readSelectedModelId(), fallback);
    EXPECT_EQ(coordinator->downloadedModelId(), fallback);
    EXPECT_EQ(screenId(*coordinator), "customize");
    const auto selected = telemetry_.named("model_fallback_selected");
    // Counts over the whole test: the two parts before must not have reported a fallback model.
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].value("fallback_model_id"), fallback);
    EXPECT_EQ(selected[0].value("reason"), "download_footer_fallback");
    EXPECT_EQ(selected[0].value("screen"), "setup");
    coordinator->finishAndShowDashboard();
  }
}

TEST_F(OnboardingDownloadTest, ASetupScreenForAReadyModelMovesOnByItself) {
  struct Case {
    const char* name;
    bool cloud;
    bool modelPresent;
  };
  // Two ways of being ready: the cloud engine needs no file, and on-device recognition has one.
  // The row that places a file comes last, so it cannot influence the other.
  const Case cases[] = {{"cloud chosen", true, false}, {"model present", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecognitionSettings::setCloudWhisperEnabled(c.cloud);
    if (c.modelPresent) placeModel(ModelManager::readSelectedModelId());
    auto coordinator = startShowing();
    // Jumps over the engine screen, so no choice made there can start a download.
    coordinator->showScreen(2, false);
    ASSERT_EQ(screenId(*coordinator), "setup");
    // Complete as soon as the screen opens, while the screen itself stays until the wait below
    // sees it move on.
    EXPECT_TRUE(coordinator->setupViewState().isCompleted());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return screenId(*coordinator) == "customize"; }));
    EXPECT_FALSE(coordinator->isDownloadInProgress());
    // Not even the manifest was asked for, so no download was attempted.
    EXPECT_EQ(service_.requestCount("/models/checksums.json"), 0u);
    coordinator->finishAndShowDashboard();
  }
}

TEST_F(OnboardingCoordinatorTest, TheMeetingsScreenIsShownOnlyWhileTheMeetingSwitchIsOn) {
  // Keeps the model download out of the way while the screens are walked through.
  RecognitionSettings::setCloudWhisperEnabled(true);
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    // The meeting configuration as the service last sent it.
    MeetConfigDocuments::useCached(MeetConfigDocuments::switches(on, false));
    cacheConfiguration();
    auto coordinator = startShowing();
    // The list is resolved at the start, so the switch has to be cached before startShowing().
    EXPECT_EQ(ids(coordinator->resolvedScreens()).contains("meetings"), on);

    walkTo(*coordinator, "user_info");
    auto* about = coordinator->window()->findChild<OnboardingAboutView*>();
    ASSERT_NE(about, nullptr);
    if (on) {
      // The language chosen there applies at once, stored with its model.
      about->languagePicker()->setCurrentIndex(about->languagePicker()->findData("de"));
      EXPECT_EQ(ModelManager::selectedLanguage(), "de");
    }

    if (on) {
      walkTo(*coordinator, "meetings");
      EXPECT_EQ(coordinator->currentScreen()->displayName(), "Meet Notetaker");
      EXPECT_NE(coordinator->window()->findChild<OnboardingMeetingsView*>(), nullptr);
    }
    // "referral_source" is reached in both passes, so switching meetings on adds a screen without
    // displacing this one.
    walkTo(*coordinator, "referral_source");
    EXPECT_EQ(coordinator->currentScreen()->displayName(), "Referral Source");
    EXPECT_NE(coordinator->window()->findChild<OnboardingReferralSourceView*>(), nullptr);
    coordinator->finishAndShowDashboard();
  }
}
