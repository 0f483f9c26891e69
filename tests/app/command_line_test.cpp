/*
 * Follows a command line from its arguments to the action it causes. CommandLine::parse() sorts
 * arguments into actions, links and the list to hand over; a second start sends that list through
 * a local socket to the running SingleInstance, and CommandLineActions then performs the actions
 * on the dictation facade. The exchange is one line of JSON strings, an answer of "ready" or
 * "error" with a reason, and the start's closing "go". Where the instance lives in the test
 * process it answers from the event loop, so waits go through TestEnvironment::waitUntil instead
 * of blocking. Scripted listeners and a fake portal play the peers that are silent, refuse or
 * answer differently.
 */
#include "zoved_test_paths.h"
#include "app/app_delegate.h"
#include "app/command_line_actions.h"
#include "dictation/dictation.h"
#include "dictation/dictation_app.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/base/app_paths.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/process/single_instance.h"
#include "recognition/whisper_bridge.h"
#include "tests/dictation/dictation_fixture.h"
#include "tests/support/fake_input_portal.h"
#include "tests/support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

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
  // The last case mixes both kinds: the link is set aside in its own list, and the actions around
  // it keep their order. An empty line is valid and asks for nothing.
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
  // A value is checked against its own option, so "start" is fine for --dictation and refused for
  // --hands-free. The joined form --dictation=start isn't understood, although Qt's -style=Fusion
  // is accepted in the next test.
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
    // Stops here on a line that was accepted, since the checks that follow are about what a
    // refusal leaves behind: even a valid action before the bad one must be gone.
    ASSERT_TRUE(parsed.problem.has_value()) << arguments.join(' ').toStdString();
    EXPECT_TRUE(parsed.actions.empty());
    EXPECT_TRUE(parsed.links.empty());
  }
}

// A session manager restoring the desktop starts `zoved -session <id>`:
// Qt's own options are this process's, never refused, never handed over.
TEST(CommandLine, QtsOwnOptionsAreTakenAndOnlyTheRestIsHandedOver) {
  struct Case {
    QStringList arguments;
    std::vector<Action> actions;
    QStringList handedOver;
  };
  // An option with a value takes the next argument with it, so "-platform xcb" disappears as a
  // pair, while -reverse stands alone and -style=Fusion carries its value inside. One dash or two
  // makes no difference, as --session and --dograb show.
  const std::vector<Case> cases = {
      {{"-session", "10d1e5f0c3a7b2000170000000010"}, {}, {}},
      {{"--session", "abc", "--paste-last"}, {Action::pasteLast}, {"--paste-last"}},
      {{"--dictation", "stop", "-platform", "xcb", "-reverse", "-style=Fusion"}, {Action::dictationStop},
       {"--dictation", "stop"}},
      {{"-display", ":1", "zoved://activate?token=a"}, {}, {"zoved://activate?token=a"}},
      // The X11 platform's own.
      {{"-name", "dictation", "-title", "Zoved", "--paste-last", "-icon", "/tmp/z.png", "-visual", "0x21"},
       {Action::pasteLast},
       {"--paste-last"}},
      {{"-sync", "--meeting", "toggle", "-nograb", "--dograb"}, {Action::meetingToggle}, {"--meeting", "toggle"}},
  };
  for (const Case& c : cases) {
    const CommandLine parsed = CommandLine::parse(c.arguments, schemes);
    EXPECT_FALSE(parsed.problem.has_value()) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(parsed.actions, c.actions) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(parsed.handedOver, c.handedOver) << c.arguments.join(' ').toStdString();
  }
  // As the last argument each of these has nothing to take as its value, and the whole line is
  // refused, the valid --paste-last included.
  for (const char* option : {"-session", "-name", "-title", "-icon", "-visual"}) {
    EXPECT_TRUE(CommandLine::parse({"--paste-last", option}, schemes).problem.has_value()) << option << ": no value";
  }
}

TEST(CommandLine, HelpAndVersionAreThisStartsAloneAndHandNothingOver) {
  using Print = CommandLine::Print;
  struct Case {
    QStringList arguments;
    Print print;
  };
  // A request to print wins over everything else on the line: an earlier --paste-last is dropped,
  // and the invalid "--dictation begin" after --version raises no problem.
  const std::vector<Case> cases = {
      {{"--help"}, Print::usage},
      {{"-h"}, Print::usage},
      {{"--version"}, Print::version},
      {{"--paste-last", "--help"}, Print::usage},
      {{"-session", "abc", "--version", "--dictation", "begin"}, Print::version},  // the rest is not looked at
      {{"--paste-last"}, Print::nothing},
  };
  for (const Case& c : cases) {
    const CommandLine parsed = CommandLine::parse(c.arguments, schemes);
    EXPECT_FALSE(parsed.problem.has_value()) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(parsed.print, c.print) << c.arguments.join(' ').toStdString();
    // Nothing may be handed over along with a printout, or the running instance would act on a
    // line that merely asked for help.
    if (c.print != Print::nothing) {
      EXPECT_TRUE(parsed.actions.empty());
      EXPECT_TRUE(parsed.handedOver.isEmpty()) << c.arguments.join(' ').toStdString();
    }
  }
  // Each action is named in the help.
  for (const char* action : {"--dictation start", "--dictation stop", "--dictation toggle", "--hands-free toggle",
                             "--paste-last", "--meeting toggle", "--version"}) {
    EXPECT_TRUE(CommandLine::help().contains(QLatin1String(action))) << action;
  }
}

