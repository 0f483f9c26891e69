#pragma once

#include "context/context_config.h"

#include <QByteArray>
#include <QHostAddress>

#include <functional>
#include <memory>
#include <mutex>

class ContextStore;
class QTcpServer;
class QTcpSocket;

// The loopback endpoint the editor extension posts its workspaces to: one
// small HTTP POST /context per connection, handed to the store, answered
// with one fixed reply, then closed. Only a local client is heard: the
// listener binds the loopback address alone, and a request whose Host is not
// that address and port, or that carries a foreign Origin (a web page in a
// browser), is refused and changes nothing.
class ContextServer : public std::enable_shared_from_this<ContextServer> {
 public:
  static std::shared_ptr<ContextServer> create(ContextConfig config, std::shared_ptr<ContextStore> store);
  ~ContextServer();

  ContextServer(const ContextServer&) = delete;
  ContextServer& operator=(const ContextServer&) = delete;

  // Starts listening on the main thread (at once when called there) and
  // calls `onReady` there once, the first time the listener is ready. A
  // listener that cannot bind logs it and never becomes ready. Any thread.
  void start(std::function<void()> onReady);

  // Main thread; for tests and diagnostics. Port 0 until listening.
  quint16 serverPort() const;
  QHostAddress serverAddress() const;
  bool isListening() const;

  // The reply to every request it hears.
  static QByteArray okReply();

 private:
  ContextServer(ContextConfig config, std::shared_ptr<ContextStore> store);
  void listenOnMain();
  void acceptPending();
  void handleBody(const QByteArray& body) const;

  class Connection;

  const ContextConfig config_;
  std::shared_ptr<ContextStore> store_;
  std::unique_ptr<QTcpServer> listener_;
  std::mutex callbackMutex_;
  std::function<void()> onReady_;
  bool didSignalReady_ = false;
};
