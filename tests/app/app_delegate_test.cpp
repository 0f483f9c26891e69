/*
 * Drives AppDelegate from outside through its entry points: opening links, launching, reopening
 * and terminating. The link tests observe accepted tokens as notifications. The launch tests seed
 * settings and caches first, because the launch reads them, then call
 * applicationDidFinishLaunching and wait for the requests, windows or database rows that follow.
 * Requests go to a local test service and timers follow a manual clock. State lives in
 * process-wide shared instances and user defaults, so a test that launches several times resets
 * and reinstalls them for each pass.
 */
#include "zoved_test_paths.h"
#include "app/app_delegate.h"
#include "meetings/mcp/meet_mcp_controller.h"
#include "meetings/mcp/meet_mcp_settings.h"
#include "meetings/record/meet_audio_janitor.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meet_snapshot_cache.h"
#include "app/status_bar_controller.h"

#include "core/core_settings.h"
#include "core/meet_cache_settings.h"
#include "meetings/config/meet_config_settings.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "audio/audio_interruption_manager.h"
#include "platform/base/bundle.h"
#include "platform/base/notification_center.h"
#include "platform/base/property_list.h"
#include "platform/base/shared_instances.h"
#include "platform/process/single_instance.h"
#include "platform/base/user_defaults.h"
#include "onboarding/onboarding_settings.h"
#include "recognition/recognition_settings.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/dashboard/onboarding_launcher.h"
#include "ui/onboarding/engine_migration_coordinator.h"
#include "ui/ide/ide_extension_install_coordinator.h"
#include "ui/onboarding/onboarding_coordinator.h"
#include "ui/onboarding/onboarding_screen.h"
#include "ui/install/dmg_screen_coordinator.h"
#include "core/dmg_screen_gate.h"
#include "ui/dashboard/dashboard_notification_names.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "account/user_session_manager.h"
#include "onboarding/activation_link_inbox.h"
#include "platform/desktop/status_item.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/manual_clock.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/scripted_permission_probe.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Tokens of the activation requests posted while it lives.
class ActivationRequests {
 public:
  // Delivery on the posting thread means the list is filled before openURLs returns, so a test can
  // compare it at once without running events. The callback captures this, so the object must stay
  // where it was constructed.
  ActivationRequests() {
    auto& center = NotificationCenter::defaultCenter();
    token_ = ObserverToken(center, center.addObserver(NotificationName::accountActivationRequested,
                                                      NotificationCenter::Delivery::PostingThread,
                                                      [this](const Notification& n) {
                                                        EXPECT_EQ(n.object, nullptr);
                                                        tokens.append(n.userInfo.value("token").toString());
                                                      }));
  }
  // Kept in the order of posting, with duplicates, so one comparison checks count, order and
  // content.
  QStringList tokens;

 private:
  // Declared after tokens and so destroyed before it: the list the callback appends to outlives
  // the registration handle.
  ObserverToken token_;
};

}  // namespace

// Scheme and host match in any case, but the key "token" must be lower case. The value is
// percent-decoded and the first token wins: "a=1&token=t%20x&token=second" gives "t x".
// "zoved:activate" is refused because without the slashes "activate" is a path, not a host.
TEST(DeepLinks, OnlyActivationLinksWithATokenPostARequest) {
  struct Case {
    QString url;
    QStringList tokens;
  };
  const Case cases[] = {
      {"zoved://activate?token=abc", {"abc"}},
      {"ZOVED://ACTIVATE?token=abc", {"abc"}},
      {"zoved://activate?Token=abc", {}},
      {"zoved://activate?token=", {}},
      {"zoved://activate?token", {}},
      {"zoved://activate", {}},
      {"zoved://activate?a=1&token=t%20x&token=second", {"t x"}},
      {"other://activate?token=abc", {}},
      {"zoved://other?token=abc", {}},
      {"zoved:activate?token=abc", {}},
      {"not a url", {}},
  };
  for (const Case& c : cases) {
    // A new collector for each case, so a token from one link cannot satisfy the next. It has to
    // exist before openURLs, since a notification posted earlier is not replayed.
    ActivationRequests requests;
    AppDelegate delegate;
    delegate.openURLs({c.url});
    EXPECT_EQ(requests.tokens, c.tokens) << c.url.toStdString();
  }
}