// The on-device recognizer without a model; `ready` holds its start back.
class HeldBridge : public WhisperBridge {
 public:
  // Polls the flag every 10 ms without blocking the thread, so a test can set `ready` at any time
  // and the engine follows once the event loop turns.
  QCoro::Task<bool> initialize() override {
    while (!ready) co_await QCoro::sleepFor(10ms);
    co_return true;
  }
  QCoro::Task<bool> reinitialize() override { co_return true; }
  // True even while the start is held back; what keeps the engine from being ready is the
  // unfinished initialize().
  bool isModelLoaded() const override { return true; }
  // Completes at once with noSpeech and no text, so a recording that ends leaves no transcript to
  // deliver.
  void transcribeClip(std::vector<float>, bool, ClipCompletion completion) override {
    completion({std::nullopt, TranscribeReason::noSpeech, std::nullopt, std::nullopt}, 0.1);
  }
  void warmUp() override {}
  void requestWarmupAbort() override {}
  void shutdown() override {}
  // Must be set before the app starts if the engine is to be held back, because initialize() goes
  // straight through when it is true.
  bool ready = true;
};

// Keeps the running instance inside the test process while each second start is a real child
// process. The test, the app and the socket therefore share one thread and one event loop.
class CommandLineActionsTest : public DictationFixture {
 protected:
  // The order matters: the flag is set before the app starts the bridge, the actions are attached
  // before anything can be received, and listening comes last, so that no start can arrive without
  // a handler.
  void startApp(bool engineReady = true) {
    bridge = std::make_shared<HeldBridge>();
    bridge->ready = engineReady;
    app = std::make_unique<DictationApp>(DictationApp::Dependencies{bridge, {}, {}});
    app->start();
    actions.attach(&app->facade());
    // What the application delegate does with a second start's arguments.
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &actions, [this](const QStringList& arguments) {
      // Recorded before the parse, exactly as received; an empty list means a plain reopen.
      received.push_back(arguments);
      actions.perform(CommandLine::parse(arguments, schemes).actions);
    });
    ASSERT_TRUE(instance.listen());
  }

  // A failed ASSERT leaves just this helper, not the test that called it; the failure is recorded
  // all the same.
  void waitEngineReady() {
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->engineState() == DictationApp::EngineState::ready; }));
  }

  // A second start of the real program with `arguments`; its exit code.
  int secondStart(const QStringList& arguments, QByteArray* errors = nullptr) {
    QProcess second;
    second.start(QStringLiteral(ZOVED_PROGRAM_PATH), arguments);
    // Waits by turning the event loop. Blocking in waitForFinished() would keep the instance on
    // this thread from answering, and the child would give up.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 10s));
    if (errors) *errors = second.readAllStandardError();
    // A crash gives -1, which can't be mistaken for one of the program's own codes 0, 1 and 2.
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
  }

  void TearDown() override {
    // The app is null in a test that didn't call startApp(). It is shut down before it is
    // destroyed, and both happen while the actions and the bridge it was joined to still exist.
    if (app) app->shutdown();
    app.reset();
  }

  // Declared before the actions, whose callback writes to it.
  int meetingToggles = 0;
  CommandLineActions actions{[this] { ++meetingToggles; }};
  SingleInstance instance;
  std::vector<QStringList> received;
  // Shared with the app, so a test can release a held start while the app is already running.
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
  // A press begins with a pre-roll; after 600 ms of holding, the app counts as recording. Waiting
  // for the pre-roll first makes sure the press has arrived before time moves on.
  advance(600ms);
  ASSERT_TRUE(app->isRecording());
  EXPECT_EQ(app->currentTriggerSource(), DictationApp::DictationTriggerSource::holdHotkey);
  // A repeat of the press while held changes nothing.
  ASSERT_EQ(secondStart({"--dictation", "start"}), 0);
  advance(1000ms);
  EXPECT_TRUE(app->isRecording());
  ASSERT_EQ(secondStart({"--dictation", "stop"}), 0);
  // The release doesn't end the recording on the spot; the state is checked after 300 ms more.
  advance(300ms);
  EXPECT_FALSE(app->isRecording());

  // The toggle presses, then releases.
  ASSERT_EQ(secondStart({"--dictation", "toggle"}), 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->isPreRollCapturing(); }));
  advance(700ms);
  ASSERT_TRUE(app->isRecording());
  ASSERT_EQ(secondStart({"--dictation", "toggle"}), 0);
  // Lets pending events run first, so that the release is in place before the 300 ms begin.
  TestEnvironment::processEvents();
  advance(300ms);
  EXPECT_FALSE(app->isRecording());

  ASSERT_EQ(secondStart({"--hands-free", "toggle"}), 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->isRecording(); }));
  // Hands-free is told apart from a held key by its trigger source: sticky here, holdHotkey above.
  // It needs no release and runs until the next toggle.
  EXPECT_EQ(app->currentTriggerSource(), DictationApp::DictationTriggerSource::sticky);
  ASSERT_EQ(secondStart({"--hands-free", "toggle"}), 0);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !app->isRecording(); }));

  ASSERT_EQ(secondStart({"--meeting", "toggle"}), 0);
  // The meeting action doesn't go to the dictation app; it calls the callback given to the
  // actions, which counts.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return meetingToggles == 1; }));
}

