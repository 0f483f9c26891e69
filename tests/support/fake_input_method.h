#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QObject;
class QThread;

// An input-method framework on the test session bus, answering from a
// thread and connection of its own:
// - Fcitx 5: "org.fcitx.Fcitx5", /controller, org.fcitx.Fcitx.Controller1
//   CurrentInputMethod() → the current input method's name;
// - IBus: "org.freedesktop.IBus", /org/freedesktop/IBus, property
//   GlobalEngine → a serialized IBusEngineDesc with that name. IBus runs a
//   bus of its own; while this one lives IBUS_ADDRESS names the session
//   bus instead.
class FakeInputMethod {
 public:
  enum class Framework { fcitx5, ibus };
  FakeInputMethod(Framework framework, const QString& current);
  ~FakeInputMethod();

  bool isRegistered() const { return registered_; }
  // IBus also announces the change with GlobalEngineChanged.
  void setCurrent(const QString& name);
  // A framework that hangs: questions get no answer until it answers again.
  void setAnswering(bool answering);

 private:
  Framework framework_;
  QString connectionName_;
  QString service_;
  QString path_;
  bool registered_ = false;
  QByteArray savedAddress_;
  bool hadAddress_ = false;
  std::unique_ptr<QThread> thread_;
  QObject* object_ = nullptr;
};
