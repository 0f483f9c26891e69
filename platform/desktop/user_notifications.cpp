#include "platform/desktop/user_notifications.h"

#include "platform/base/main_queue.h"
#include "platform/base/shared_instances.h"
#include "platform/desktop/desktop_settings.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>

#include <unordered_map>
#include <vector>

namespace {

const QString userNoticesService = QStringLiteral("org.freedesktop.Notifications");
const QString userNoticesPath = QStringLiteral("/org/freedesktop/Notifications");

QString userNoticeMarkupEscaped(const QString& text) {
  QString escaped;
  escaped.reserve(text.size());
  for (const QChar c : text) {
    if (c == u'&') {
      escaped += QStringLiteral("&amp;");
    } else if (c == u'<') {
      escaped += QStringLiteral("&lt;");
    } else if (c == u'>') {
      escaped += QStringLiteral("&gt;");
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The notices on screen and what the server can do. The server tells every
// client of every action, so only ids it gave us count; a new server owning
// the name starts a new count.
class UserNoticeHub : public QObject {
  Q_OBJECT

 public:
  UserNoticeHub() : ownerWatch_(userNoticesService, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForOwnerChange) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(userNoticesService, userNoticesPath, userNoticesService, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(userNoticesService, userNoticesPath, userNoticesService, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
    connect(&ownerWatch_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString&) {
              // The server that gave out our ids left; late news of an
              // owner we no longer track changes nothing.
              if (!oldOwner.isEmpty() && oldOwner == idsOwner_) forgetNotices();
            });
  }

  QHash<QString, QList<UserNotifications::Action>> categories;
  UserNotifications::ResponseHandler handler;

  void post(const UserNotifications::Notice& notice, std::function<void(std::optional<QString>)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon) {
      fail(std::move(done), QStringLiteral("no session bus"));
      return;
    }
    const QDBusReply<QString> ownerReply = daemon->serviceOwner(userNoticesService);
    const QString owner = ownerReply.isValid() ? ownerReply.value() : QString();
    if (owner.isEmpty()) {
      fail(std::move(done), QStringLiteral("no notification server"));
      return;
    }
    if (owner != idsOwner_) {
      forgetNotices();
      idsOwner_ = owner;
    }
    if (capabilitiesOwner_ == owner) {
      send(owner, capabilities_, notice, std::move(done));
      return;
    }
    // Notices posted while the question is out wait for its answer, in
    // their order.
    waiting_.push_back({notice, std::move(done)});
    if (askingOwner_ == owner) return;
    askingOwner_ = owner;
    // Asked of the owner itself, so the answer belongs to the server the
    // notices go to.
    QDBusMessage ask =
        QDBusMessage::createMethodCall(owner, userNoticesPath, userNoticesService, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, owner](QDBusPendingCallWatcher* finished) {
      finished->deleteLater();
      // A newer owner's question is out: its answer sends the waiting.
      if (askingOwner_ != owner) return;
      askingOwner_.clear();
      const QDBusPendingReply<QStringList> reply = *finished;
      // A server that cannot tell gets plain text and no sound.
      capabilitiesOwner_ = owner;
      capabilities_ = reply.isError() ? QStringList() : reply.value();
      std::vector<Waiting> ready = std::move(waiting_);
      waiting_.clear();
      for (Waiting& w : ready) send(owner, capabilities_, w.notice, std::move(w.done));
    });
  }

 private Q_SLOTS:
  void actionInvoked(uint id, const QString& action) {
    const auto found = userInfos_.find(id);
    if (found == userInfos_.end() || !handler) return;
    // Copies: the handler may post another notice or replace itself.
    const QVariantMap userInfo = found->second;
    const UserNotifications::ResponseHandler respond = handler;
    respond(action, userInfo);
  }

  void notificationClosed(uint id, uint /*reason*/) { userInfos_.erase(id); }

 private:
  static void fail(std::function<void(std::optional<QString>)> done, const QString& error) {
    if (done) MainQueue::async([done = std::move(done), error] { done(error); });
  }

  void forgetNotices() {
    userInfos_.clear();
    idsOwner_.clear();
  }

  void send(const QString& owner, const QStringList& capabilities, const UserNotifications::Notice& notice,
            std::function<void(std::optional<QString>)> done) {
    QStringList actions;
    if (notice.offersClick) actions << UserNotifications::defaultActionID << QStringLiteral("Open");
    for (const UserNotifications::Action& action : categories.value(notice.category))
      actions << action.identifier << action.title;
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("zoved")}};
    if (!notice.soundName.isEmpty() && capabilities.contains(QStringLiteral("sound")))
      hints.insert(QStringLiteral("sound-name"), notice.soundName);
    if (!notice.identifier.isEmpty()) hints.insert(QStringLiteral("x-zoved-id"), notice.identifier);
    if (!notice.category.isEmpty()) hints.insert(QStringLiteral("x-zoved-category"), notice.category);
    // Bodies carry titles the user typed: a markup server must show them
    // as written.
    const QString body =
        capabilities.contains(QStringLiteral("body-markup")) ? userNoticeMarkupEscaped(notice.body) : notice.body;

    QDBusMessage call = QDBusMessage::createMethodCall(owner, userNoticesPath, userNoticesService, QStringLiteral("Notify"));
    // Replacing nothing: every notice is a new one. The server's own time-out.
    call << QStringLiteral("Zoved") << 0U << QStringLiteral("zoved") << notice.title << body << actions << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    const bool answers = !actions.isEmpty();
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, owner, answers, userInfo = notice.userInfo, done = std::move(done)](QDBusPendingCallWatcher* finished) {
              finished->deleteLater();
              const QDBusPendingReply<uint> reply = *finished;
              if (reply.isError()) {
                if (done) done(reply.error().message());
                return;
              }
              if (answers && owner == idsOwner_) userInfos_[reply.value()] = userInfo;
              if (done) done(std::nullopt);
            });
  }

  struct Waiting {
    UserNotifications::Notice notice;
    std::function<void(std::optional<QString>)> done;
  };

  QDBusServiceWatcher ownerWatch_;
  // The owner asked for its capabilities, while the answer is out.
  QString askingOwner_;
  std::vector<Waiting> waiting_;
  QString idsOwner_;
  std::unordered_map<uint, QVariantMap> userInfos_;
  // What the server named by capabilitiesOwner_ said it can do.
  QString capabilitiesOwner_;
  QStringList capabilities_;
};

}  // namespace