TEST_F(CommandLineActionsTest, ABadArgumentIsRefusedWithAUsageLineBeforeAnythingIsHandedOver) {
  startApp();
  for (const QStringList& arguments : {QStringList{"--dictation", "begin"}, QStringList{"--dictation"},
                                       QStringList{"--paste-last", "stray"}}) {
    QByteArray errors;
    // 2 is the code for a line the start refuses by itself. A command that the instance refused or
    // left unanswered ends with 1, as later tests show.
    EXPECT_EQ(secondStart(arguments, &errors), 2) << arguments.join(' ').toStdString();
    EXPECT_TRUE(errors.contains("usage: zoved [--dictation start|stop|toggle]")) << errors.toStdString();
  }
  // A good one afterwards is the first the instance hears of.
  ASSERT_EQ(secondStart({"--paste-last"}), 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !received.empty(); }));
  TestEnvironment::processEvents();
  // The third refused line also held --paste-last, so a partial hand-over would leave a second
  // entry here.
  EXPECT_EQ(received, (std::vector<QStringList>{{"--paste-last"}}));
}

TEST_F(CommandLineActionsTest, ARestoredSessionsStartHandsOverOnlyItsOwnArguments) {
  startApp();
  ASSERT_EQ(secondStart({"-session", "10d1e5f0c3a7b2000170000000010", "--paste-last"}), 0);
  // With the session option taken out nothing is left, yet the empty list is still sent, because
  // the instance has to hear of the start.
  ASSERT_EQ(secondStart({"-session", "10d1e5f0c3a7b2000170000000010"}), 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received, (std::vector<QStringList>{{"--paste-last"}, {}})) << "the second is a reopen";
}

TEST_F(CommandLineActionsTest, ActionsWaitForTheEngineThenRunInOrder) {
  signIn();
  LogCapture logs;
  startApp(false);
  // Called directly, without a socket, while the bridge holds the engine back. The action has to
  // be kept until later, not dropped.
  actions.perform({Action::handsFreeToggle});
  TestEnvironment::processEvents();
  EXPECT_FALSE(app->isRecording());
  EXPECT_TRUE(logs.contains("Command-line actions wait for dictation to be ready"));
  bridge->ready = true;
  waitEngineReady();
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return app->isRecording(); }));
  // Ends the hands-free recording before TearDown shuts the app down.
  app->toggleHandsFreeDictation();
}

TEST_F(CommandLineActionsTest, AnEngineThatStaysLoadingRunsTheActionsAnywaySoTheRefusalIsSaid) {
  signIn();
  startApp(false);
  // Set up before the action is given, so that no refusal can go unseen.
  QSignalSpy refused(&app->facade(), &Dictation::startRefused);
  actions.perform({Action::handsFreeToggle});
  // Stops 1 ms short of the limit, where nothing may have happened yet; the next millisecond
  // reaches it. Together the two steps pin down the exact moment.
  advance(CommandLineActions::readyWait - 1ms);
  EXPECT_EQ(refused.count(), 0);
  advance(1ms);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return refused.count() == 1; }));
  // The action was really tried while the model was loading, and the user is given that reason
  // instead of silence.
  EXPECT_EQ(refused.front().at(0).toString(), "model_loading");
  EXPECT_FALSE(app->isRecording());
  // Lets the held initialize() finish, so it isn't still polling when the app is torn down.
  bridge->ready = true;
  waitEngineReady();
}

