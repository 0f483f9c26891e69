#include "zoved_test_paths.h"
#include "app/app_delegate.h"
#include "app/command_line_actions.h"
#include "dictation/dictation.h"
#include "dictation/dictation_app.h"
#include "platform/global_shortcuts_portal.h"
#include "platform/log.h"
#include "platform/single_instance.h"
#include "recognition/whisper_bridge.h"
#include "tests/dictation/dictation_fixture.h"
#include "tests/support/fake_input_portal.h"

#include <QProcess>
#include <qcoro/qcorotimer.h>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Action = CommandLineAction;

const QStringList schemes{QStringLiteral("zoved")};

TEST(CommandLine, ActionsAndLinksAreTakenInOrder) {
  struct Case {
    QStringList arguments;
    std::vector<Action> actions;
    QStringList links;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"--dictation", "start"}, {Action::dictationStart}, {}},
      {{"--dictation", "stop"}, {Action::dictationStop}, {}},
      {{"--dictation", "toggle"}, {Action::dictationToggle}, {}},
      {{"--hands-free", "toggle"}, {Action::handsFreeToggle}, {}},
      {{"--paste-last"}, {Action::pasteLast}, {}},
      {{"--meeting", "toggle"}, {Action::meetingToggle}, {}},
      {{"--paste-last", "ZOVED://activate?token=a", "--meeting", "toggle"},
       {Action::pasteLast, Action::meetingToggle},
       {"ZOVED://activate?token=a"}},
  };
  for (const Case& c : cases) {
    const CommandLine parsed = CommandLine::parse(c.arguments, schemes);
    EXPECT_FALSE(parsed.problem.has_value()) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(parsed.actions, c.actions) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(parsed.links, c.links) << c.arguments.join(' ').toStdString();
  }
}

TEST(CommandLine, AnythingElseRefusesTheWholeLine) {
  const std::vector<QStringList> refused = {
      {"--dictation"},                             // no value
      {"--dictation", "begin"},                    // a value it does not take
      {"--hands-free", "start"},
      {"--paste-last", "--dictation", "pause"},    // one bad action spoils the rest
      {"--dictation=start"},
      {"dictation"},
      {"://"},
      {"https://example.com/activate?token=a"},    // not our scheme
      {"zoved://activate", "--verbose"},
  };
  for (const QStringList& arguments : refused) {
    const CommandLine parsed = CommandLine::parse(arguments, schemes);
    ASSERT_TRUE(parsed.problem.has_value()) << arguments.join(' ').toStdString();
    EXPECT_TRUE(parsed.actions.empty());
    EXPECT_TRUE(parsed.links.empty());
  }
}

// The on-device recognizer without a model; `ready` holds its start back.
class HeldBridge : public WhisperBridge {
 public:
  QCoro::Task<bool> initialize() override {
    while (!ready) co_await QCoro::sleepFor(10ms);
    co_return true;
  }
  QCoro::Task<bool> reinitialize() override { co_return true; }
  bool isModelLoaded() const override { return true; }
  void transcribeClip(std::vector<float>, bool, ClipCompletion completion) override {
    completion({std::nullopt, TranscribeReason::noSpeech, std::nullopt, std::nullopt}, 0.1);
  }
  void warmUp() override {}
  void requestWarmupAbort() override {}
  void shutdown() override {}
  bool ready = true;
};

class CommandLineActionsTest : public DictationFixture {
 protected:
  void startApp(bool engineReady = true) {
    bridge = std::make_shared<HeldBridge>();
    bridge->ready = engineReady;
    app = std::make_unique<DictationApp>(DictationApp::Dependencies{bridge, {}, {}});
    app->start();
    actions.attach(&app->facade());
    // What the application delegate does with a second start's arguments.
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &actions, [this](const QStringList& arguments) {
      received.push_back(arguments);
      actions.perform(CommandLine::parse(arguments, schemes).actions);
    });
    ASSERT_TRUE(instance.listen());
  }

  void waitEngineReady() {
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->engineState() == DictationApp::EngineState::ready; }));
  }

  // A second start of the real program with `arguments`; its exit code.
  int secondStart(const QStringList& arguments, QByteArray* errors = nullptr) {
    QProcess second;
    second.start(QStringLiteral(ZOVED_PROGRAM_PATH), arguments);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 10s));
    if (errors) *errors = second.readAllStandardError();
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
  }

  void TearDown() override {
    if (app) app->shutdown();
    app.reset();
  }

  int meetingToggles = 0;
  CommandLineActions actions{[this] { ++meetingToggles; }};
  SingleInstance instance;
  std::vector<QStringList> received;
  std::shared_ptr<HeldBridge> bridge;
  std::unique_ptr<DictationApp> app;
};