TEST(DeepLinks, UnusableTokensAreRefusedWithALineThatHidesThem) {
  // The longest token still accepted. One more "k" makes the 4097 characters named in the expected
  // log line, which pins the limit at 4096, inclusive.
  const QString longest(AppDelegate::maxActivationTokenLength, 'k');
  struct Case {
    QString url;
    QStringList tokens;
    QString logged;
  };
  // The check works on decoded characters, not bytes: %C2%85 decodes to U+0085, a control
  // character, and is refused, while %C3%BC decodes to U+00FC, "ü", and passes although both are
  // two-byte sequences above ASCII. DEL (%7F) and NUL (%00) are refused as well.
  const Case cases[] = {
      {"zoved://activate?token=" + longest, {longest}, ""},
      {"zoved://activate?token=" + longest + "k", {}, "4097 characters long"},
      {"zoved://activate?token=", {}, "empty"},
      {"zoved://activate?token=secret%0Aline", {}, "holding control characters"},
      {"zoved://activate?token=secret%00", {}, "holding control characters"},
      {"zoved://activate?token=secret%1B%5B201~", {}, "holding control characters"},
      {"zoved://activate?token=secret%7F", {}, "holding control characters"},
      {"zoved://activate?token=secret%C2%85", {}, "holding control characters"},  // C1
      {"zoved://activate?token=secret%C3%BC", {"secretü"}, ""},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters because two of the links carry tokens of 4096 characters or more, which
    // would flood a failure message.
    SCOPED_TRACE(c.url.left(80).toStdString());
    LogCapture logs;
    ActivationRequests requests;
    AppDelegate().openURLs({c.url});
    EXPECT_EQ(requests.tokens, c.tokens);
    if (c.logged.isEmpty()) {
      // An empty expectation means that no refusal may be logged at all, so an accepted token must
      // not leave a "Refused" line either.
      EXPECT_FALSE(logs.contains("Refused")) << logs.allText().toStdString();
    } else {
      EXPECT_TRUE(logs.contains("Refused the activation link's token: " + c.logged)) << logs.allText().toStdString();
      // The refused tokens with control characters begin with "secret" and the overlong one
      // consists of "k" alone, so these two searches find even a partly quoted token. The log may
      // give the reason for a refusal, never the value.
      EXPECT_FALSE(logs.contains("secret")) << logs.allText().toStdString();
      EXPECT_FALSE(logs.contains("kkkk")) << logs.allText().toStdString();
    }
  }
}

// The unknown host in the middle is skipped without ending the batch: the token after it is still
// posted, and after the first.
TEST(DeepLinks, SeveralLinksAreHandledInOrder) {
  ActivationRequests requests;
  AppDelegate delegate;
  delegate.openURLs({"zoved://activate?token=one", "zoved://nothing", "zoved://activate?token=two"});
  EXPECT_EQ(requests.tokens, QStringList({"one", "two"}));
}

// The scheme list is read from CFBundleURLTypes in Info.plist. One wrong entry spoils the whole
// list: a string next to an integer yields no scheme, not just the string.
TEST(DeepLinks, SchemesComeFromTheBundle) {
  EXPECT_EQ(AppDelegate::acceptedURLSchemes(), QStringList({"zoved"}));

  // A bundle that declares no schemes, or declares them in another shape, accepts no link.
  const QVariantList shapes[] = {
      {},
      {QVariantMap{{"CFBundleURLSchemes", QString("zoved")}}},
      {QVariantMap{{"CFBundleURLSchemes", QVariantList{QString("zoved"), qint64(1)}}}},
      {QString("zoved")},
  };
  for (const QVariantList& types : shapes) {
    QFile info(TestEnvironment::resourcesDir() + "/Info.plist");
    ASSERT_TRUE(info.open(QIODevice::WriteOnly | QIODevice::Truncate));
    info.write(PropertyList::write(QVariantMap{{"CFBundleIdentifier", QString("com.zoved.radodar")},
                                               {"CFBundleURLTypes", types}}));
    // Closing flushes the buffered write, so the Bundle constructed next reads the complete file.
    info.close();
    // Replaces the shared Bundle, since the scheme lookup goes through it and the previous one was
    // made from the earlier property list.
    SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::resourcesDir()));
    EXPECT_TRUE(AppDelegate::acceptedURLSchemes().isEmpty());
    ActivationRequests requests;
    AppDelegate().openURLs({"zoved://activate?token=abc"});
    EXPECT_TRUE(requests.tokens.isEmpty());
  }
}

