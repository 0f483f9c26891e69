#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;

// One running instance per user. A later start hands its arguments (deep
// links, or nothing: a reopen) to the running instance over a local socket
// in the user's runtime folder, and exits.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // `<runtime dir>/instance.sock`.
  static QString socketPath();

  // Client side, usable before the application object exists: true when a
  // running instance took `arguments`.
  static bool handOff(const QStringList& arguments, const QString& path = socketPath());

  // Server side: takes over a stale socket left by a dead instance.
  bool listen(const QString& path = socketPath());

 Q_SIGNALS:
  void argumentsReceived(const QStringList& arguments);

 private:
  void acceptConnections();

  std::unique_ptr<QLocalServer> server_;
};