// The desktop's shortcuts through a scripted GlobalShortcuts portal.
TEST_F(CommandLineActionsTest, PortalShortcutsHoldPushToTalkAndReportTheirTriggers) {
  // Three outcomes in one setup: push-to-talk gets a trigger other than the one asked for, meeting
  // comes back with an empty one, and the other two aren't listed, so their preferred trigger
  // stands.
  FakeInputPortal fake({.version = 2, .bindResponse = 0, .triggers = {{"push-to-talk", "Ctrl+Alt+D"},
                                                                            {"meeting", ""}}});
  ASSERT_TRUE(fake.isRegistered());
  signIn();
  startApp();
  waitEngineReady();
  GlobalShortcutsPortal portal;
  // Connected before the portal starts, so that no press after binding can be missed.
  PortalShortcutActions::connect(portal, actions);
  portal.start(PortalShortcutActions::shortcuts());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return portal.state() == GlobalShortcutsPortal::State::bound; }));
  EXPECT_EQ(fake.boundIds(), QStringList({"push-to-talk", "hands-free", "paste-last", "meeting"}));
  EXPECT_EQ(fake.preferredTriggers().value("hands-free"), "CTRL+space");
  EXPECT_EQ(portal.triggerDescription("push-to-talk"), "Ctrl+Alt+D");
  // Not among the fake's triggers, so the description is the preferred one that was sent with the
  // request.
  EXPECT_EQ(portal.triggerDescription("hands-free"), "CTRL+space");
  // The desktop left it unset.
  EXPECT_FALSE(portal.isBound("meeting"));
  EXPECT_TRUE(portal.canConfigure());
  bool opened = false;
  // The return value says that the request was made; whether it was taken arrives later through
  // the callback, hence the wait.
  EXPECT_TRUE(portal.configure(nullptr, [&](bool taken) { opened = taken; }));
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return opened; }));
  EXPECT_EQ(fake.configureCalls(), 1);

  fake.press("push-to-talk");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->isPreRollCapturing(); }));
  advance(600ms);
  ASSERT_TRUE(app->isRecording());
  EXPECT_EQ(app->currentTriggerSource(), DictationApp::DictationTriggerSource::holdHotkey);
  fake.release("push-to-talk");
  // The condition can't become true, so this turns the event loop for the whole 100 ms and gives
  // the release time to arrive. No state would show its arrival before time advances.
  TestEnvironment::waitUntil([] { return false; }, 100ms);
  advance(300ms);
  EXPECT_FALSE(app->isRecording());

  fake.press("hands-free");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->isRecording(); }));
  EXPECT_EQ(app->currentTriggerSource(), DictationApp::DictationTriggerSource::sticky);
  // The recording goes on after this; it is the second press that ends it, since each press
  // toggles.
  fake.release("hands-free");  // no release action
  fake.press("hands-free");
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !app->isRecording(); }));
}

TEST(PortalShortcuts, ADeclinedOrMissingBindingIsAStateNotASilence) {
  {
    // A bind response of 1 is the portal's way of saying the user cancelled; it has to end in the
    // state declined, not in an endless wait.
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
  // The fake is gone with the block above, so this portal finds no service to talk to. That is
  // reported as unavailable, a different state from declined.
  GlobalShortcutsPortal none;
  none.start(PortalShortcutActions::shortcuts());
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return none.state() == GlobalShortcutsPortal::State::unavailable; }));
}

// An instance in this process that records what it receives.
struct RecordingInstance : SingleInstance {
  // Connected in the constructor, before listen() can be called, so no early start goes
  // unrecorded.
  RecordingInstance() {
    QObject::connect(this, &SingleInstance::argumentsReceived,
                     [this](const QStringList& arguments) { received.push_back(arguments); });
  }
  std::vector<QStringList> received;
};

// A start of the real program with `arguments`, run to its end.
std::unique_ptr<QProcess> endedStart(const QStringList& arguments) {
  auto start = std::make_unique<QProcess>();
  start->start(QStringLiteral(ZOVED_PROGRAM_PATH), arguments);
  // Turns the event loop while waiting, because the instance that has to answer may live on this
  // thread.
  if (!TestEnvironment::waitUntil([&] { return start->state() == QProcess::NotRunning; }, 20s)) {
    ADD_FAILURE() << "the start did not end";
    // A process that hangs is killed and waited for, so the object returned to the caller has
    // ended either way and its exit code and output can be read.
    start->kill();
    start->waitForFinished();
  }
  return start;
}