// Covers the whole way of a link from a second process: its command line, the socket,
// argumentsReceived and handleArguments, ending in the same notification that openURLs posts.
TEST(DeepLinks, ASecondStartHandsItsLinkToTheRunningInstance) {
  LogCapture logs;
  ActivationRequests requests;
  AppDelegate delegate;
  SingleInstance instance;
  // Connected before listen(), so arguments that arrive as soon as the socket is open already have
  // a receiver.
  QObject::connect(&instance, &SingleInstance::argumentsReceived, &delegate, &AppDelegate::handleArguments);
  ASSERT_TRUE(instance.listen());

  QProcess second;
  // Joins standard error to standard output, so the single readAll below searches everything the
  // second process printed.
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start(QStringLiteral(ZOVED_PROGRAM_PATH), {"ZOVED://ACTIVATE?token=abc"});
  // The wait has to run this process's events: QProcess updates its state through them, and the
  // listening instance needs them to take the link. QProcess::waitForFinished would block this
  // thread and the second start could wait for an answer that never comes.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return second.state() == QProcess::NotRunning; }));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !requests.tokens.isEmpty(); }));
  // One more round of events gives a repeated delivery the chance to show up; the exact comparison
  // below would then fail with two tokens.
  TestEnvironment::processEvents();

  EXPECT_EQ(requests.tokens, QStringList({"abc"}));
  EXPECT_FALSE(logs.allText().contains("abc"));
  EXPECT_FALSE(second.readAll().contains("abc"));
  // The link is logged without its query, so the line shows which link came but not its token.
  EXPECT_TRUE(logs.contains("Received deep link: zoved://activate"));
}

TEST(DeepLinks, AStaleSocketIsTakenOver) {
  const QString path = SingleInstance::socketPath();
  {
    SingleInstance first;
    ASSERT_TRUE(first.listen());
  }
  // A crashed instance leaves its socket file behind.
  QDir().mkpath(QFileInfo(path).absolutePath());
  // If the first instance removed its socket file on destruction, an ordinary file takes its
  // place. Either way something is at the path and nobody answers there.
  QFile stale(path);
  if (!stale.exists()) {
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
  }
  // A leftover file must not pass for a running instance: the hand-off reports noInstance, which
  // tells the caller to start up itself, and listen() then succeeds on the same path.
  EXPECT_EQ(SingleInstance::handOff({"zoved://activate?token=x"}).outcome, SingleInstance::HandOff::Outcome::noInstance);
  SingleInstance next;
  EXPECT_TRUE(next.listen());
}

// Common ground of the launch tests: a local service, a clock that moves only when told to, and a
// fixed English variant. Onboarding counts as not completed unless a test sets
// has_completed_onboarding.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    clock = &installManualClock();
    // Fixed because the value becomes part of the configuration request, where a test compares the
    // whole target including "variant=american".
    UserDefaults::standard().setString("zoved.englishVariant", "american");
  }

  TestService service;
  // Points to the clock that SetUp installed and does not own it. Calling installManualClock again
  // does not update this pointer, so the tests that reinstall the clock do not use it.
  ManualClock* clock = nullptr;
};

// The clock is never advanced here, so the requests have to come from the launch itself and not
// from a timer. No session is stored, hence no authorization header on either request.
TEST_F(Launch, AfterOnboardingFetchesConfigurationAndErrorTextsAtOnce) {
  UserDefaults::standard().setBool("has_completed_onboarding", true);
  LogCapture logs;
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  EXPECT_TRUE(logs.contains(QString::fromUtf8("🚀 Application finished launching")));

  // A successful configuration fetch asks for the error texts once more.
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return service.requestCount("/zoved/config") == 1 && service.requestCount("/zoved/error-messages") >= 1; }));
  const RecordedRequest config = service.requests("/zoved/config").front();
  EXPECT_EQ(config.method, "GET");
  EXPECT_EQ(config.target, "/zoved/config?variant=american&dictionary=1");
  EXPECT_FALSE(config.hasHeader("authorization"));
  EXPECT_FALSE(service.requests("/zoved/error-messages").front().hasHeader("authorization"));
}

// The cached switches apply before the service has answered, which the "source=cache" line shows,
// and the request for a newer configuration still goes out.
TEST_F(Launch, TheMeetingsTaskStartsTheConfigurationFromItsCacheAndMirrorsTheSwitches) {
  UserDefaults::standard().setBool("has_completed_onboarding", true);
  MeetConfigSettings::shared().setCachedPayload(MeetConfigDocuments::switches(true, false, true));
  LogCapture logs;
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/meet-config") >= 1; }));
  EXPECT_TRUE(logs.contains("MEET_CONFIG_LOADED source=cache enabled=1"));
  EXPECT_EQ(MeetCacheSettings::switches(), (MeetCacheSettings::Switches{true, false, true}));
  EXPECT_FALSE(service.requests("/zoved/meet-config").front().hasHeader("authorization"));
}