namespace UserNotifications {

std::optional<bool> serverAvailable() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus) return std::nullopt;
  return bus->isServiceRegistered(userNoticesService).value();
}

bool openSettings() { return DesktopSettings::openPanel(DesktopSettings::Panel::notifications) == DesktopSettings::Opened::yes; }

bool show(const QString& summary, const QString& body) {
  if (serverAvailable() != true) return false;
  QDBusMessage call =
      QDBusMessage::createMethodCall(userNoticesService, userNoticesPath, userNoticesService, QStringLiteral("Notify"));
  // Application name, no notification to replace, the desktop entry's icon,
  // no actions, the server's own time-out.
  call << QStringLiteral("Zoved") << 0U << QStringLiteral("zoved") << summary << body << QStringList()
       << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("zoved")}} << -1;
  return QDBusConnection::sessionBus().send(call);
}

void setCategories(const QHash<QString, QList<Action>>& categories) {
  SharedInstances::get<UserNoticeHub>().categories = categories;
}

void post(const Notice& notice, std::function<void(std::optional<QString> error)> done) {
  // The hub and its answers live on the main thread.
  if (!MainQueue::isMainThread()) {
    MainQueue::async([notice, done = std::move(done)]() mutable { post(notice, std::move(done)); });
    return;
  }
  SharedInstances::get<UserNoticeHub>().post(notice, std::move(done));
}

void setResponseHandler(ResponseHandler handler) { SharedInstances::get<UserNoticeHub>().handler = std::move(handler); }

}  // namespace UserNotifications

#include "user_notifications.moc"
