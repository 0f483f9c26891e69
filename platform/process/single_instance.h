#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

// One running instance per user. A later start hands its arguments (deep
// links, command-line actions, or nothing: a reopen) to the running instance
// over a local socket in the user's runtime folder, and exits. The message is
// one line of JSON, an array of strings; the instance answers "ready" once it
// has taken and checked one, "error <why>" for anything it will not run, and
// only to a peer of its own user. After "ready" the start, still waiting,
// confirms with "go", and only then do the arguments run: a start that gave
// up closes its socket instead, so a command it said did not reach the
// instance never runs later. An instance of the version before answers "ok"
// and runs the arguments as it answers: for the start they were taken. A
// reason is one line: its backslashes and line breaks escaped (\\, \n, \r),
// cut to maxReasonBytes.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // `<runtime dir>/instance.sock`.
  static QString socketPath();

  static constexpr int answerTimeoutMs = 3000;
  // A refusal's reason, in UTF-8 before its escapes; and the most of an
  // answer a start reads.
  static constexpr qsizetype maxReasonBytes = 1000;
  static constexpr qsizetype maxAnswerBytes = 4096;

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
  // a dead instance), never one that an instance still accepts on. A lock
  // file beside the socket makes it one start at a time: of two first
  // starts at the same moment only one listens, the other finds its socket.
  bool listen(const QString& path = socketPath());

  // Why arguments would not run, or none when they would: those it names
  // are answered "error <why>" and never received. Unset, all are taken.
  using Check = std::function<std::optional<QString>(const QStringList& arguments)>;
  void setCheck(Check check) { check_ = std::move(check); }

 Q_SIGNALS:
  void argumentsReceived(const QStringList& arguments);

 private:
  void acceptConnections();
  // `answered`: the arguments answered "ready", waiting for the start's "go".
  void readLines(QLocalSocket* socket, std::shared_ptr<std::optional<QStringList>> answered);

  std::unique_ptr<QLocalServer> server_;
  Check check_;
};