// Old audio of a vanished meeting goes at launch; a user who never had
// meetings gets no sweep (and so no database).
TEST_F(Launch, TheMeetingsTaskStartsTheAudioJanitorWhenMeetingsMayTouchTheDatabase) {
  UserDefaults::standard().setBool("has_completed_onboarding", true);
  MeetConfigSettings::shared().setCachedPayload(MeetConfigDocuments::switches(true, false));
  const QString orphan = MeetPaths::sessionDirectory(QUuid::createUuid());
  ASSERT_TRUE(QDir().mkpath(orphan));
  // The directory has just been made and carries the real time, so the manual clock is set two
  // hours ahead of it to make it look old enough to remove.
  clock->setWallClock(QDateTime::currentDateTimeUtc().addSecs(2 * 3600));  // two hours after it was made
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !QFileInfo::exists(orphan); }));
  EXPECT_TRUE(MeetAudioJanitor::shared().isScheduled());
}

// A recording that a crash interrupted is settled by the next launch; the
// janitor then knows which recording it must leave alone.
TEST_F(Launch, TheMeetingsTaskRecoversInterruptedRecordings) {
  UserDefaults::standard().setBool("has_completed_onboarding", true);
  MeetConfigSettings::shared().setCachedPayload(MeetConfigDocuments::switches(true, false));
  // A row left in the recording state with no recorder behind it, as after a crash. It has to be
  // in the database before the launch, which looks for such rows.
  const MeetItem interrupted = insert(storedItem(MeetJobKind::meeting, 0, MeetItemStatus::recording));
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  // Reads the row afresh on each call. A fetch that fails and a row that does not exist both
  // become an empty optional, so the wait below simply tries again.
  const auto stored = [&] { return finished(MeetingDatabase::shared().fetchItem(interrupted.id)).value_or(std::nullopt); };
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    const std::optional<MeetItem> row = stored();
    return row && row->status == MeetItemStatus::failed;
  }));
  EXPECT_EQ(stored()->failureReason, QStringLiteral("meet_interrupted"));
  EXPECT_EQ(stored()->stopReason, QStringLiteral("meet_app_quit"));
  EXPECT_TRUE(MeetAudioJanitor::shared().protectedItems);
}

TEST_F(Launch, WithoutMeetingsOrTheirDatabaseNoJanitorRuns) {
  UserDefaults::standard().setBool("has_completed_onboarding", true);
  MeetConfigSettings::shared().setCachedPayload(MeetConfigDocuments::switches(false, false));
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  // Nothing visible happens in this case, so the configuration request serves as the sign that the
  // meetings task has run. Checking earlier would pass merely because nothing had started yet.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/meet-config") >= 1; }));
  TestEnvironment::processEvents();
  // Asks whether an instance exists instead of calling shared(), because the question is whether
  // the launch itself brought the janitor into being.
  EXPECT_FALSE(SharedInstances::exists<MeetAudioJanitor>());
  EXPECT_FALSE(QFileInfo::exists(MeetSnapshotCache::databasePath()));
}

TEST_F(Launch, TheMeetingsTaskStartsTheMCPServerAndTerminationStopsIt) {
  UserDefaults::standard().setBool("has_completed_onboarding", true);
  MeetConfigSettings::shared().setCachedPayload(MeetConfigDocuments::switches(true, false, true));
  // The user's own setting, in addition to the switch in the cached configuration; both are on
  // before the launch.
  MeetMCPSettings::setEnabled(true);
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return MeetMCPController::shared().isServing(); }));
  EXPECT_TRUE(QFileInfo::exists(MeetMCPController::socketPath()));

  // The stop completes within this call: the server state and the socket file are checked right
  // after it, with no wait.
  delegate.applicationWillTerminate();
  EXPECT_FALSE(MeetMCPController::shared().isServing());
  EXPECT_FALSE(QFileInfo::exists(MeetMCPController::socketPath()));
}