// A listener that takes connections and never answers: an instance whose
// main thread is busy.
class SilentInstance {
 public:
  explicit SilentInstance(const QString& path) {
    // The folder may not exist yet, and bind() fails when a file already stands at the path, so
    // both are dealt with first.
    AppPaths::ensureDir(QFileInfo(path).absolutePath());
    QFile::remove(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Nothing calls accept(). The kernel completes a connection on its own while the backlog has
    // room, so a client connects and writes normally and then waits in vain for an answer.
    listening = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                ::listen(fd_, 16) == 0;
  }
  ~SilentInstance() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Whether a connection waits to be accepted.
  bool connectedTo() const {
    pollfd p{fd_, POLLIN, 0};
    // A listening socket polls readable while a connection waits. Since none is ever accepted, one
    // from an earlier start still shows, and the time-out of 0 makes this an immediate look.
    return ::poll(&p, 1, 0) == 1;
  }
  // Tests have to check this: a constructor can't return, so a failed bind() or listen() is
  // reported here.
  bool listening = false;

 private:
  int fd_ = -1;
};

ino_t inodeOf(const QString& path) {
  struct stat st {};
  // 0 stands for a path that can't be examined. Comparing two results tells whether the file is
  // still the same one, which the path alone can't, since a socket may be removed and made again
  // under its name.
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// On sway every push-to-talk press and release is such a start: a lost
// `--dictation stop` must say so, and the instance must keep its socket.
TEST(SecondStart, AnInstanceThatTakesTheConnectionButDoesNotAnswerKeepsItsSocketAndTheStartSaysWhy) {
  const QString path = SingleInstance::socketPath();
  SilentInstance busy(path);
  ASSERT_TRUE(busy.listening);
  // Noted before any start touches the path, for the comparison at the end.
  const ino_t socket = inodeOf(path);

  // Blocking this thread is fine here, because the silent listener needs no event loop to take the
  // connection.
  const SingleInstance::HandOff handOff = SingleInstance::handOff({"--dictation", "stop"});
  EXPECT_EQ(handOff.outcome, SingleInstance::HandOff::Outcome::noAnswer);
  EXPECT_EQ(handOff.reason, "it did not answer within 3 s");
  SingleInstance another;
  // listen() has to leave the file alone when a connection succeeds. Taking the path over would
  // cut the live instance off from later starts.
  EXPECT_FALSE(another.listen()) << "a socket that took a connection is a live instance's";

  QProcess second;
  second.start(QStringLiteral(ZOVED_PROGRAM_PATH), {"--dictation", "stop"});
  // Far longer than the 3 s the start waits for an answer. One that took itself for the first
  // instance would run on, and this limit is what catches it.
  const bool ended = TestEnvironment::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20s);
  if (!ended) second.kill();
  ASSERT_TRUE(ended) << "the start ran as a second instance";
  EXPECT_EQ(second.exitCode(), 1);
  const QByteArray errors = second.readAllStandardError();
  EXPECT_TRUE(errors.contains("Zoved is running but did not answer, so this command did not reach it (it did not "
                              "answer within 3 s)"))
      << errors.toStdString();
  EXPECT_EQ(inodeOf(path), socket) << "the socket file is the live instance's still";
}

// --help and --version are answered by the start alone, even beside an
// instance that would never answer.
TEST(SecondStart, HelpAndVersionPrintOnStandardOutputAndContactNoInstance) {
  SilentInstance busy(SingleInstance::socketPath());
  ASSERT_TRUE(busy.listening);
  // Read from the resources of the build, so the expected text follows the version number without
  // an edit here.
  const QString version = Bundle(QStringLiteral(ZOVED_BUILD_RESOURCES_DIR)).shortVersion();
  ASSERT_FALSE(version.isEmpty());
  struct Case {
    QStringList arguments;
    QByteArray output;
  };
  const std::vector<Case> cases = {
      {{"--help"}, CommandLine::help().toUtf8()},
      {{"--version"}, "Zoved " + version.toUtf8() + "\n"},
      {{"--paste-last", "--help"}, CommandLine::help().toUtf8()},
      {{"-h"}, CommandLine::help().toUtf8()},
      {{"--dictation", "start", "-h"}, CommandLine::help().toUtf8()},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<QProcess> start = endedStart(c.arguments);
    EXPECT_EQ(start->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(start->exitCode(), 0) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(start->readAllStandardOutput(), c.output) << c.arguments.join(' ').toStdString();
    // Help that was asked for is a result, not an error, so the standard error stream has to stay
    // empty.
    EXPECT_EQ(start->readAllStandardError(), "");
    // Checked after every case; a connection made by any of them would stay in the queue and show
    // here.
    EXPECT_FALSE(busy.connectedTo()) << c.arguments.join(' ').toStdString();
  }
}

// The instance in this process holds its thread while a start gives up on
// it, as one stopped or busy does; resumed, it must not run what that start
// said did not reach it. On sway a lost `--dictation start` would open the
// microphone with nobody there to release it.
TEST(SecondStart, ACommandWhoseStartGaveUpDoesNotRunWhenTheInstanceResumes) {
  RecordingInstance instance;
  ASSERT_TRUE(instance.listen());

  // Started while the instance listens but can't answer: its event loop stands still until the
  // child has given up, which the blocking wait below ensures.
  QProcess abandoned;
  abandoned.start(QStringLiteral(ZOVED_PROGRAM_PATH), {"--dictation", "start"});
  // Not the event loop: the instance takes nothing meanwhile.
  ASSERT_TRUE(abandoned.waitForFinished(30000));
  EXPECT_EQ(abandoned.exitCode(), 1);
  const QByteArray errors = abandoned.readAllStandardError();
  EXPECT_TRUE(errors.contains("Zoved is running but did not answer, so this command did not reach it (it did not "
                              "answer within 3 s)"))
      << errors.toStdString();

  // Resumed: a later start is taken, the abandoned one was dropped before it.
  const std::unique_ptr<QProcess> later = endedStart({"--paste-last"});
  EXPECT_EQ(later->exitCode(), 0) << later->readAllStandardError().toStdString();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !instance.received.empty(); }));
  TestEnvironment::processEvents();
  // A start confirms with "go" after it reads "ready", and one that has already exited can't.
  // Without that last step its --dictation start would turn up here as well.
  EXPECT_EQ(instance.received, (std::vector<QStringList>{{"--paste-last"}}));
}

