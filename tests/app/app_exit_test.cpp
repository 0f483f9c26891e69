// The built program, started and ended the ways a user ends it; each end
// must be a clean exit. In the sanitizer build the program is the sanitized
// one, so a fault during the teardown fails here.
#include "zoved_test_paths.h"

#include "platform/process/single_instance.h"
#include "recognition/recognition_settings.h"
#include "tests/support/fake_tray_watcher.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// Slow under the sanitizers and on a loaded machine.
constexpr auto kStartTimeout = 60s;

class ProgramExit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Caches of an earlier run: nothing waits for the network.
    RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
    logPath = TestEnvironment::homeDir() + "/zoved.log";
  }

  void TearDown() override {
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished();
    }
  }

  // Starts the program on the test display with this test's HOME and XDG
  // folders; its output goes to a file, read while it runs.
  // `session`: variables of the desktop session it starts in, which then
  // chooses Qt's platform itself.
  void start(const std::vector<std::pair<QString, QString>>& session = {}) {
    QFile::remove(logPath);
    program.setStandardOutputFile(logPath, QIODevice::Append);
    program.setStandardErrorFile(logPath, QIODevice::Append);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    if (!session.empty()) environment.remove("QT_QPA_PLATFORM");
    for (const auto& [name, value] : session) environment.insert(name, value);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ZOVED_PROGRAM_PATH), {});
    ASSERT_TRUE(program.waitForStarted());
  }

  QString output() const {
    QFile file(logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  int launches() const { return int(output().count(QString::fromUtf8("Application finished launching"))); }

  bool waitForExit() {
    return TestEnvironment::waitUntil([&] { return program.state() == QProcess::NotRunning; }, kStartTimeout);
  }

  void expectCleanExit() {
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << output().toStdString();
    expectNoFaultReported();
  }

  void expectNoFaultReported() const {
    const QString text = output();
    for (const char* fault : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "free():", "Aborted"}) {
      EXPECT_FALSE(text.contains(QLatin1String(fault))) << fault << "\n" << text.toStdString();
    }
  }

  QString logPath;
  QProcess program;
};

// The (id, label) pairs of a menu layout, depth first.
void collectMenuItems(const QDBusArgument& layout, std::vector<std::pair<int, QString>>& items) {
  layout.beginStructure();
  int id = 0;
  QVariantMap properties;
  layout >> id >> properties;
  items.emplace_back(id, properties.value(QStringLiteral("label")).toString());
  layout.beginArray();
  while (!layout.atEnd()) {
    QDBusVariant child;
    layout >> child;
    collectMenuItems(child.variant().value<QDBusArgument>(), items);
  }
  layout.endArray();
  layout.endStructure();
}

// The tray item `service`'s menu: (id, label) pairs, depth first.
std::vector<std::pair<int, QString>> trayMenuItems(const QString& service) {
  QDBusMessage getLayout = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"),
                                                          QStringLiteral("com.canonical.dbusmenu"),
                                                          QStringLiteral("GetLayout"));
  getLayout << 0 << -1 << QStringList();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(getLayout);
  std::vector<std::pair<int, QString>> items;
  if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2) {
    collectMenuItems(reply.arguments().at(1).value<QDBusArgument>(), items);
  }
  return items;
}

// Clicks the menu item `id` of the tray item `service`, as the tray does.
bool clickTrayMenuItem(const QString& service, int id) {
  QDBusMessage event = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"),
                                                      QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
  event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
  return QDBusConnection::sessionBus().call(event).type() == QDBusMessage::ReplyMessage;
}

// Idle, the program has loaded none of FFmpeg's codec and container
// libraries (they come with the first recording, playback or track read).
TEST_F(ProgramExit, AnIdleStartLoadsNoCodecsAndExitsCleanlyOnSIGTERM) {
  start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return launches() == 1; }, kStartTimeout)) << output().toStdString();
  QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray mapped = maps.readAll();
  for (const char* library : {"libavformat.so", "libavcodec.so"}) EXPECT_FALSE(mapped.contains(library)) << library;
  ::kill(pid_t(program.processId()), SIGTERM);
  ASSERT_TRUE(waitForExit());
  expectCleanExit();
  EXPECT_TRUE(output().contains(QString::fromUtf8("Application termination cleanup complete")));
}

// On a Wayland session with XWayland the program's windows go on XWayland,
// asked of Qt through its -platform argument (the environment, which the
// programs it starts inherit, stays as it was): no Wayland display is
// reachable here, so a start on Qt's Wayland platform would fail.
TEST_F(ProgramExit, OnAWaylandSessionWithXWaylandItsWindowsGoOnXWayland) {
  start({{"WAYLAND_DISPLAY", "wayland-zoved-nowhere"}, {"XDG_SESSION_TYPE", "wayland"},
         {"XDG_CURRENT_DESKTOP", "river"}});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return launches() == 1; }, kStartTimeout)) << output().toStdString();
  EXPECT_TRUE(output().contains("Session: Wayland (wlroots) with XWayland")) << output().toStdString();
  QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  EXPECT_TRUE(maps.readAll().contains("libqxcb.so"));
  ::kill(pid_t(program.processId()), SIGTERM);
  ASSERT_TRUE(waitForExit());
  expectCleanExit();
}

// The running program checks what a later start hands it by the command
// line's own rules: what it would not run is answered as an error, not "ok".
TEST_F(ProgramExit, TheRunningProgramAnswersArgumentsItWouldNotRunAsAnError) {
  start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return launches() == 1; }, kStartTimeout)) << output().toStdString();
  QLocalSocket client;
  client.connectToServer(SingleInstance::socketPath());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return client.state() == QLocalSocket::ConnectedState; }));
  client.write(R"(["--dictation","begin"])" "\n");
  client.flush();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return client.canReadLine(); }, kStartTimeout));
  EXPECT_EQ(client.readLine(), "error --dictation does not take \"begin\"\n");
  ::kill(pid_t(program.processId()), SIGTERM);
  ASSERT_TRUE(waitForExit());
  expectCleanExit();
}

TEST_F(ProgramExit, QuitInTheTrayMenuExitsCleanly) {
  FakeTrayWatcher watcher;
  ASSERT_TRUE(watcher.claim()) << "the session bus refused the tray host's name";
  start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return launches() == 1 && !watcher.items.isEmpty(); }, kStartTimeout))
      << output().toStdString();
  // The menu is rebuilt as the services report their state: a click on an
  // item of a menu that has just gone is lost, so the tray clicks again.
  QStringList labels;
  for (int attempt = 0; attempt < 10 && program.state() != QProcess::NotRunning; ++attempt) {
    labels.clear();
    for (const auto& [id, label] : trayMenuItems(watcher.items.front())) {
      labels << label;
      if (label == "Quit") clickTrayMenuItem(watcher.items.front(), id);
    }
    TestEnvironment::waitUntil([&] { return program.state() == QProcess::NotRunning; }, 3s);
  }
  ASSERT_TRUE(waitForExit()) << labels.join(" | ").toStdString();
  expectCleanExit();
  EXPECT_TRUE(output().contains(QString::fromUtf8("Application termination cleanup complete")));
}

}  // namespace