TEST_F(Launch, BeforeOnboardingTheWindowOpensAndOnlyTheHourlyRefreshIsScheduled) {
  // Caches of an earlier run: onboarding has nothing to fetch first.
  CoreSettings::shared().setRemoteConfigPayload("{}");
  RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/error-messages") == 1; }));
  TestEnvironment::processEvents();
  const auto onboarding = OnboardingCoordinatorV2::shared();
  ASSERT_NE(onboarding, nullptr);
  ASSERT_NE(onboarding->window(), nullptr);
  EXPECT_TRUE(onboarding->window()->isVisible());
  EXPECT_TRUE(OnboardingLauncher::shared().isInProgress());
  // With a cached configuration present and onboarding not completed, the launch leaves the
  // configuration request to the periodic refresh, unlike a launch after onboarding.
  EXPECT_EQ(service.requestCount("/zoved/config"), 0u);
  EXPECT_TRUE(RemoteConfig::shared().hasPeriodicRefresh());

  // Stops one second short of the hour to show that nothing is sent early; the next second makes
  // 3600 and triggers the request.
  clock->advance(3599s);
  TestEnvironment::processEvents();
  EXPECT_EQ(service.requestCount("/zoved/config"), 0u);
  clock->advance(1s);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/config") == 1; }));
  // The successful fetch asks for the error texts again.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/error-messages") == 2; }));
}

TEST_F(Launch, FromAReadOnlyImageTheMoveScreenComesFirstAndOnboardingFollowsItsSwitchOffOnce) {
  CoreSettings::shared().setRemoteConfigPayload("{}");
  RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
  // Pretends that the program runs from a mounted image. The replacement must be in place before
  // the launch, which decides between the move screen and onboarding.
  DMGScreenCoordinator::services().probe = [] {
    return InstallLocationProbe::Result{InstallLocation::diskImage, QStringLiteral("/media/me/Zoved")};
  };
  // The tests run from the build folder, which is no release to move.
  DMGScreenCoordinator::services().runningTreeIsRelease = [] { return true; };
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/error-messages") == 1; }));
  TestEnvironment::processEvents();
  ASSERT_NE(DMGScreenCoordinator::window(), nullptr);
  EXPECT_TRUE(DMGScreenCoordinator::window()->isVisible());
  EXPECT_TRUE(DMGScreenGate::isBlockingActions());
  // While the move screen is up, onboarding must not even have a coordinator, or two windows would
  // compete for the first start.
  EXPECT_EQ(OnboardingCoordinatorV2::shared(), nullptr);

  // The service switches the screen off: it closes and onboarding starts.
  CoreSettings::shared().setRemoteConfigPayload(R"({"settings":{"install.dmg_screen_mode":"off"}})");
  // The payload was written straight to the settings, so a new RemoteConfig is installed before
  // the notification; whoever reacts to the post then reads the new value.
  SharedInstances::install<RemoteConfig>(std::make_unique<RemoteConfig>());
  NotificationCenter::defaultCenter().post(NotificationName::remoteConfigUpdated);
  ASSERT_TRUE(TestEnvironment::waitUntil([] {
    const auto onboarding = OnboardingCoordinatorV2::shared();
    return onboarding && onboarding->window() && onboarding->window()->isVisible();
  }));
  EXPECT_EQ(DMGScreenCoordinator::window(), nullptr);
  EXPECT_FALSE(DMGScreenGate::isBlockingActions());
}

TEST_F(Launch, AfterOnboardingNoWindowOpensUntilASignOut) {
  UserDefaults::standard().setBool("has_completed_onboarding", true);
  CoreSettings::shared().setRemoteConfigPayload("{}");
  RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  TestEnvironment::processEvents();
  EXPECT_EQ(OnboardingCoordinatorV2::shared(), nullptr);
  // A dashboard closed earlier is gone: the sign-out has no window to close.
  NewDashboardWindowController::shared().window()->close();
  ASSERT_EQ(NewDashboardWindowController::shared().window(), nullptr);

  // Signed out: onboarding starts over, on the returning-user flow.
  NotificationCenter::defaultCenter().post(NotificationName::userDidLogout);
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return OnboardingCoordinatorV2::shared() != nullptr; }));
  const auto onboarding = OnboardingCoordinatorV2::shared();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return onboarding->window() != nullptr; }));
  // Onboarding was completed once, so the sign-out leads to the returning-user flow, which still
  // begins with the welcome screen.
  EXPECT_FALSE(onboarding->isFirstTimeFlow());
  ASSERT_FALSE(onboarding->resolvedScreens().isEmpty());
  EXPECT_EQ(onboarding->resolvedScreens().front().id, "welcome");
}

