#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QDBusServiceWatcher;
class SerialQueue;

// Whether the keyboard types through an input method now rather than a
// plain keyboard layout, as the running input-method framework says over
// D-Bus: Fcitx 5's current input method ("keyboard-us" and the like are
// layouts), else IBus's global engine ("xkb:…" engines are layouts). No
// framework answering means a plain layout.
namespace InputMethod {

constexpr std::chrono::milliseconds defaultCallTimeout{250};

// Each asks its framework and waits up to `timeout` for the answer: never
// on the main thread (InputMethodWatch asks on a queue of its own). None
// when the framework does not run or answer.
std::optional<bool> fcitx5Answer(std::chrono::milliseconds timeout = defaultCallTimeout);
std::optional<bool> ibusAnswer(std::chrono::milliseconds timeout = defaultCallTimeout);
// Fcitx 5 first, then IBus; a plain layout when neither answers.
bool askInputMethodSelected(std::chrono::milliseconds timeout = defaultCallTimeout);

// IBus's engine names: "xkb:<layout>:<variant>:<language>" are layouts.
bool isIBusInputMethodEngine(const QString& engine);

}  // namespace InputMethod

// Follows the input method without asking on a timer: it asks once at
// start, again when Fcitx 5 comes or goes on the session bus or announces a
// change of its groups, and when the owner calls refresh() (at a switch of
// the front application); IBus's GlobalEngineChanged carries the new engine
// itself. Every question runs on a queue of its own with short time-outs, so
// a framework that hangs never holds the main thread. Main thread.
class InputMethodWatch : public QObject {
  Q_OBJECT

 public:
  static InputMethodWatch& shared();

  explicit InputMethodWatch(std::chrono::milliseconds callTimeout = InputMethod::defaultCallTimeout);
  ~InputMethodWatch() override;

  // Subscribes to the frameworks' notices and asks once; again does nothing.
  void start();
  // The last answer; a plain layout until the first one.
  bool isInputMethodSelected() const { return selected_; }
  // Asks again; a call while a question runs asks once more after it.
  void refresh();

 Q_SIGNALS:
  void changed(bool selected);
  // Each answer, changed or not.
  void answered();

 private Q_SLOTS:
  void onIBusEngineChanged(const QString& engine);
  void onFcitxChanged();

 private:
  void ask();
  void apply(bool selected);
  void followIBus();

  std::chrono::milliseconds callTimeout_;
  std::shared_ptr<SerialQueue> queue_;
  QDBusServiceWatcher* fcitxWatcher_ = nullptr;
  QString ibusFollowed_;  // the IBus connection's unique name we listen on
  bool started_ = false;
  bool asking_ = false;
  bool askAgain_ = false;
  bool selected_ = false;
};
