#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// A tray host as desktops with a status-notifier tray run one: the
// program's tray item registers here, and its menu is then reached over
// the session bus the way the tray reaches it. Its calls are answered on
// the thread that made it, while that thread runs its event loop.
class FakeTrayWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

 public:
  FakeTrayWatcher() = default;
  ~FakeTrayWatcher() override;
  FakeTrayWatcher(const FakeTrayWatcher&) = delete;
  FakeTrayWatcher& operator=(const FakeTrayWatcher&) = delete;

  bool isHostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList registeredItems() const { return items; }

  // Takes the watcher's name on the session bus; false when refused.
  bool claim();

  QStringList items;

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& service) { items << service; }
  void RegisterStatusNotifierHost(const QString&) {}
};