TEST_F(Launch, TheTraysExtensionItemRunsTheInstallFlow) {
  UserDefaults::standard().setBool("has_completed_onboarding", true);
  CoreSettings::shared().setRemoteConfigPayload("{}");
  RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  ASSERT_NE(delegate.ideExtensionInstaller(), nullptr);
  EXPECT_EQ(IDEExtensionInstallCoordinator::current(), delegate.ideExtensionInstaller());
  // The spy is attached before the command runs, so an alert opened within perform() is counted
  // too.
  QSignalSpy opened(delegate.ideExtensionInstaller(), &IDEExtensionInstallCoordinator::alertOpened);
  delegate.statusBarController()->perform(QStringLiteral("installIDEExtension"));
  // wait() only notices a further emission. If the alert is already open it would sit out the 20
  // seconds and fail, so the count is checked first.
  ASSERT_TRUE(opened.count() == 1 || opened.wait(20000));
  ASSERT_EQ(opened.count(), 1);
  // The signal carries the open message box as its first argument; deleting it ends the alert,
  // which nobody is there to answer.
  delete opened.at(0).at(0).value<QMessageBox*>();
}

// A stored session and completed onboarding rule out the onboarding window, and the missing engine
// choice brings up the migration window instead.
TEST_F(Launch, ASignedInUserPastOnboardingWithoutAnEngineChoiceIsAskedForOne) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  ASSERT_TRUE(StoredSession::store());
  UserDefaults::standard().setBool("has_completed_onboarding", true);
  CoreSettings::shared().setRemoteConfigPayload("{}");
  RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  TestEnvironment::processEvents();
  EXPECT_EQ(OnboardingCoordinatorV2::shared(), nullptr);
  ASSERT_NE(EngineMigrationCoordinator::window(), nullptr);
  EXPECT_TRUE(EngineMigrationCoordinator::window()->isVisible());
}

// The mark is cleared within the launch call, so it is checked without waiting.
TEST_F(Launch, APendingModelPrefetchIsConsumed) {
  UserDefaults::standard().setBool("has_completed_onboarding", true);
  OnboardingSettings::shared().setModelPrefetchPending(true);
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  EXPECT_FALSE(OnboardingSettings::shared().modelPrefetchPending());
}

TEST_F(Launch, LaunchAndDeepLinksAreReportedAsEvents) {
  CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
  UserDefaults::standard().setBool("zoved.relaunch_pending", true);
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  // Three links but two events: the capitalised key is reported as missing_token, the second link
  // as success, and the unknown host is not reported at all.
  delegate.openURLs({"zoved://activate?Token=abc", "zoved://activate?token=abc", "zoved://other?token=abc"});

  auto eventsNamed = [&](const QString& name) { return service.eventProperties(name); };
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return eventsNamed("deep_link_received").size() == 2 && eventsNamed("app_launch").size() == 1 &&
           eventsNamed("app_relaunch_success").size() == 1 && eventsNamed("microphone_permission_status").size() == 1 &&
           eventsNamed("accessibility_permission_status").size() == 1;
  }));
  const auto launch = eventsNamed("app_launch").front();
  EXPECT_EQ(launch.value("is_first_launch"), QJsonValue(true));
  EXPECT_EQ(launch.value("is_authenticated"), QJsonValue(false));
  // The test session has a sound source and an X display that lets us type.
  EXPECT_EQ(eventsNamed("microphone_permission_status").front().value("granted"), QJsonValue(true));
  EXPECT_EQ(eventsNamed("accessibility_permission_status").front().value("granted"), QJsonValue(true));
  QStringList statuses;
  for (const auto& p : eventsNamed("deep_link_received")) {
    EXPECT_EQ(p.value("action").toString(), "activate");
    statuses << p.value("status").toString() + "/" + p.value("error_type").toString();
  }
  // Sorted because the events are compared as a set; the order in which they reach the service is
  // not part of the test. A success has an empty error_type, hence "success/".
  statuses.sort();
  EXPECT_EQ(statuses, QStringList({"error/missing_token", "success/"}));
}

