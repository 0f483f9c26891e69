#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;

// One running instance per user. A later start hands its arguments (deep
// links, command-line actions, or nothing: a reopen) to the running instance
// over a local socket in the user's runtime folder, and exits. The message is
// one line of JSON, an array of strings; the instance answers "ok" once it
// has taken one, "error <why>" for anything else, and only to a peer of its
// own user.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // `<runtime dir>/instance.sock`.
  static QString socketPath();

  static constexpr int answerTimeoutMs = 3000;

  struct HandOff {
    enum class Outcome {
      taken,       // the running instance took the arguments
      noInstance,  // nobody listens there: this start is the instance
      noAnswer,    // an instance is there but did not answer in time
      refused,     // it answered that it did not take them
    };
    Outcome outcome = Outcome::noInstance;
    // For noAnswer and refused: why, in a few words for the user.
    QString reason;
  };

  // Client side, usable before the application object exists. Only a
  // socket that refuses the connection (or no socket) means no instance: one
  // that accepted it belongs to a live instance, however slow.
  static HandOff handOff(const QStringList& arguments, const QString& path = socketPath());

  // Server side: takes over a socket file that refuses connections (left by
  // a dead instance), never one that an instance still accepts on.
  bool listen(const QString& path = socketPath());

 Q_SIGNALS:
  void argumentsReceived(const QStringList& arguments);

 private:
  void acceptConnections();

  std::unique_ptr<QLocalServer> server_;
};
