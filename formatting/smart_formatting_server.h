#pragma once

#include "platform/base/notification_center.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QProcess;
class Timer;

// Runs the local model server ("llama-server") as a child process on the
// loopback interface for the on-device formatter: one server at most, warmed
// up 4 s after its launch, stopped at quit, never restarted after it ends by
// itself. Each launch gets a random API key that every request must carry,
// so other local users cannot use (or probe) the server.
//
// Inert while SmartFormattingSettings::isLocalSLMEnabled() is false: a start
// request then only logs that it was skipped.
//
// Main thread: QProcess and the HTTP client live there; startIfNeeded()
// may be called from any thread and queues the start.
class SmartFormattingServer : public QObject {
 public:
  static constexpr int kPort = 49999;

  SmartFormattingServer();
  ~SmartFormattingServer() override;

  static SmartFormattingServer& shared();

  int port() const { return kPort; }
  // The running server's key ("Authorization: Bearer <key>"); empty when
  // none was launched.
  QByteArray apiKey() const { return apiKey_; }
  bool isRunning() const;

  void startIfNeeded();
  // On smartFormattingModelBecameAvailable: starts only when the stored
  // backend is the local one.
  void handleModelBecameAvailable();
  // Sends the terminate signal and forgets the process; its end is still
  // reported (as orderly) while the application runs.
  void terminate();

  // Beside our executable, else on PATH: where a packaged program of ours
  // would be.
  static std::optional<QString> llamaServerBinaryPath();
  static QStringList arguments(const QString& modelPath, int port, const QByteArray& apiKey);

 private:
  void start();
  void scheduleWarmupRequest();
  void processEnded(QProcess* process, int exitCode, bool crashed, const QByteArray& stderrHead);

  QProcess* process_ = nullptr;  // child of this; deleted once it has ended
  bool isStarting_ = false;
  QByteArray apiKey_;
  std::unique_ptr<Timer> warmupTimer_;
  ObserverToken modelObserver_;
};
