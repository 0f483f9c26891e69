// The built program, started and ended the ways a user ends it; each end
// must be a clean exit. In the sanitizer build the program is the sanitized
// one, so a fault during the teardown fails here.
#include "zoved_test_paths.h"

#include "core/core_settings.h"
#include "platform/single_instance.h"
#include "platform/user_defaults.h"
#include "recognition/recognition_settings.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>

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
    if (relaunched > 0 && !isGone(relaunched)) ::kill(relaunched, SIGKILL);
  }

  // Exited, whether or not its parent has reaped it yet.
  static bool isGone(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end < 0 || text.mid(end + 2, 1) == "Z";
  }

  // Starts the program on the test display with this test's HOME and XDG
  // folders; its output (and that of a program it relaunches) goes to one
  // file, which outlives both.
  void start() {
    QFile::remove(logPath);
    program.setStandardOutputFile(logPath, QIODevice::Append);
    program.setStandardErrorFile(logPath, QIODevice::Append);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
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
  pid_t relaunched = 0;
};

// A tray host as desktops with a status-notifier tray run one: the
// program's tray item registers here, and its menu is then reached over
// the session bus the way the tray reaches it.
class FakeTrayWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

 public:
  bool isHostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList registeredItems() const { return items; }

  bool claim() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
           bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
  }
  ~FakeTrayWatcher() override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
  }

  QStringList items;

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& service) { items << service; }
  void RegisterStatusNotifierHost(const QString&) {}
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

// Clicks the menu item labelled `label` of the tray item `service`.
bool clickTrayMenuItem(const QString& service, const QString& label) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusMessage getLayout = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"),
                                                          QStringLiteral("com.canonical.dbusmenu"),
                                                          QStringLiteral("GetLayout"));
  getLayout << 0 << -1 << QStringList();
  const QDBusMessage reply = bus.call(getLayout);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return false;
  std::vector<std::pair<int, QString>> items;
  collectMenuItems(reply.arguments().at(1).value<QDBusArgument>(), items);
  for (const auto& [id, itemLabel] : items) {
    if (itemLabel != label) continue;
    QDBusMessage event = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"),
                                                        QStringLiteral("com.canonical.dbusmenu"),
                                                        QStringLiteral("Event"));
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return bus.call(event).type() == QDBusMessage::ReplyMessage;
  }
  return false;
}

// The process listening on the instance socket, or 0.
pid_t runningInstance() {
  QLocalSocket socket;
  socket.connectToServer(SingleInstance::socketPath());
  if (!socket.waitForConnected(1000)) return 0;
  ucred peer{};
  socklen_t length = sizeof(peer);
  const bool known = ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
  socket.abort();
  return known ? peer.pid : 0;
}

TEST_F(ProgramExit, AnIdleStartEndedBySIGTERMExitsCleanly) {
  start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return launches() == 1; }, kStartTimeout)) << output().toStdString();
  ::kill(pid_t(program.processId()), SIGTERM);
  ASSERT_TRUE(waitForExit());
  expectCleanExit();
  EXPECT_TRUE(output().contains(QString::fromUtf8("Application termination cleanup complete")));
}

TEST_F(ProgramExit, QuitInTheTrayMenuExitsCleanly) {
  FakeTrayWatcher watcher;
  ASSERT_TRUE(watcher.claim()) << "the session bus refused the tray host's name";
  start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return launches() == 1 && !watcher.items.isEmpty(); }, kStartTimeout))
      << output().toStdString();
  // The menu is built by the time launching has finished.
  ASSERT_TRUE(clickTrayMenuItem(watcher.items.front(), QStringLiteral("Quit")));
  ASSERT_TRUE(waitForExit());
  expectCleanExit();
  EXPECT_TRUE(output().contains(QString::fromUtf8("Application termination cleanup complete")));
}

// The end of the first-time flow relaunches the program: this process quits
// while the next one starts; then that one is ended in turn.
TEST_F(ProgramExit, TheRelaunchAtTheEndOfOnboardingExitsCleanly) {
  // A flow of one screen that finishes by itself: setup, with the cloud
  // engine chosen, has no model to wait for.
  const QJsonObject setup{{"id", "setup"}, {"order", 1}, {"is_required", true}, {"can_skip", false},
                          {"can_go_back", false}};
  const QJsonObject config{{"onboarding", QJsonObject{{"version", 1}, {"screens", QJsonArray{setup}}}}};
  CoreSettings::shared().setRemoteConfigPayload(QJsonDocument(config).toJson());
  RecognitionSettings::setCloudWhisperEnabled(true);

  start();
  ASSERT_TRUE(waitForExit()) << output().toStdString();
  expectCleanExit();
  EXPECT_TRUE(output().contains(QString::fromUtf8("Onboarding complete — relaunching to activate permissions")));

  // The relaunched program: started, told apart by its launch report, ended.
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return launches() == 2 && (relaunched = runningInstance()) != 0; }, kStartTimeout))
      << output().toStdString();
  EXPECT_NE(relaunched, pid_t(program.processId()));
  ::kill(relaunched, SIGTERM);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return isGone(relaunched); }, kStartTimeout));
  EXPECT_EQ(output().count(QString::fromUtf8("Application termination cleanup complete")), 2);
  expectNoFaultReported();
}

}  // namespace

#include "app_exit_test.moc"
