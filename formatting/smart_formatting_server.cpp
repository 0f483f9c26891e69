/*
 * Launches llama-server, follows it and reports how it ends. A start request is queued to the main
 * thread, where start() checks settings, model, binary and port in turn and gives up at the first
 * that fails. After a launch, process_ and apiKey_ are set together and a timer leads to one small
 * completion request that warms the server up. The end of a child comes back through its finished
 * signal to processEnded(), which clears the two fields only if that child is still the current
 * one. terminate() clears them at once, so a later end leaves a newer launch's process and key
 * alone.
 */
#include "formatting/smart_formatting_server.h"

#include "core/telemetry.h"
#include "formatting/smart_formatting_config.h"
#include "formatting/smart_formatting_model_manager.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/shared_instances.h"
#include "platform/net/http_client.h"

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringDecoder>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const Log& smartFormattingServerLog() {
  static const Log l(QStringLiteral("SmartFormattingServer"));
  return l;
}

constexpr auto kProgramName = "llama-server";
// Enough standard error for the 500 characters of the end report; the rest
// of both streams is read and dropped so the server never blocks on a pipe.
constexpr qsizetype kStderrKeptBytes = 4096;
// Counted in UTF-16 units, each of which takes at most 3 bytes of UTF-8, so 500 of them need no
// more than 1500 of the 4096 bytes kept.
constexpr qsizetype kStderrReportedChars = 500;

// Appends only what still fits: with 4000 bytes kept, a chunk of 200 adds its first 96, and later
// chunks change nothing.
void keepStderrHead(QByteArray& head, const QByteArray& chunk) {
  if (head.size() < kStderrKeptBytes) head.append(chunk.left(kStderrKeptBytes - head.size()));
}

// Fills 32 bytes as eight 32-bit numbers from the operating system's generator and returns them as
// 64 hex digits. The byte count must stay a multiple of 4, or the last bytes would be left
// uninitialized. Hex keeps the key plain ASCII, so it passes unchanged through the command line
// and the HTTP header.
QByteArray randomApiKey() {
  QByteArray bytes(32, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
  return bytes.toHex();
}

// Another program on the port would answer our requests (and see the
// dictated text): that is a failed start, not a running server. Asked by
// connecting, as our requests would: connections of an earlier server still
// in TIME_WAIT do not count.
bool portIsFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a socket nothing can be learned about the port, so it counts as taken and the start is
  // refused.
  if (fd < 0) return false;
  // One second, no microseconds. On Linux the send timeout also bounds connect(), which would
  // otherwise hold up the calling thread for as long as the kernel keeps trying.
  const timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address are stored in network byte order; without the conversions a little-endian
  // machine would probe a different port and address.
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return !answered;
}

// A coroutine that can outlive the timer callback which starts it. The key is taken by value so
// that it stays valid across the co_await even if the server object clears its own copy meanwhile.
QCoro::Task<void> sendWarmupRequest(int port, QByteArray apiKey) {
  const std::optional<QUrl> url = HttpClient::urlFromString(QStringLiteral("http://127.0.0.1:%1/completion").arg(port));
  if (!url) co_return;
  HttpRequest request;
  request.method = "POST";
  request.url = *url;
  request.timeout = std::chrono::seconds(15);
  request.ephemeral = true;
  request.setHeader("Authorization", "Bearer " + apiKey);
  // Two predicted tokens are enough to make the server run the model; the text of the answer is
  // not looked at.
  request.setJsonBody(QJsonDocument(QJsonObject{{QStringLiteral("prompt"), QStringLiteral("Hi")},
                                                {QStringLiteral("stream"), false},
                                                {QStringLiteral("n_predict"), 2},
                                                {QStringLiteral("temperature"), 0.0}}));
  const HttpResponse response = co_await HttpClient::shared().send(request);
  // An answer can arrive and still be a refusal, so the status is tested as well: a 503 is logged
  // as a failure with status=503 and error=none.
  if (response.ok() && response.status == 200) {
    smartFormattingServerLog().info(QStringLiteral("SmartFormattingServer: warm-up completed"));
    Telemetry::trackEvent(EventType::slmServerWarmupCompleted, {{QStringLiteral("port"), port}});
    co_return;
  }
  const QString error = response.ok() ? QStringLiteral("none") : response.errorDescription;
  smartFormattingServerLog().error(QStringLiteral("SmartFormattingServer: warm-up failed (status=%1, error=%2)").arg(QString::number(response.status), Log::field(error)));
  Telemetry::trackEvent(EventType::slmServerWarmupFailed, {{QStringLiteral("port"), port},
                                                           {QStringLiteral("status_code"), response.status},
                                                           {QStringLiteral("error"), error}});
}

}  // namespace