// The line an instance in this process answers `message` with. After "ready"
// the client confirms, as a start does, and waits for the instance to close.
QByteArray instanceAnswer(const QString& path, const QByteArray& message) {
  QLocalSocket client;
  client.connectToServer(path);
  // An empty answer equals none of the expected lines, so a failed connection shows as a failed
  // comparison in the caller.
  if (!TestEnvironment::waitUntil([&] { return client.state() == QLocalSocket::ConnectedState; })) return {};
  client.write(message);
  client.flush();
  TestEnvironment::waitUntil([&] { return client.canReadLine(); });
  const QByteArray answer = client.readLine();
  // "ready" is a question, not yet the hand-over; the arguments are passed on once the client has
  // confirmed.
  if (answer == "ready\n") {
    client.write("go\n");
    client.flush();
  }
  // Waiting for the instance to close means the hand-over is done when this returns, so callers
  // can look at the received arguments at once.
  TestEnvironment::waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; });
  return answer;
}

TEST(SingleInstance, AMalformedMessageIsAnsweredAsAnErrorAndHandsNothingOver) {
  RecordingInstance instance;
  ASSERT_TRUE(instance.listen());
  const auto answerTo = [](const QByteArray& message) { return instanceAnswer(SingleInstance::socketPath(), message); };
  // Wrong in three ways: no JSON at all, an object in place of the array, and an array with a
  // number among its texts. The last must not be accepted for its valid first element.
  for (const QByteArray& message : {QByteArray("--paste-last\n"), QByteArray("{\"arguments\":[]}\n"),
                                   QByteArray("[\"--paste-last\", 3]\n")}) {
    EXPECT_EQ(answerTo(message), "error malformed message\n") << message.toStdString();
  }
  EXPECT_TRUE(instance.received.empty());
  // A proper message afterwards shows that the instance still serves after the bad ones.
  EXPECT_EQ(answerTo("[\"--paste-last\"]\n"), "ready\n");
  EXPECT_EQ(instance.received, (std::vector<QStringList>{{"--paste-last"}}));
}

