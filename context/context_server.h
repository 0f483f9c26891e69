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
//
// Any local process can reach a loopback port, so a request must also carry
// this launch's secret in `tokenHeader`; the secret is written, before the
// listener is announced ready, to a file only the user can read
// (`tokenFilePath()`), where the extension reads it. A request without it, or
// with another, is answered 401 and changes nothing.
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

  // The reply to every request it hears, and to those without the secret.
  static QByteArray okReply();
  static QByteArray unauthorizedReply();

  static constexpr const char* tokenHeader = "X-Zoved-Context-Token";
  // <runtime folder>/context-token, 0600 in a 0700 folder.
  static QString tokenFilePath();
  // This launch's secret (hex); empty until listening. Main thread.
  QByteArray token() const { return token_; }

 private:
  ContextServer(ContextConfig config, std::shared_ptr<ContextStore> store);
  void listenOnMain();
  void acceptPending();
  void handleBody(const QByteArray& body) const;

  class Connection;

  const ContextConfig config_;
  std::shared_ptr<ContextStore> store_;
  std::unique_ptr<QTcpServer> listener_;
  QByteArray token_;
  std::mutex callbackMutex_;
  std::function<void()> onReady_;
  bool didSignalReady_ = false;
};