SmartFormattingServer::SmartFormattingServer() {
  // The callback holds a guarded pointer, which turns null when this object is destroyed, so a
  // notification delivered late does nothing.
  QPointer<SmartFormattingServer> self(this);
  modelObserver_ = ObserverToken(
      NotificationCenter::defaultCenter(),
      NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(SmartFormattingModelManager::kModelBecameAvailable),
                                                      NotificationCenter::Delivery::MainQueue,
                                                      [self](const Notification&) {
                                                        if (self) self->handleModelBecameAvailable();
                                                      }));
}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete Timer
// type, which the header only declares.
SmartFormattingServer::~SmartFormattingServer() = default;

SmartFormattingServer& SmartFormattingServer::shared() { return SharedInstances::get<SmartFormattingServer>(); }

// Also true while the child is still starting. After terminate() it is false at once, even if the
// child has not ended yet, because the pointer is already gone.
bool SmartFormattingServer::isRunning() const { return process_ && process_->state() != QProcess::NotRunning; }

void SmartFormattingServer::startIfNeeded() {
  QPointer<SmartFormattingServer> self(this);
  MainQueue::async([self] {
    if (self) self->start();
  });
}

// Looks at the stored choice, not at effectiveBackend(): with the local model disabled, a stored
// local choice still gets as far as start(), which logs the skip.
void SmartFormattingServer::handleModelBecameAvailable() {
  if (SmartFormattingSettings::backend() == SmartFormattingBackend::local) startIfNeeded();
}

// A copy beside the executable wins over one on PATH. A directory of that name, or a file without
// execute permission, is passed over and the search goes on.
std::optional<QString> SmartFormattingServer::llamaServerBinaryPath() {
  const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kProgramName)));
  if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
  const QString onPath = QStandardPaths::findExecutable(QString::fromLatin1(kProgramName));
  if (!onPath.isEmpty()) return onPath;
  return std::nullopt;
}

// The host must stay the loopback address that portIsFree() probes and the warm-up request calls.
// The context of 2048 tokens has to hold prompt and answer together.
QStringList SmartFormattingServer::arguments(const QString& modelPath, int port, const QByteArray& apiKey) {
  return {QStringLiteral("-m"),     modelPath,
          QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
          QStringLiteral("--port"), QString::number(port),
          QStringLiteral("--ctx-size"), QStringLiteral("2048"),
          QStringLiteral("--api-key"), QString::fromLatin1(apiKey)};
}