// A later start refuses a bad line itself; a peer that skipped that check,
// or a start whose links the instance does not take, is answered what the
// instance refuses, and nothing runs.
TEST(SingleInstance, ArgumentsTheInstanceWouldRefuseAreAnsweredAsAnErrorAndNeverRun) {
  RecordingInstance instance;
  // The same rules a start applies to itself, set before listening so that no message arrives
  // unchecked.
  instance.setCheck([](const QStringList& arguments) { return CommandLine::refusal(arguments, schemes); });
  ASSERT_TRUE(instance.listen());
  struct Case {
    QByteArray message;
    QByteArray answer;
  };
  // The answer is "error " followed by the reason. Requests for help or the version are refused
  // here as well, because a start prints them by itself and has no cause to send them.
  const std::vector<Case> cases = {
      {R"(["--dictation","begin"])", R"(error --dictation does not take "begin")"},
      {R"(["--dictation"])", "error --dictation needs a value"},
      {R"(["--paste-last","--verbose"])", R"(error unknown argument "--verbose")"},
      {R"(["https://example.com/activate"])", R"(error unknown argument "https://example.com/activate")"},
      {R"(["--meeting","toggle","-session"])", "error -session needs a value"},
      {R"(["--help"])", "error --help and --version are answered by the start itself"},
      {R"(["-h"])", "error --help and --version are answered by the start itself"},
      {R"(["--version","--paste-last"])", "error --help and --version are answered by the start itself"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(instanceAnswer(SingleInstance::socketPath(), c.message + "\n"), c.answer + "\n") << c.message.toStdString();
  }
  TestEnvironment::processEvents();
  EXPECT_TRUE(instance.received.empty());
  // In a raw string \n would be two plain characters, so the newline that ends the message is
  // added as an ordinary literal.
  EXPECT_EQ(instanceAnswer(SingleInstance::socketPath(), R"(["--paste-last","zoved://activate"])" "\n"), "ready\n");
  EXPECT_EQ(instance.received, (std::vector<QStringList>{{"--paste-last", "zoved://activate"}}));

  // The start prints the instance's reason, and does not say it was taken.
  instance.setCheck([](const QStringList& arguments) { return CommandLine::refusal(arguments, {}); });
  const std::unique_ptr<QProcess> start = endedStart({"zoved://open"});
  EXPECT_EQ(start->exitCode(), 1);
  EXPECT_EQ(start->readAllStandardError(),
            "zoved: Zoved is running but did not take this command (unknown argument \"zoved://open\").\n");
  // Still the one entry from the accepted message above.
  EXPECT_EQ(instance.received.size(), 1u);
}

// An instance on a thread of its own that answers one start as scripted:
// it reads the message, writes `answer` and, when `readsGo`, reads the
// start's next line before it closes, as this version does; otherwise it
// closes at once, as the version before did once it answered "ok".
class ScriptedInstance {
 public:
  ScriptedInstance(const QString& path, QByteArray answer, bool readsGo) {
    AppPaths::ensureDir(QFileInfo(path).absolutePath());
    QFile::remove(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    listening = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                ::listen(fd_, 4) == 0;
    // Without a socket no thread is started, which is why finish() and the destructor ask
    // joinable() first.
    if (!listening) return;
    // The exchange runs on its own thread because the code under test blocks the calling one until
    // it has an answer.
    thread_ = std::thread([this, answer = std::move(answer), readsGo] {
      pollfd p{fd_, POLLIN, 0};
      // Bounded to 20 s: if no start connects, the thread still ends and the join in the
      // destructor can't hang.
      if (::poll(&p, 1, 20000) != 1) return;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      // Reads one byte at a time, so nothing after the newline is consumed and the next call finds
      // it. It also ends when the peer closes or 10 s pass in silence, and then returns what it
      // has.
      const auto line = [client] {
        QByteArray got;
        char c = 0;
        pollfd q{client, POLLIN, 0};
        while (!got.endsWith('\n') && ::poll(&q, 1, 10000) == 1 && ::recv(client, &c, 1, 0) == 1) got += c;
        return got;
      };
      message = line();
      (void)::send(client, answer.constData(), static_cast<size_t>(answer.size()), MSG_NOSIGNAL);
      // Read before the close below; closing first would leave no way to see whether the start
      // confirmed.
      if (readsGo) after = line();
      ::close(client);
    });
  }
  ~ScriptedInstance() {
    // Joined before the listening socket is closed, since the thread still uses it.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  // Once the start has had its answer.
  void finish() {
    // The thread fills `message` and `after` without a lock, so they may be read once this has
    // returned.
    if (thread_.joinable()) thread_.join();
  }
  bool listening = false;
  QByteArray message;
  QByteArray after;

 private:
  int fd_ = -1;
  std::thread thread_;
};

// Every answer a start may meet, from this version, the one before it or
// another peer, is read for what it says.
TEST(SecondStart, EachAnswerAnInstanceMayGiveIsReadForWhatItSays) {
  using Outcome = SingleInstance::HandOff::Outcome;
  const QString ellipsis(QChar(0x2026));
  struct Case {
    const char* what;
    QByteArray answer;
    bool readsGo;
    Outcome outcome;
    QString reason;
    QByteArray after;
  };
  // The 700 bytes are 24 for the opening up to the quote, 675 of x and the closing quote. In the
  // escape case \n and \r become line breaks and a doubled backslash one, while the backslash
  // before the quote stays, as it starts no known escape. The over-long refusal is cut at
  // maxAnswerBytes; "error " takes 6 of those, and an ellipsis marks the cut.
  const std::vector<Case> cases = {
      {"this version", "ready\n", true, Outcome::taken, {}, "go\n"},
      {"the version before ran it as it answered and closed", "ok\n", false, Outcome::taken, {}, {}},
      {"a refusal of 700 bytes", "error unknown argument \"" + QByteArray(675, 'x') + "\"\n", false, Outcome::refused,
       "unknown argument \"" + QString(675, QChar('x')) + "\"", {}},
      {"escaped line breaks and backslashes", R"(error unknown argument "a\nb\r\\n\")" "\n", false, Outcome::refused,
       "unknown argument \"a\nb\r\\n\\\"", {}},
      {"a refusal beyond what a start reads", "error " + QByteArray(6000, 'y'), false, Outcome::refused,
       QString(SingleInstance::maxAnswerBytes - 6, QChar('y')) + ellipsis, {}},
      {"an empty refusal", "error\n", false, Outcome::refused, "no reason given", {}},
      {"another peer's line", "busy\n", false, Outcome::refused, "busy", {}},
      {"nothing", "", false, Outcome::noAnswer, "it closed the connection without answering", {}},
  };
  for (const Case& c : cases) {
    ScriptedInstance instance(SingleInstance::socketPath(), c.answer, c.readsGo);
    ASSERT_TRUE(instance.listening);
    const SingleInstance::HandOff handOff = SingleInstance::handOff({"--paste-last"});
    // Has to come before the checks below, which read what the other thread wrote.
    instance.finish();
    EXPECT_EQ(instance.message, "[\"--paste-last\"]\n") << c.what;
    EXPECT_EQ(handOff.outcome, c.outcome) << c.what;
    EXPECT_EQ(handOff.reason, c.reason) << c.what;
    // "go" is sent in reply to "ready" alone; after the other answers this stays empty.
    EXPECT_EQ(instance.after, c.after) << c.what;
  }
}

// The instance's refusal reaches the start whole, line breaks and all; one
// too long for a line is cut where a character ends.
TEST(SingleInstance, ARefusalReachesTheStartWholeWhateverItHolds) {
  RecordingInstance instance;
  // Captured by reference, so that each case can change the reason without setting a new check.
  QString why;
  instance.setCheck([&why](const QStringList&) { return std::optional<QString>(why); });
  ASSERT_TRUE(instance.listen());
  const QString ellipsis(QChar(0x2026));
  struct Case {
    QString why;
    QString said;
  };
  // The first text holds a real line break and also a backslash followed by n; both must come back
  // distinct. The limit is 1000 bytes: 500 characters of two bytes fill it, and with an x in front
  // 1 + 499 x 2 = 999, where one more would end at 1001 and be split.
  const std::vector<Case> cases = {
      {"unknown argument \"zoved://a\nb\\n\"", "unknown argument \"zoved://a\nb\\n\""},
      {"unknown argument \"" + QString(900, QChar('x')) + "\"", "unknown argument \"" + QString(900, QChar('x')) + "\""},
      // Two bytes a character: 500 of them fill the bound.
      {QString(20000, QChar(0xe9)), QString(500, QChar(0xe9)) + ellipsis},
      {"x" + QString(20000, QChar(0xe9)), "x" + QString(499, QChar(0xe9)) + ellipsis},
  };
  for (const Case& c : cases) {
    why = c.why;
    // The start waits on its socket; this thread's event loop answers it.
    auto start = std::async(std::launch::async, [] { return SingleInstance::handOff({"--paste-last"}); });
    // A wait of 0 seconds just asks whether the result is there, and the event loop turns between
    // the questions. Calling get() straight away would block the thread that has to answer.
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return start.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const SingleInstance::HandOff handOff = start.get();
    EXPECT_EQ(handOff.outcome, SingleInstance::HandOff::Outcome::refused);
    EXPECT_EQ(handOff.reason, c.said);
  }
  TestEnvironment::processEvents();
  EXPECT_TRUE(instance.received.empty());
}

// The instance takes arguments only from its own user: sway's bindings, for
// one, run as whoever runs sway. The tests' sway user stands for another.
TEST(SingleInstance, APeerOfAnotherUserIsRefusedAndHandsNothingOver) {
  const passwd* other = ::getpwnam("zovedsway");
  if (::geteuid() != 0 || !other) GTEST_SKIP() << "needs root and the zovedsway user of scripts/test";
  // Copied out at once, because getpwnam() returns a pointer to storage that a later lookup may
  // overwrite.
  const uid_t uid = other->pw_uid;
  const gid_t gid = other->pw_gid;
  // A folder and socket the other user may reach (the runtime folder's own
  // mode keeps everyone else out in use).
  QTemporaryDir dir(QDir::tempPath() + "/zoved-peer-XXXXXX");
  ASSERT_TRUE(dir.isValid());
  // QTemporaryDir makes its folder private to the owner. Opening it, and the socket further down,
  // makes sure that it is the instance's own check that refuses and not the file permissions.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QString path = dir.filePath("instance.sock");
  RecordingInstance instance;
  LogCapture logs;
  ASSERT_TRUE(instance.listen(path));
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);

  // Prepared before the fork, so the child doesn't have to allocate memory; after a fork in a
  // process with threads, that could wait for a lock nobody releases.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
  // Carries the reply from the child back to the test, since the two share no memory after the
  // fork.
  int replyPipe[2];
  ASSERT_EQ(::pipe(replyPipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // System calls only, then out.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(4);
    // The length sent is one less than the array's size, which leaves out the terminating zero.
    const char message[] = "[\"--paste-last\"]\n";
    // The instance may refuse and close before the message is sent: the
    // refusal is still there to read.
    (void)::send(fd, message, sizeof(message) - 1, MSG_NOSIGNAL);
    char reply[128];
    // MSG_WAITALL keeps reading until the buffer is full or the instance closes, so a reply
    // arriving in pieces is still complete.
    const ssize_t n = ::recv(fd, reply, sizeof(reply), MSG_WAITALL);
    if (n > 0 && ::write(replyPipe[1], reply, static_cast<size_t>(n)) < 0) ::_exit(6);
    ::_exit(0);
  }
  ::close(replyPipe[1]);
  int status = -1;
  // WNOHANG keeps this from blocking: the instance that must refuse the child runs on this very
  // thread.
  const bool ended = TestEnvironment::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10s);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status));
  // The other codes name the step that failed: 3 for changing the user, 4 for connecting, 6 for
  // passing the reply on.
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user reached the socket";
  char reply[128] = {};
  // The parent has closed its own copy of the write end, so this returns 0 instead of waiting when
  // the child wrote nothing.
  const ssize_t n = ::read(replyPipe[0], reply, sizeof(reply) - 1);
  ::close(replyPipe[0]);
  EXPECT_EQ(QByteArray(reply, n > 0 ? n : 0), "error another user's instance\n");
  TestEnvironment::processEvents();
  EXPECT_TRUE(instance.received.empty());
  EXPECT_TRUE(logs.contains("INSTANCE_PEER_REJECTED"));

  // This user's own start is taken.
  EXPECT_EQ(instanceAnswer(path, "[\"--paste-last\"]\n"), "ready\n");
  EXPECT_EQ(instance.received, (std::vector<QStringList>{{"--paste-last"}}));
}

TEST(CommandLineDelegate, HandedOverActionsAreRunNotTakenForAReopenOrALink) {
  LogCapture logs;
  AppDelegate delegate;
  // Given straight to the delegate, as the instance would pass them on; the log is what shows
  // which way they were treated.
  delegate.handleArguments({"--paste-last"});
  EXPECT_TRUE(logs.contains("Command-line action: --paste-last"));
  EXPECT_FALSE(logs.contains("Received deep link"));
  // A peer that skipped the check gets nothing done.
  delegate.handleArguments({"--dictation", "begin"});
  EXPECT_TRUE(logs.contains("Refused handed-over arguments"));
  // Refused as a whole, so the log must not name the action although its option exists.
  EXPECT_FALSE(logs.contains("Command-line action: --dictation"));
}

}  // namespace