TEST_F(CommandLineActionsTest, ASecondStartDrivesPushToTalkAndHandsFreeThroughTheSocket) {
  signIn();
  startApp();
  waitEngineReady();

  // A compositor's press binding, then its release binding.
  ASSERT_EQ(secondStart({"--dictation", "start"}), 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->isPreRollCapturing(); }));
  advance(600ms);
  ASSERT_TRUE(app->isRecording());
  EXPECT_EQ(app->currentTriggerSource(), DictationApp::DictationTriggerSource::holdHotkey);
  // A repeat of the press while held changes nothing.
  ASSERT_EQ(secondStart({"--dictation", "start"}), 0);
  advance(1000ms);
  EXPECT_TRUE(app->isRecording());
  ASSERT_EQ(secondStart({"--dictation", "stop"}), 0);
  advance(300ms);
  EXPECT_FALSE(app->isRecording());

  // The toggle presses, then releases.
  ASSERT_EQ(secondStart({"--dictation", "toggle"}), 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->isPreRollCapturing(); }));
  advance(700ms);
  ASSERT_TRUE(app->isRecording());
  ASSERT_EQ(secondStart({"--dictation", "toggle"}), 0);
  TestEnvironment::processEvents();
  advance(300ms);
  EXPECT_FALSE(app->isRecording());

  ASSERT_EQ(secondStart({"--hands-free", "toggle"}), 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->isRecording(); }));
  EXPECT_EQ(app->currentTriggerSource(), DictationApp::DictationTriggerSource::sticky);
  ASSERT_EQ(secondStart({"--hands-free", "toggle"}), 0);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !app->isRecording(); }));

  ASSERT_EQ(secondStart({"--meeting", "toggle"}), 0);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return meetingToggles == 1; }));
}

TEST_F(CommandLineActionsTest, ABadArgumentIsRefusedWithAUsageLineBeforeAnythingIsHandedOver) {
  startApp();
  for (const QStringList& arguments : {QStringList{"--dictation", "begin"}, QStringList{"--dictation"},
                                       QStringList{"--paste-last", "stray"}}) {
    QByteArray errors;
    EXPECT_EQ(secondStart(arguments, &errors), 2) << arguments.join(' ').toStdString();
    EXPECT_TRUE(errors.contains("usage: zoved [--dictation start|stop|toggle]")) << errors.toStdString();
  }
  // A good one afterwards is the first the instance hears of.
  ASSERT_EQ(secondStart({"--paste-last"}), 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !received.empty(); }));
  TestEnvironment::processEvents();
  EXPECT_EQ(received, (std::vector<QStringList>{{"--paste-last"}}));
}

TEST_F(CommandLineActionsTest, ActionsWaitForTheEngineThenRunInOrder) {
  signIn();
  LogCapture logs;
  startApp(false);
  actions.perform({Action::handsFreeToggle});
  TestEnvironment::processEvents();
  EXPECT_FALSE(app->isRecording());
  EXPECT_TRUE(logs.contains("Command-line actions wait for dictation to be ready"));
  bridge->ready = true;
  waitEngineReady();
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return app->isRecording(); }));
  app->toggleHandsFreeDictation();
}

