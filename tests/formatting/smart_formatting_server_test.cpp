/*
 * Runs the shared server object against a fake llama-server program that is found through PATH and
 * writes its arguments and requests to a file. A start launches the process, reports it in
 * telemetry and sends one warm-up request after 4 s; terminating ends the process and clears the
 * key. The tests compare that file with telemetry and logs to tell what was launched and what was
 * only attempted. They share one fixed port, so each fixture test has to leave it free for the
 * next.
 */
#include "formatting/smart_formatting_server.h"

#include "formatting/local_smart_formatter.h"
#include "formatting/smart_formatting_model_manager.h"
#include "platform/base/notification_center.h"
#include "tests/formatting/slm_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"

#include "zoved_test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using Server = SmartFormattingServer;
using namespace std::chrono_literals;

namespace {

const QStringList kServerLogCategories{"SmartFormattingModelManager", "SmartFormatting", "SmartFormattingServer"};

// The fake server placed where the lookup finds a program on PATH, a model
// file in the model folder, and the file the fake records into.
class LocalServer : public ::testing::Test {
 protected:
  // The environment is changed before a test can start the server, because the child process
  // inherits it. Putting the folder first in PATH makes the fake win over a real llama-server on
  // the machine.
  LocalServer()
      : programDir_(QDir(TestEnvironment::homeDir()).filePath("bin")),
        path_("PATH", QFile::encodeName(programDir_) + ":" + qgetenv("PATH")),
        record_("FAKE_LLAMA_RECORD", QFile::encodeName(recordPath())) {
    QDir().mkpath(programDir_);
    // The link gives the fake the exact name the lookup searches for.
    QFile::link(ZOVED_FAKE_LLAMA_SERVER_PATH, programPath());
    writeSmartFormattingConfig();
    QDir().mkpath(SmartFormattingModelManager::localModelDirectory());
    // Four bytes are enough, as a start needs the file to exist and the fake does not load it. The
    // file is closed when the constructor returns, before a test body runs.
    QFile model(modelPath());
    model.open(QIODevice::WriteOnly);
    model.write("gguf");
  }
  // Waits up to 5 s for the port to fall silent. Otherwise the next test could connect to the old
  // process or fail with "port_in_use". The members are still alive while this body runs.
  ~LocalServer() override {
    Server::shared().terminate();
    TestEnvironment::waitUntil([] { return !portAnswers(); }, 5s);
  }

  QString programPath() const { return QDir(programDir_).filePath("llama-server"); }
  static QString modelPath() { return QDir(SmartFormattingModelManager::localModelDirectory()).filePath("tiny-model.gguf"); }
  static QString recordPath() { return QDir(TestEnvironment::homeDir()).filePath("llama-record.txt"); }
  // Returns what follows the prefix on each matching line, so "arg --host" read with "arg " gives
  // "--host". A missing file gives an empty list, which is how tests show that nothing was
  // launched.
  static QStringList recorded(const QString& prefix) {
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (line.startsWith(prefix.toUtf8())) out << QString::fromUtf8(line.mid(prefix.size()));
    }
    return out;
  }
  // Makes a real connection attempt of at most 200 ms. The socket closes on return, so a check
  // leaves no connection open.
  static bool portAnswers() {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, Server::kPort);
    return socket.waitForConnected(200);
  }
  // Starting returns before the process listens, hence the wait. As an ASSERT in a helper, a
  // timeout does not stop the calling test.
  void startAndWaitUntilListening() {
    Server::shared().startIfNeeded();
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return portAnswers(); })) << "the fake server never listened";
  }

  // Must stay above path_, since members are initialised in declaration order and path_ is built
  // from it.
  QString programDir_;
  ScopedEnv path_;
  ScopedEnv record_;
  LocalBackendOn on;
  SlmTelemetry telemetry;
  LogCapture logs;
};

}  // namespace