// A link that starts the application arrives before onboarding's window
// exists; it waits for the window and signs the user in.
TEST_F(Launch, ALinkThatStartsZovedSignsTheUserIn) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  CoreSettings::shared().setRemoteConfigPayload("{}");
  RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
  RecognitionSettings::setCloudWhisperEnabled(true);
  AppDelegate delegate;
  // As the program's main does for a start with a link.
  delegate.applicationDidFinishLaunching();
  // Opened right after the launch call and before any events have run, so the link must be kept
  // until the onboarding window can take it.
  delegate.openURLs({"zoved://activate?token=abc"});

  ASSERT_TRUE(TestEnvironment::waitUntil([] { return UserSessionManager::shared().isAuthenticated(); }));
  const RecordedRequest activation = service.requests("/zoved/activate").front();
  EXPECT_TRUE(activation.body.contains("abc"));
  // Exactly one request: a link that waited for the window must not be sent again when the window
  // takes it over.
  EXPECT_EQ(service.requestCount("/zoved/activate"), 1u);
  const auto onboarding = OnboardingCoordinatorV2::shared();
  ASSERT_NE(onboarding, nullptr);
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return onboarding->currentScreen() && onboarding->currentScreen()->screenId() == "setup"; }));
  EXPECT_TRUE(onboarding->window()->isVisible());
  EXPECT_EQ(ActivationLinkInbox::shared().waitingCount(), 0u);
}

// A link while the flow is still loading is applied to the flow once it is
// on screen, instead of ending an empty one.
TEST_F(Launch, ALinkWhileTheFlowLoadsWaitsForIt) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  RecognitionSettings::setCloudWhisperEnabled(true);
  // No configuration is cached here, so onboarding has to fetch it first. The delayed answer holds
  // the flow in its loading state long enough for the link to arrive.
  ScriptedAnswer slowConfig = ScriptedAnswer::json(200, "{}");
  slowConfig.delay = 1500ms;
  service.script("GET", "/zoved/config", slowConfig);
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return OnboardingCoordinatorV2::shared() != nullptr; }));
  const auto onboarding = OnboardingCoordinatorV2::shared();
  // Should the flow end after all, this process stays.
  onboarding->relaunchHooks().program = QStringLiteral("/bin/true");
  onboarding->relaunchHooks().terminate = [] {};
  // Makes sure that the case under test really occurs. If the window were already there, the rest
  // would pass without having tested the wait.
  ASSERT_EQ(onboarding->window(), nullptr) << "the flow loaded before the link could arrive";

  delegate.openURLs({"zoved://activate?token=abc"});
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return UserSessionManager::shared().isAuthenticated(); }));
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return onboarding->currentScreen() && onboarding->currentScreen()->screenId() == "setup"; }));
  EXPECT_FALSE(onboarding->resolvedScreens().isEmpty());
  EXPECT_TRUE(onboarding->window()->isVisible());
  // Signing in must not count as finishing: the flow stays open on the setup screen, with neither
  // the completion nor the relaunch mark set.
  EXPECT_FALSE(onboarding->didFinish());
  EXPECT_FALSE(UserSessionManager::shared().hasCompletedOnboarding());
  EXPECT_FALSE(OnboardingSettings::shared().relaunchPending());
}

// The meetings screen follows the switch the service last sent (cached),
// though onboarding starts before the launch's meetings task.
TEST_F(Launch, OnboardingDecidesTheMeetingsScreenFromTheCachedConfiguration) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    // Drops the shared instances of the previous pass, and with them what SetUp installed, so the
    // bundle, the service address and the clock are put back before anything uses them.
    SharedInstances::reset();
    SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::resourcesDir()));
    TestEnvironment::useTestService(service);
    installManualClock();
    CoreSettings::shared().setRemoteConfigPayload("{}");
    RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
    MeetConfigSettings::shared().setCachedPayload(MeetConfigDocuments::switches(on, false));
    // Declared inside the loop, so the delegate is destroyed before the next pass resets the
    // shared instances.
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(TestEnvironment::waitUntil([] {
      return OnboardingCoordinatorV2::shared() && OnboardingCoordinatorV2::shared()->window();
    }));
    QStringList ids;
    for (const auto& entry : OnboardingCoordinatorV2::shared()->resolvedScreens()) ids << entry.id;
    EXPECT_EQ(ids.contains("meetings"), on) << ids.join(' ').toStdString();
  }
}