// The early returns all come before isStarting_ is set, so none of them can leave it true and
// block later starts.
void SmartFormattingServer::start() {
  if (!SmartFormattingSettings::isLocalSLMEnabled()) {
    smartFormattingServerLog().info(QStringLiteral("SmartFormattingServer: start skipped — local SLM disabled"));
    return;
  }
  // These cases end without a log line. A second request must stop here, since a second child
  // would compete for the same fixed port.
  if (!SmartFormattingSettings::isEnabled() || isRunning() || isStarting_) return;

  const std::optional<QString> modelPath = SmartFormattingConfigLoader::bundledModelPath();
  if (!modelPath) {
    smartFormattingServerLog().info(QStringLiteral("SmartFormattingServer: bundled model not available; not starting server"));
    Telemetry::trackEvent(EventType::slmServerStartFailed,
                          {{QStringLiteral("reason"), QStringLiteral("model_not_available")},
                           {QStringLiteral("config_loaded"), SmartFormattingConfigLoader::current().has_value()},
                           {QStringLiteral("model_downloaded"), SmartFormattingModelManager::isModelDownloaded()}});
    return;
  }
  const std::optional<QString> binary = llamaServerBinaryPath();
  if (!binary) {
    smartFormattingServerLog().error(QStringLiteral("SmartFormattingServer: llama-server binary not found in bundle"));
    Telemetry::trackEvent(
        EventType::slmServerStartFailed,
        {{QStringLiteral("reason"), QStringLiteral("binary_not_found")},
         {QStringLiteral("executable_url"), QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kProgramName))},
         {QStringLiteral("resource_url"), QStringLiteral("nil")}});
    return;
  }
  // The probe can take up to a second on this thread, and it runs only once a model and a binary
  // are known to exist.
  if (!portIsFree(kPort)) {
    smartFormattingServerLog().error(QStringLiteral("SmartFormattingServer: port %1 is already in use; not starting server").arg(kPort));
    Telemetry::trackEvent(EventType::slmServerStartFailed, {{QStringLiteral("reason"), QStringLiteral("port_in_use")},
                                                            {QStringLiteral("port"), kPort}});
    return;
  }

  isStarting_ = true;
  const QByteArray key = randomApiKey();
  // Owned by this object, so it goes with it at the latest; the finished handler deletes it
  // earlier, once the child has ended.
  auto* process = new QProcess(this);
  process->setProgram(*binary);
  process->setArguments(arguments(*modelPath, kPort, key));
  process->setProcessChannelMode(QProcess::SeparateChannels);
  // The process is also the context object of these connections. They vanish with it, so the raw
  // pointer captured by the handlers cannot dangle.
  QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process] { process->readAllStandardOutput(); });
  // Each launch keeps its own standard error, so an ended server's report
  // never mixes with a newer one's.
  auto head = std::make_shared<QByteArray>();
  QObject::connect(process, &QProcess::readyReadStandardError, process,
                   [process, head] { keepStderrHead(*head, process->readAllStandardError()); });
  QPointer<SmartFormattingServer> self(this);
  QObject::connect(process, &QProcess::finished, process,
                   [self, process, head](int exitCode, QProcess::ExitStatus status) {
                     // Bytes that came in since the last read signal may still be waiting; they
                     // are taken before the report is made.
                     keepStderrHead(*head, process->readAllStandardError());
                     if (self) self->processEnded(process, exitCode, status == QProcess::CrashExit, *head);
                     // Deferred because this handler runs inside a signal of the very object to be
                     // deleted.
                     process->deleteLater();
                   });

  process->start(QIODevice::ReadOnly);
  // Blocks until the launch has succeeded or failed. Success means that the program was launched,
  // not that it has loaded the model or accepts requests yet.
  if (process->waitForStarted()) {
    // Set only after a successful launch, so apiKey() does not hand out the key of a child that
    // failed to start.
    process_ = process;
    apiKey_ = key;
    smartFormattingServerLog().info(QStringLiteral("SmartFormattingServer: started llama-server on port %1").arg(kPort));
    Telemetry::trackEvent(EventType::slmServerStarted, {{QStringLiteral("port"), kPort},
                                                        {QStringLiteral("binary_path"), *binary},
                                                        {QStringLiteral("model_path"), *modelPath}});
    scheduleWarmupRequest();
  } else {
    const QString error = process->errorString();
    smartFormattingServerLog().error(QStringLiteral("SmartFormattingServer: failed to start llama-server: %1").arg(error));
    Telemetry::trackEvent(EventType::slmServerStartFailed, {{QStringLiteral("reason"), QStringLiteral("process_launch_error")},
                                                            {QStringLiteral("error"), error},
                                                            {QStringLiteral("binary_path"), *binary},
                                                            {QStringLiteral("model_path"), *modelPath}});
    // QProcess does not emit finished for a program that failed to start, so the deletion has to
    // be requested here.
    process->deleteLater();
    process_ = nullptr;
  }
  isStarting_ = false;
}

void SmartFormattingServer::scheduleWarmupRequest() {
  const int port = kPort;
  QPointer<SmartFormattingServer> self(this);
  // The port is fixed when the timer is set, but the key is read when it fires.
  warmupTimer_ = Clock::shared().after(std::chrono::seconds(4), [self, port] {
    if (self) sendWarmupRequest(port, self->apiKey_);
  });
}

void SmartFormattingServer::processEnded(QProcess* process, int exitCode, bool crashed, const QByteArray& head) {
  // Stateful: a character cut at the end of the kept bytes is left out
  // rather than counted as an error.
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString stderrText = decoder.decode(head);
  // Output with invalid UTF-8 is dropped as a whole; the end is still reported, with an empty
  // excerpt.
  if (decoder.hasError()) stderrText.clear();
  const QString excerpt = stderrText.left(kStderrReportedChars);

  // On a signal QProcess reports the signal number as the exit code; 15 is
  // our own terminate().
  const bool orderly = exitCode == 0 || exitCode == 15;
  const QString line = QStringLiteral("SmartFormattingServer: llama-server terminated (exit=%1) stderr=%2").arg(QString::number(exitCode), Log::field(excerpt));
  // Exit code 0 gives an info line only. Exit code 1 gives an error line and an event with reason
  // "exit"; a crash on signal 11 gives the same with "uncaughtSignal".
  if (orderly) {
    smartFormattingServerLog().info(line);
  } else {
    smartFormattingServerLog().error(line);
    Telemetry::trackEvent(EventType::slmServerTerminated,
                          {{QStringLiteral("exit_code"), exitCode},
                           {QStringLiteral("termination_reason"), crashed ? QStringLiteral("uncaughtSignal") : QStringLiteral("exit")},
                           {QStringLiteral("stderr"), excerpt}});
  }
  // If terminate() ran and a new child was started before the old one's end arrived, process_
  // points to the new child and its key must survive.
  if (process_ == process) {
    process_ = nullptr;
    apiKey_.clear();
  }
  isStarting_ = false;
}

// Does not wait for the child to end. The QProcess object stays alive as a child of this one, and
// its finished handler still reports and deletes it.
void SmartFormattingServer::terminate() {
  if (process_) process_->terminate();
  process_ = nullptr;
  apiKey_.clear();
  isStarting_ = false;
}