TEST_F(CommandLineActionsTest, AnEngineThatStaysLoadingRunsTheActionsAnywaySoTheRefusalIsSaid) {
  signIn();
  startApp(false);
  QSignalSpy refused(&app->facade(), &Dictation::startRefused);
  actions.perform({Action::handsFreeToggle});
  advance(CommandLineActions::readyWait - 1ms);
  EXPECT_EQ(refused.count(), 0);
  advance(1ms);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return refused.count() == 1; }));
  EXPECT_EQ(refused.front().at(0).toString(), "model_loading");
  EXPECT_FALSE(app->isRecording());
  bridge->ready = true;
  waitEngineReady();
}

// The desktop's shortcuts through a scripted GlobalShortcuts portal.
TEST_F(CommandLineActionsTest, PortalShortcutsHoldPushToTalkAndReportTheirTriggers) {
  FakeInputPortal fake({.version = 2, .bindResponse = 0, .triggers = {{"push-to-talk", "Ctrl+Alt+D"},
                                                                            {"meeting", ""}}});
  ASSERT_TRUE(fake.isRegistered());
  signIn();
  startApp();
  waitEngineReady();
  GlobalShortcutsPortal portal;
  PortalShortcutActions::connect(portal, actions);
  portal.start(PortalShortcutActions::shortcuts());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return portal.state() == GlobalShortcutsPortal::State::bound; }));
  EXPECT_EQ(fake.boundIds(), QStringList({"push-to-talk", "hands-free", "paste-last", "meeting"}));
  EXPECT_EQ(fake.preferredTriggers().value("hands-free"), "CTRL+space");
  EXPECT_EQ(portal.triggerDescription("push-to-talk"), "Ctrl+Alt+D");
  EXPECT_EQ(portal.triggerDescription("hands-free"), "CTRL+space");
  // The desktop left it unset.
  EXPECT_FALSE(portal.isBound("meeting"));
  EXPECT_TRUE(portal.canConfigure());
  bool opened = false;
  EXPECT_TRUE(portal.configure(nullptr, [&](bool taken) { opened = taken; }));
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return opened; }));
  EXPECT_EQ(fake.configureCalls(), 1);

  fake.press("push-to-talk");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->isPreRollCapturing(); }));
  advance(600ms);
  ASSERT_TRUE(app->isRecording());
  EXPECT_EQ(app->currentTriggerSource(), DictationApp::DictationTriggerSource::holdHotkey);
  fake.release("push-to-talk");
  TestEnvironment::waitUntil([] { return false; }, 100ms);
  advance(300ms);
  EXPECT_FALSE(app->isRecording());

  fake.press("hands-free");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->isRecording(); }));
  EXPECT_EQ(app->currentTriggerSource(), DictationApp::DictationTriggerSource::sticky);
  fake.release("hands-free");  // no release action
  fake.press("hands-free");
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !app->isRecording(); }));
}

TEST(PortalShortcuts, ADeclinedOrMissingBindingIsAStateNotASilence) {
  {
    FakeInputPortal fake({.version = 1, .bindResponse = 1, .triggers = {}});
    ASSERT_TRUE(fake.isRegistered());
    GlobalShortcutsPortal portal;
    portal.start(PortalShortcutActions::shortcuts());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return portal.state() == GlobalShortcutsPortal::State::declined; }));
    EXPECT_FALSE(portal.isBound("push-to-talk"));
    // Version 1 has no dialog of its own to offer.
    EXPECT_FALSE(portal.canConfigure());
    EXPECT_FALSE(portal.configure());
  }
  GlobalShortcutsPortal none;
  none.start(PortalShortcutActions::shortcuts());
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return none.state() == GlobalShortcutsPortal::State::unavailable; }));
}

TEST(CommandLineDelegate, HandedOverActionsAreRunNotTakenForAReopenOrALink) {
  LogCapture logs;
  AppDelegate delegate;
  delegate.handleArguments({"--paste-last"});
  EXPECT_TRUE(logs.contains("Command-line action: --paste-last"));
  EXPECT_FALSE(logs.contains("Received deep link"));
  // A peer that skipped the check gets nothing done.
  delegate.handleArguments({"--dictation", "begin"});
  EXPECT_TRUE(logs.contains("Refused handed-over arguments"));
  EXPECT_FALSE(logs.contains("Command-line action: --dictation"));
}

}  // namespace
