/*
 * Sends the items as URIs to the session's file manager and leaves the answer to a watcher, so the
 * caller does not wait. The fallback runs at most once, either at once without a bus or later from
 * the reply handler.
 */
#include "platform/desktop/file_manager.h"

#include "platform/base/shared_instances.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

FileManager& FileManager::shared() { return SharedInstances::get<FileManager>(); }

std::unique_ptr<FileManager> FileManager::makeShared() { return std::make_unique<FileManager>(); }

void FileManager::showItems(const QList<QUrl>& items, std::function<void()> fallback) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // Runs before showItems() returns, unlike the fallback after a failed call.
    if (fallback) fallback();
    return;
  }
  QStringList uris;
  // Encoded, since the service expects URIs: a space in a file name travels as %20.
  for (const QUrl& url : items) uris << QString::fromUtf8(url.toEncoded());
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("ShowItems"));
  call << uris << QString();
  // Silence for 5000 ms counts as an error, so whatever the fallback captures must still be valid
  // that much later.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [fallback = std::move(fallback)](QDBusPendingCallWatcher* w) {
                     const bool failed = w->isError();
                     w->deleteLater();
                     if (failed && fallback) fallback();
                   });
}