// On a desktop without a tray a start would show nothing: the first start
// after onboarding and every later one open the dashboard.
TEST_F(Launch, AStartShowsTheDashboardOnlyWithoutATray) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  // Answers the tray question with a fixed value, so the result does not depend on the desktop the
  // tests run on.
  struct FixedTray : TrayHost {
    explicit FixedTray(bool available) : available(available) {}
    bool isAvailable() const override { return available; }
    bool available;
  };
  struct Case {
    const char* name;
    bool relaunched;
    bool tray;
    bool shown;
  };
  // All four combinations, to show that only the tray decides: the dashboard appears exactly when
  // there is none, whether or not the start is a relaunch.
  for (const Case& c : {Case{"relaunched, no tray", true, false, true}, Case{"relaunched, tray", true, true, false},
                        Case{"a later start, no tray", false, false, true},
                        Case{"a later start, tray", false, true, false}}) {
    SCOPED_TRACE(c.name);
    SharedInstances::reset();
    SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::resourcesDir()));
    TestEnvironment::useTestService(service);
    installManualClock();
    ASSERT_TRUE(StoredSession::store());
    UserDefaults::standard().setBool("has_completed_onboarding", true);
    UserDefaults::standard().setBool("zoved.relaunch_pending", c.relaunched);
    CoreSettings::shared().setRemoteConfigPayload("{}");
    RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
    // Without an engine choice a signed-in user is asked for one at launch, which would add
    // another window to this test.
    RecognitionSettings::setHasChosenEngine(true);
    SharedInstances::install<TrayHost>(std::make_unique<FixedTray>(c.tray));
    // Counts from before the launch, so a dashboard shown during the launch call is not missed.
    PostCounter didShow(DashboardNotificationName::newDashboardDidShow);

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    if (c.shown) {
      ASSERT_TRUE(TestEnvironment::waitUntil([&] { return didShow.count == 1; }));
      EXPECT_TRUE(NewDashboardWindowController::shared().window()->isVisible());
    } else {
      TestEnvironment::processEvents();
      EXPECT_EQ(didShow.count, 0);
    }
    EXPECT_EQ(OnboardingCoordinatorV2::shared(), nullptr);
  }
}

TEST_F(Launch, ARelaunchMarkIsCleared) {
  UserDefaults::standard().setBool("zoved.relaunch_pending", true);
  AppDelegate().applicationDidFinishLaunching();
  EXPECT_EQ(UserDefaults::standard().storedBool("zoved.relaunch_pending"), false);
}

// This delegate never launched, so termination also has to get through when nothing was started.
TEST_F(Launch, TerminationLogsItsTwoLines) {
  LogCapture logs;
  AppDelegate().applicationWillTerminate();
  EXPECT_TRUE(logs.contains(QString::fromUtf8("🔄 Application will terminate")));
  EXPECT_TRUE(logs.contains(QString::fromUtf8("✅ Application termination cleanup complete")));
}

// A dictation still being transcribed at quit holds the output muted; the
// termination gives it back before anything else, with or without the
// dictation controller.
TEST_F(Launch, TerminationFirstUnmutesWhatADictationMuted) {
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  const QString sink = QString::fromUtf8(PulseTest::sinkName());
  // Empty when pactl fails, which equals neither true nor false, so a failed query cannot pass as
  // either state.
  const auto muted = [&]() -> std::optional<bool> {
    const auto out = PulseTest::pactl({QStringLiteral("get-sink-mute"), sink});
    if (!out) return std::nullopt;
    return out->contains(QStringLiteral("yes"));
  };
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), sink}));
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("0")}));
  AudioInterruptionManager::setMode(AudioInterruptionMode::mute);
  AudioInterruptionManager::shared().acquire(QStringLiteral("dictation in flight"));
  // A required step: if the output were not muted now, finding it unmuted after the termination
  // would prove nothing.
  ASSERT_EQ(muted(), true);

  AppDelegate().applicationWillTerminate();
  EXPECT_EQ(muted(), false);
  EXPECT_EQ(AudioInterruptionManager::shared().holderCount(), 0);
  // Runs even if one of the two checks above failed, so the sink is not left muted for later
  // tests.
  PulseTest::pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("0")});
}

TEST(Reopen, AMissingAccessibilityPermissionIsAskedForAgain) {
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted);
    ScriptedPermissions permissions(true, trusted);
    AppDelegate delegate;
    // The result is false with and without the permission; the alert is a side effect that the
    // return value does not reveal.
    EXPECT_FALSE(delegate.applicationShouldHandleReopen());
    QMessageBox* alert = nullptr;
    // The result is ignored on purpose, since with the permission granted the wait is meant to run
    // out. That absence gets 300 ms, while an expected alert may take up to 5 seconds.
    TestEnvironment::waitUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) alert = box;
      }
      return alert != nullptr;
    }, trusted ? 300ms : 5s);
    EXPECT_EQ(alert != nullptr, !trusted);
    if (alert) {
      EXPECT_EQ(alert->text(), "Accessibility Access Required");
      alert->close();
    }
    // Closes whatever the reopen left open. An alert still visible from the first pass would be
    // found in the second, where none may appear.
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    TestEnvironment::processEvents();
  }
}
