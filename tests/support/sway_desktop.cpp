/*
 * Points the session variables at the headless sway and drives it through its socket and
 * command-line tools. A key binding makes sway append a line to the relay file; a timer here picks
 * up new lines, starts the program with them and adds each line with its exit code to `relayed`,
 * which holdPushToTalk() waits on. listenFor() sets up the instance those starts should reach, so
 * it and bindPushToTalk() come before the keys are held. The timer and the processes' signals need
 * a turning event loop.
 */
#include "tests/support/sway_desktop.h"

#include "app/command_line_actions.h"
#include "platform/pasteboard.h"
#include "platform/process/single_instance.h"
#include "platform/base/shared_instances.h"
#include "platform/synthetic_keys.h"
#include "platform/wayland/wayland_focus.h"
#include "platform/wayland/wayland_tools.h"
#include "tests/support/test_environment.h"
#include "zoved_test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QUuid>

using namespace std::chrono_literals;

SwayDesktop::SwayDesktop()
    : display_(qEnvironmentVariable("ZOVED_TEST_SWAY_WAYLAND_DISPLAY")),
      socket_(qEnvironmentVariable("ZOVED_TEST_SWAYSOCK")),
      relayPath_(qEnvironmentVariable("ZOVED_TEST_SWAY_DIR") + "/relay-" + QUuid::createUuid().toString(QUuid::Id128)),
      wayland_("WAYLAND_DISPLAY", display_.toUtf8()),
      sway_("SWAYSOCK", socket_.toUtf8()),
      type_("XDG_SESSION_TYPE", QByteArray("wayland")) {
  // The ScopedEnv members have set the session's variables by now; made any earlier, these
  // backends would be chosen from the environment the test run itself started in.
  SharedInstances::install<SyntheticKeys>(SyntheticKeys::makeShared());
  SharedInstances::install<Pasteboard>(Pasteboard::makeShared());
  SharedInstances::install<FocusedWindow>(FocusedWindow::makeShared());
  relayTimer_.setInterval(20);
  QObject::connect(&relayTimer_, &QTimer::timeout, [this] { relay(); });
  relayTimer_.start();
}

SwayDesktop::~SwayDesktop() {
  // The entries keep the flag with the keys, as the press and the release binding share the same
  // keys and differ in the flag.
  for (const QString& binding : bindings_) command("unbindsym " + binding);
  // Whoever still serves the clipboard (a copy() of ours) removes its file
  // once cancelled; ended by the run's signals it would leave it in /tmp.
  ToolRun::run("wl-copy", {"--clear"}, display_, {}, 3s, false);
  QFile::remove(relayPath_);
}

bool SwayDesktop::available() {
  return !qEnvironmentVariable("ZOVED_TEST_SWAY_WAYLAND_DISPLAY").isEmpty() && ToolRun::installed("wtype") &&
         ToolRun::installed("wl-copy") && ToolRun::installed("foot");
}

bool SwayDesktop::command(const QString& text) {
  // Without a reply the searched text is empty, which gives false.
  return SwayFocusedWindow::request(socket_, 0, text.toUtf8()).value_or("").contains("\"success\": true");
}

bool SwayDesktop::bindPushToTalk() {
  const QString keys = QStringLiteral("Mod4+F9");
  // Noted before sway is asked, so the destructor also takes back a press binding whose release
  // binding was refused.
  bindings_ << "--no-repeat " + keys << "--release " + keys;
  return command(QStringLiteral("bindsym --no-repeat %1 exec echo '--dictation start' >> %2").arg(keys, relayPath_)) &&
         command(QStringLiteral("bindsym --release %1 exec echo '--dictation stop' >> %2").arg(keys, relayPath_));
}

bool SwayDesktop::listenFor(Dictation& dictation) {
  actions_ = std::make_unique<CommandLineActions>(std::function<void()>{});
  actions_->attach(&dictation);
  instance_ = std::make_unique<SingleInstance>();
  QObject::connect(instance_.get(), &SingleInstance::argumentsReceived, actions_.get(),
                   [actions = actions_.get()](const QStringList& arguments) {
                     actions->perform(CommandLine::parse(arguments, {}).actions);
                   });
  return instance_->listen();
}

void SwayDesktop::holdPushToTalk(const QString& sink, const std::function<bool()>& recording) {
  // Counting from here lets one desktop hold the keys repeatedly: the press brings the count to
  // before + 1, the release to before + 2.
  const qsizetype before = relayed.size();
  QProcess keys;
  keys.start("wtype", {"-s", "200", "-M", "logo", "-P", "F9", "-s", "12500", "-p", "F9", "-m", "logo"});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return relayed.size() == before + 1; }, 5s)) << "the press binding ran";
  EXPECT_EQ(relayed.back(), "--dictation start=0");
  QProcess player;
  player.start("paplay", {"--device=" + sink, QStringLiteral(ZOVED_SHARED_DIR "/audio/jfk.wav")});
  ASSERT_TRUE(TestEnvironment::waitUntil(recording, 3s));
  // wtype sleeps 200 ms and then 12500 ms, so 20 s leaves about 7 s to spare.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return keys.state() == QProcess::NotRunning; }, 20s));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return relayed.size() == before + 2; }, 5s))
      << "the release binding ran";
  EXPECT_EQ(relayed.back(), "--dictation stop=0");
  player.waitForFinished(5000);
}

// Asked of sway at once, not of a follower that has yet to see it.
std::optional<RunningApplication> SwayDesktop::front() {
  const std::optional<QByteArray> tree = SwayFocusedWindow::request(socket_, 4);
  if (!tree) return std::nullopt;
  return SwayFocusedWindow::focusedInTree(QJsonDocument::fromJson(*tree).object());
}

bool SwayDesktop::copy(const QByteArray& text) { return ToolRun::run("wl-copy", {}, display_, text, 3s, false).ok(); }

QByteArray SwayDesktop::clipboard() { return ToolRun::run("wl-paste", {"--no-newline"}, display_).output; }

void SwayDesktop::relay() {
  QFile file(relayPath_);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QList<QByteArray> lines = file.readAll().split('\n');
  // The piece after the last newline is empty or a line still being written, so it waits for a
  // later tick: "a\nb\nc" yields a and b now.
  for (qsizetype i = handled_; i < lines.size() - 1; ++i) {
    const QString line = QString::fromUtf8(lines[i]);
    // Owned by the timer: a start still running when the desktop goes is
    // stopped with it.
    auto* second = new QProcess(&relayTimer_);
    QObject::connect(second, &QProcess::finished, &relayTimer_, [this, second, line](int code) {
      relayed << QStringLiteral("%1=%2").arg(line).arg(code);
      second->deleteLater();
    });
    second->start(QStringLiteral(ZOVED_PROGRAM_PATH), line.split(' '));
    // Counted at the start of the process, not at its end: the next tick comes 20 ms later and
    // would otherwise run the same line again.
    handled_ = i + 1;
  }
}
