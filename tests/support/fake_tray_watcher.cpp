/*
 * Puts the watcher on the process's shared session bus connection, object first and name second,
 * so whoever sees the name can already call it.
 */
#include "tests/support/fake_tray_watcher.h"

#include <QDBusConnection>

bool FakeTrayWatcher::claim() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
         bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

// The shared connection outlives this object, so the name must be given back here.
FakeTrayWatcher::~FakeTrayWatcher() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
  bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
}
