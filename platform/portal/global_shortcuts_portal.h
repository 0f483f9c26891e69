#pragma once

#include <QDBusArgument>
#include <QDBusMessage>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PortalHeldShortcuts;

// One shortcut as the portal's a(sa{sv}) carries it: its id and its
// properties (description, preferred_trigger, trigger_description).
struct PortalShortcutEntry {
  QString id;
  QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcutEntry)
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry);
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry);
// Registers the type and its list with Qt D-Bus (once is enough, again is harmless).
void registerPortalShortcutTypes();

// The desktop's own global shortcuts through xdg-desktop-portal's
// GlobalShortcuts interface (KDE Plasma, GNOME 48 and later, Hyprland):
// one session per process, our shortcuts bound with their preferred
// triggers, and their activations as presses and releases, so a held
// shortcut holds. The desktop decides the triggers and may ask the user;
// what it reports is kept per shortcut, and followed when it changes them.
// A session the desktop closes is made and bound again. An answer of
// another D-Bus type than the portal documents is a failed answer. Main
// thread.
class GlobalShortcutsPortal : public QObject {
  Q_OBJECT

 public:
  struct Shortcut {
    QString id;
    QString description;
    QString preferredTrigger;  // e.g. "CTRL+SHIFT+space"; empty for none
  };

  enum class State {
    idle,
    unavailable,  // no portal, or one without GlobalShortcuts
    binding,      // waiting for the desktop (it may be asking the user)
    bound,        // see triggerDescription() for each shortcut
    declined,     // the user cancelled the desktop's dialog
    failed,       // the desktop refused for another reason, or did not answer
  };

  explicit GlobalShortcutsPortal(QObject* parent = nullptr);
  ~GlobalShortcutsPortal() override;

  // The process's session, idle until the application starts it on a
  // Wayland session; the windows read it where they show a key.
  static GlobalShortcutsPortal& shared();
  // Whether the desktop's shortcuts stand in for our own key listener:
  // the portal answered, whatever it bound.
  bool isInUse() const { return state_ == State::binding || state_ == State::bound || state_ == State::declined; }
  // The text a window shows for a shortcut while the portal is in use:
  // the desktop's trigger, or the catalogue's words for an unset or
  // declined one; none while it is not in use.
  std::optional<QString> displayText(const QString& id) const;

  // Creates the session and binds `shortcuts`, without waiting: the
  // portal's version is read first, then the session and the binding
  // follow as the answers come; stateChanged tells each step. A start
  // while the version is still being read only updates the shortcuts.
  void start(const QList<Shortcut>& shortcuts);
  State state() const { return state_; }
  // Failed because a request of ours had no answer within its time limit
  // (PortalRequest::responseTimeout), the desktop's dialog left open, say.
  bool unanswered() const { return state_ == State::failed && unanswered_; }
  // What the desktop reports as the shortcut's trigger ("Ctrl+Shift+Space");
  // empty when it left the shortcut unbound.
  QString triggerDescription(const QString& id) const { return triggers_.value(id); }
  bool isBound(const QString& id) const { return triggers_.contains(id) && !triggers_.value(id).isEmpty(); }
  // Whether the desktop can show its own dialog to change the triggers
  // (version 2's ConfigureShortcuts).
  bool canConfigure() const { return version_ >= 2 && !session_.isEmpty(); }
  // Asks the desktop to show that dialog. False when it has none (nothing
  // sent); otherwise `done` hears later, while `context` lives, whether
  // the desktop took the call.
  bool configure(QObject* context = nullptr, std::function<void(bool opened)> done = {});
  // Calls `done` once the user holds none of our shortcuts (an Activated
  // without its Deactivated): keys sent while one is held would meet its
  // modifiers. True: released, or none held (then before this returns);
  // false: one still held after `wait`, on the Clock. Nothing waits
  // meanwhile: `done` runs from the key signal or the timer.
  void whenReleased(std::chrono::milliseconds wait, std::function<void(bool released)> done);

 Q_SIGNALS:
  void pressed(const QString& id);
  void released(const QString& id);
  void stateChanged();

 private Q_SLOTS:
  // Qt D-Bus refuses a typed slot for these (connect answers false), so
  // each message comes whole.
  // Activated and Deactivated of our session: a press and a release.
  void onKeySignal(const QDBusMessage& message);
  void onShortcutsChanged(const QDBusMessage& message);
  void onSessionClosed(const QDBusMessage& message);

 private:
  void onVersion(const QDBusMessage& reply);
  void followSignals();
  void createSession();
  void onCreateSessionResponse(uint response, const QVariantMap& results);
  void onBindResponse(uint response, const QVariantMap& results);
  // Calls `method` through a request whose Response goes to `answered`; a
  // call that fails leaves the state failed.
  void request(const QString& method, QList<QVariant> arguments, QVariantMap options,
               void (GlobalShortcutsPortal::*answered)(uint, const QVariantMap&));
  void setState(State state);
  // Keeps the triggers a BindShortcuts answer or ShortcutsChanged names;
  // false (nothing kept) when `shortcuts` is not the documented a(sa{sv}).
  bool takeShortcuts(const QVariant& shortcuts);

  State state_ = State::idle;
  bool readingVersion_ = false;
  bool following_ = false;
  bool unanswered_ = false;
  // Moves with each new session: answers to the requests of an earlier one
  // are not taken.
  int generation_ = 0;
  uint version_ = 0;
  QString session_;
  std::unique_ptr<PortalHeldShortcuts> held_;
  QList<Shortcut> shortcuts_;
  QMap<QString, QString> triggers_;
};