TEST(SmartFormattingServerSwitchedOff, OnlyTheTwoSkipLinesAppear) {
  SlmTelemetry telemetry;
  LogCapture logs;
  SmartFormattingSettings::setEnabled(true);
  // The user's choices all favour the local server here, which leaves the build switch as the only
  // cause of the skips.
  SmartFormattingSettings::setBackend(SmartFormattingBackend::local);
  SmartFormattingModelManager::shared().ensureModelAvailable("app_launch");
  Server::shared().startIfNeeded();
  TestEnvironment::waitUntil([&] { return logs.contains("start skipped"); });
  // Gives an unexpected extra line one more chance to arrive before the exact comparison.
  TestEnvironment::processEvents();
  EXPECT_EQ(messagesOf(logs.records(), kServerLogCategories),
            QStringList({"SLM download skipped — local SLM disabled (trigger=app_launch)",
                         "SmartFormattingServer: start skipped — local SLM disabled"}));
  EXPECT_TRUE(telemetry.names().isEmpty());
  EXPECT_FALSE(Server::shared().isRunning());
}

TEST_F(LocalServer, LaunchesWithTheArgumentsAndAKeyThenWarmsUpAndFormats) {
  // Installed before the start so that the warm-up delay is measured on this clock.
  ManualClock& clock = installManualClock();
  startAndWaitUntilListening();
  const QByteArray key = Server::shared().apiKey();
  EXPECT_EQ(key.size(), 64);
  // The order of the arguments is checked too, and the key handed to the process must be the one
  // the server object reports.
  EXPECT_EQ(recorded("arg "), QStringList({"-m", modelPath(), "--host", "127.0.0.1", "--port", "49999", "--ctx-size",
                                           "2048", "--api-key", QString::fromLatin1(key)}));
  ASSERT_EQ(telemetry.named("slm_server_started").size(), 1u);
  const QVariantMap started = telemetry.named("slm_server_started").front();
  EXPECT_EQ(started["port"].toInt(), 49999);
  EXPECT_EQ(started["binary_path"], programPath());
  EXPECT_EQ(started["model_path"], modelPath());

  // A second start while it runs launches nothing.
  Server::shared().startIfNeeded();
  TestEnvironment::processEvents();
  // "-m" occurs once in the arguments of a launch, so it serves to count launches.
  EXPECT_EQ(recorded("arg ").count("-m"), 1);

  // Stops at 3.999 s; the single millisecond added further down must be what sets off the warm-up.
  clock.advance(4s - 1ms);
  TestEnvironment::processEvents();
  EXPECT_TRUE(recorded("request ").isEmpty()) << "no warm-up before 4 s";
  clock.advance(1ms);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !telemetry.named("slm_server_warmup_completed").empty(); }));
  const QStringList warmups = recorded("request ");
  ASSERT_EQ(warmups.size(), 1);
  // The fake records the authorization value followed by the request body, so one line shows both
  // the key and the payload.
  EXPECT_TRUE(warmups[0].startsWith("Bearer " + key + " {"));
  EXPECT_TRUE(warmups[0].contains(R"("prompt":"Hi")") && warmups[0].contains(R"("n_predict":2)")) << warmups[0].toStdString();
  EXPECT_TRUE(logs.contains("SmartFormattingServer: warm-up completed"));

  // The formatter reaches it with the key.
  const SmartFormattingResult<QString> formatted = runTask(LocalSmartFormatter().format("hello there", AppContext{}));
  ASSERT_TRUE(formatted.has_value()) << formatted.error().reason.toStdString();
  EXPECT_EQ(*formatted, "Formatted.");
  EXPECT_TRUE(recorded("request ").last().startsWith("Bearer " + key + " "));
}

TEST_F(LocalServer, AServerThatExitsWithStatus1IsReportedAndItsWarmUpFails) {
  // Set before the start, because the child reads its environment as it was at launch.
  ScopedEnv exitCode("FAKE_LLAMA_EXIT_CODE", "1");
  ManualClock& clock = installManualClock();
  Server::shared().startIfNeeded();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !telemetry.named("slm_server_terminated").empty(); }));
  const QVariantMap terminated = telemetry.named("slm_server_terminated").front();
  EXPECT_EQ(terminated["exit_code"].toInt(), 1);
  EXPECT_EQ(terminated["termination_reason"], "exit");
  // Telemetry keeps the raw text with its real line break, while the log line quotes it and writes
  // the break as \n so that the record stays on one line.
  EXPECT_EQ(terminated["stderr"], "error: failed to load model\n");
  EXPECT_FALSE(Server::shared().isRunning());
  // The server's own words stay inside their field.
  EXPECT_TRUE(
      logs.contains("SmartFormattingServer: llama-server terminated (exit=1) stderr=\"error: failed to load model\\n\""));

  // The warm-up stays scheduled although the process has already ended, so it runs at 4 s and
  // reports a failure.
  clock.advance(4s);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !telemetry.named("slm_server_warmup_failed").empty(); }));
  // No HTTP answer was received, and -1 stands in the place of a status.
  EXPECT_EQ(telemetry.named("slm_server_warmup_failed").front()["status_code"].toInt(), -1);
  EXPECT_EQ(telemetry.named("slm_server_warmup_failed").front()["port"].toInt(), 49999);
}

