/*
 * Sends notifications to the desktop's server over the session bus, either plainly through show()
 * or with a click and a completion callback through post(). For a notice with a click, post()
 * first makes sure the shared click table is listening, then sends the call, and stores the click
 * under the id in the server's reply. A later action signal looks that id up and runs the click;
 * the closed signal removes it.
 */
#include "platform/desktop_notifications.h"

#include "platform/desktop_settings.h"
#include "platform/main_queue.h"
#include "platform/shared_instances.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <unordered_map>

namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// The clicks of the notices on screen, by the server's id. The server tells
// every client of every action, so only ids it gave us count.
class NoticeClicks : public QObject {
  Q_OBJECT

 public:
  // Subscribes on construction, so the first use of the shared instance is what starts the
  // listening.
  NoticeClicks() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(notificationsService, notificationsPath, notificationsService, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(notificationsService, notificationsPath, notificationsService, QStringLiteral("NotificationClosed"),
                this, SLOT(notificationClosed(uint, uint)));
  }

  // Called once the server has answered, since the id is not known earlier. An id that is already
  // present gets the new click in place of the old.
  void remember(uint id, std::function<void()> onClick) { clicks_[id] = std::move(onClick); }

 private Q_SLOTS:
  void actionInvoked(uint id, const QString& action) {
    // Must match the action key that post() puts into the actions list.
    if (action != QLatin1String("default")) return;
    const auto found = clicks_.find(id);
    // Reached for notices of other programs, and for our own once they have been closed.
    if (found == clicks_.end()) return;
    // A copy: the click may post another notice, which may rehash the map.
    const std::function<void()> onClick = found->second;
    // The entry is kept after the click; only the closed signal removes it.
    onClick();
  }

  // Erasing an id that was never remembered does nothing, so other programs' notices need no
  // check.
  void notificationClosed(uint id, uint /*reason*/) { clicks_.erase(id); }

 private:
  std::unordered_map<uint, std::function<void()>> clicks_;
};

}  // namespace

namespace DesktopNotifications {

std::optional<bool> serverAvailable() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus) return std::nullopt;
  // If the query itself fails, value() is a default-constructed false, so the result reads as no
  // server.
  return bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
}

bool openSettings() { return DesktopSettings::openPanel(DesktopSettings::Panel::notifications) == DesktopSettings::Opened::yes; }

bool show(const QString& summary, const QString& body) {
  // Comparing the optional with true rejects both "no bus" and "no server" in one test.
  if (serverAvailable() != true) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("Notify"));
  // Application name, no notification to replace, the desktop entry's icon,
  // no actions, the server's own time-out.
  call << QStringLiteral("Zoved") << 0U << QStringLiteral("zoved") << summary << body << QStringList()
       << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("zoved")}} << -1;
  // True means the message was queued on the connection, not that the server accepted or displayed
  // it.
  return QDBusConnection::sessionBus().send(call);
}

void post(const Notice& notice, std::function<void(std::optional<QString> error)> done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // Queued instead of called directly, so the callback does not run before post() has returned.
    if (done) MainQueue::async([done] { done(QStringLiteral("no session bus")); });
    return;
  }
  // Listening before the notice goes out, so no click can come first.
  if (notice.onClick) SharedInstances::get<NoticeClicks>();

  QStringList actions;
  // The list is flat, alternating action key and label: one click makes two entries, and no click
  // leaves it empty.
  if (notice.onClick) actions << QStringLiteral("default") << QStringLiteral("Open");
  QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("zoved")}};
  // Optional hints are left out entirely when their text is empty, so the server never sees an
  // empty sound name, identifier or category.
  if (!notice.soundName.isEmpty()) hints.insert(QStringLiteral("sound-name"), notice.soundName);
  if (!notice.identifier.isEmpty()) hints.insert(QStringLiteral("x-zoved-id"), notice.identifier);
  if (!notice.category.isEmpty()) hints.insert(QStringLiteral("x-zoved-category"), notice.category);
  QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsService,
                                                     QStringLiteral("Notify"));
  // The 0 asks for a new notice even when the identifier was used before, and -1 leaves the
  // time-out to the server.
  call << QStringLiteral("Zoved") << 0U << QStringLiteral("zoved") << notice.title << notice.body << actions << hints
       << -1;

  // The watcher has no parent, so the reply handler has to delete it.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [onClick = notice.onClick, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                     // Deletion waits for the event loop, so reading the reply from the watcher
                     // below is still valid.
                     finished->deleteLater();
                     const QDBusPendingReply<uint> reply = *finished;
                     if (reply.isError()) {
                       // A rejected notice has no id, so its click is dropped and only the error
                       // is reported.
                       if (done) done(reply.error().message());
                       return;
                     }
                     // The click is registered before done runs, so the callback can rely on it
                     // being in place.
                     if (onClick) SharedInstances::get<NoticeClicks>().remember(reply.value(), onClick);
                     if (done) done(std::nullopt);
                   });
}

}  // namespace DesktopNotifications

#include "desktop_notifications.moc"
