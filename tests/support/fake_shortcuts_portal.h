#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class QThread;
class FakeShortcutsPortalObject;

// The desktop portal's GlobalShortcuts interface on the session bus
// ("org.freedesktop.portal.Desktop", /org/freedesktop/portal/desktop) as
// the portal documents it: CreateSession and BindShortcuts answer with a
// request object whose Response signal carries the results, Activated and
// Deactivated come on request. Answers on a thread and bus connection of its
// own. Tests using it hold the "portal" lock.
class FakeShortcutsPortal {
 public:
  struct Script {
    unsigned version = 2;
    // BindShortcuts' response: 0 bound, 1 the user cancelled, 2 other.
    unsigned bindResponse = 0;
    // The trigger the desktop reports per shortcut id; an id missing here
    // gets its preferred trigger, an empty text leaves it unbound.
    QMap<QString, QString> triggers;
  };

  explicit FakeShortcutsPortal(Script script);
  ~FakeShortcutsPortal();

  bool isRegistered() const { return registered_; }
  // Emits Activated / Deactivated for `id` on the last session made.
  void press(const QString& id);
  void release(const QString& id);

  // What the client asked for.
  QStringList boundIds() const;
  QMap<QString, QString> preferredTriggers() const;
  int configureCalls() const;
  QString session() const;

 private:
  QString connectionName_;
  bool registered_ = false;
  std::unique_ptr<QThread> thread_;
  FakeShortcutsPortalObject* object_ = nullptr;
};