TEST_F(LocalServer, TerminatingIsAnOrderlyEnd) {
  startAndWaitUntilListening();
  Server::shared().terminate();
  // 15 is the number of SIGTERM, the signal that asks a process to end.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return logs.contains("llama-server terminated (exit=15)"); }));
  // A termination event would need a chance to arrive before its absence means anything.
  TestEnvironment::processEvents();
  EXPECT_TRUE(telemetry.named("slm_server_terminated").empty());
  for (const Log::Record& r : logs.records()) {
    if (r.message.contains("terminated (exit=15)")) {
      // A requested end is logged as information, not as an error.
      EXPECT_EQ(r.level, Log::Level::Info);
    }
  }
  EXPECT_TRUE(Server::shared().apiKey().isEmpty());
}

TEST_F(LocalServer, APortAlreadyInUseIsAFailedStart) {
  // A local of the test body is destroyed before the fixture, so the port is free again when the
  // destructor waits for silence.
  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, Server::kPort));
  Server::shared().startIfNeeded();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !telemetry.named("slm_server_start_failed").empty(); }));
  EXPECT_EQ(telemetry.named("slm_server_start_failed").front()["reason"], "port_in_use");
  EXPECT_TRUE(recorded("arg ").isEmpty()) << "nothing was launched";
  EXPECT_FALSE(Server::shared().isRunning());
}

TEST_F(LocalServer, StartFailuresSayWhatWasMissing) {
  {
    // Hides the program only within this block. The wait belongs inside it, because the lookup
    // must finish before PATH is restored.
    ScopedEnv emptyPath("PATH", QFile::encodeName(QDir(TestEnvironment::homeDir()).filePath("empty")));
    Server::shared().startIfNeeded();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !telemetry.named("slm_server_start_failed").empty(); }));
  }
  QVariantMap failed = telemetry.named("slm_server_start_failed").back();
  EXPECT_EQ(failed["reason"], "binary_not_found");
  EXPECT_TRUE(failed["executable_url"].toString().endsWith("/llama-server"));

  // With PATH restored the program can be found again, so the model is now the only thing missing.
  QFile::remove(modelPath());
  Server::shared().startIfNeeded();
  // The first failure is still recorded, so the second is recognised by the count.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return telemetry.named("slm_server_start_failed").size() == 2; }));
  failed = telemetry.named("slm_server_start_failed").back();
  EXPECT_EQ(failed["reason"], "model_not_available");
  // Together these two fields tell a missing file apart from a missing configuration.
  EXPECT_EQ(failed["config_loaded"], true);
  EXPECT_EQ(failed["model_downloaded"], false);
  EXPECT_TRUE(logs.contains("SmartFormattingServer: bundled model not available; not starting server"));
  EXPECT_TRUE(recorded("arg ").isEmpty());
}

TEST_F(LocalServer, TheModelAnnouncementStartsItOnlyOnTheLocalBackend) {
  // Creates the shared object if it does not exist yet; an announcement posted earlier would find
  // no observer.
  Server::shared();  // observing from its creation
  SmartFormattingSettings::setBackend(SmartFormattingBackend::cloud);
  NotificationCenter::defaultCenter().post(SmartFormattingModelManager::kModelBecameAvailable);
  // Two passes let the delivery, and any work it queues in turn, run before the check that nothing
  // happened.
  TestEnvironment::processEvents();
  TestEnvironment::processEvents();
  EXPECT_TRUE(telemetry.names().isEmpty());

  SmartFormattingSettings::setBackend(SmartFormattingBackend::local);
  NotificationCenter::defaultCenter().post(SmartFormattingModelManager::kModelBecameAvailable);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !telemetry.named("slm_server_started").empty(); }));
}
