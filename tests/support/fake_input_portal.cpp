/*
 * Plays the portal by reading raw D-Bus messages, so one object on one path serves global
 * shortcuts, remote desktop and the version property. A call is logged in handleMessage, then
 * answered at once, later or not at all as the script says; answer() sends the method's reply and,
 * for request methods, a Response signal on the request's path. Answers and timers run on the
 * portal's thread, while the test's thread sends signals and reads the records, so a mutex guards
 * what they share. Teardown drops waiting answers before it leaves the bus and stops the thread.
 */
#include "tests/support/fake_input_portal.h"

#include "platform/portal/global_shortcuts_portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <functional>

namespace {
const QString shortcutsPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString shortcutsPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsPortalInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
}  // namespace

class FakeInputPortalObject : public QDBusVirtualObject {
 public:
  FakeInputPortalObject(FakeInputPortal::Script script, QString connectionName)
      : script_(std::move(script)), connectionName_(std::move(connectionName)) {}

  QString introspect(const QString&) const override {
    return QStringLiteral("<interface name=\"org.freedesktop.portal.GlobalShortcuts\"/>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const std::chrono::milliseconds delay = script_.answerDelays.value(message.member(), std::chrono::milliseconds(0));
    {
      QMutexLocker lock(&mutex_);
      // Logged before the delay is acted on: a call scripted as `never` shows up in calls() but
      // not in answered().
      calls_ << message.member();
    }
    // True tells Qt D-Bus that the message is dealt with, so it sends no error and the caller
    // waits until its own time-out.
    if (delay == FakeInputPortal::never) return true;
    if (delay.count() == 0) return answer(message, connection);
    // Message and connection are captured by value, since the answer runs after this function has
    // returned.
    later(delay, [this, message, connection] { answer(message, connection); });
    return true;
  }

  // Stops answers still to come; on the portal's thread.
  void dropPendingAnswers() {
    // Set before the timers go: work that later() has queued but not yet started finds the flag
    // and makes no new timer.
    closing_ = true;
    qDeleteAll(findChildren<QTimer*>());
  }

  QStringList calls() const {
    QMutexLocker lock(&mutex_);
    return calls_;
  }
  QStringList answered() const {
    QMutexLocker lock(&mutex_);
    return answered_;
  }

 private:
  bool answer(const QDBusMessage& message, const QDBusConnection& connection) {
    {
      QMutexLocker lock(&mutex_);
      answered_ << message.member();
    }
    const QString member = message.member();
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == "Get") {
      // Only the interface is checked, so a Get for another property of it is answered with the
      // version too.
      if (message.arguments().value(0).toString() != shortcutsPortalInterface) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), {}));
      } else {
        const QVariant version = script_.versionValue.isValid() ? script_.versionValue : QVariant(script_.version);
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(version))));
      }
      return true;
    }
    if (message.interface() == QLatin1String("org.freedesktop.portal.RemoteDesktop")) {
      return handleRemoteDesktop(message, connection);
    }
    if (message.interface() != shortcutsPortalInterface) return false;
    // A portal's object paths carry the caller's unique name without its colon and with dots as
    // underscores: ":1.42" becomes "1_42".
    const QString sender = message.service().mid(1).replace('.', '_');
    const QVariantMap options = message.arguments().isEmpty()
                                    ? QVariantMap()
                                    : qdbus_cast<QVariantMap>(message.arguments().constLast());
    // Worked out for each shortcuts call before the method is known, so with unpredictable paths a
    // ConfigureShortcuts call uses up a number as well.
    const QString request = requestPath(sender, options);
    if (member == "CreateSession") {
      const QString session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                                  .arg(sender, options.value("session_handle_token").toString());
      {
        QMutexLocker lock(&mutex_);
        session_ = session;
      }
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
      respond(connection, message, request, 0, {{"session_handle", session}});
      return true;
    }
    if (member == "BindShortcuts") {
      QList<PortalShortcutEntry> asked;
      message.arguments().value(1).value<QDBusArgument>() >> asked;
      QList<PortalShortcutEntry> bound;
      {
        QMutexLocker lock(&mutex_);
        // The ids are those of the latest bind alone, while preferred_ keeps entries from earlier
        // binds.
        boundIds_.clear();
        for (const PortalShortcutEntry& entry : asked) {
          // Noted before the trigger is known, so boundIds() also lists ids that end up without
          // one.
          boundIds_ << entry.id;
          const QString preferred = entry.properties.value("preferred_trigger").toString();
          preferred_.insert(entry.id, preferred);
          // A scripted trigger wins over the preferred one. With "CTRL+a" preferred and no script
          // entry the id is bound to "CTRL+a"; with an empty script entry it is left out of the
          // result.
          const QString trigger = script_.triggers.value(entry.id, preferred);
          if (trigger.isEmpty()) continue;
          bound.append({entry.id, {{"description", entry.properties.value("description")},
                                   {"trigger_description", trigger}}});
        }
      }
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
      QVariantMap results;
      if (script_.bindResponse == 0) results.insert("shortcuts", QVariant::fromValue(bound));
      respond(connection, message, request, script_.bindResponse, results);
      return true;
    }
    if (member == "ConfigureShortcuts") {
      {
        QMutexLocker lock(&mutex_);
        ++configureCalls_;
      }
      // A plain reply: this method returns no request path here and no Response follows.
      connection.send(message.createReply());
      return true;
    }
    connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
    return true;
  }

  bool handleRemoteDesktop(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString member = message.member();
    const QString sender = message.service().mid(1).replace('.', '_');
    // NotifyKeyboardKeysym has its options second, before the key and its state; the other methods
    // handled here have them last. Without arguments the index is -1 and value() gives an empty
    // map.
    const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(member == "NotifyKeyboardKeysym" ? 1 : message.arguments().size() - 1));
    const QString request = requestPath(sender, options);
    if (member == "CreateSession") {
      const QString session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                                  .arg(sender, options.value("session_handle_token").toString());
      {
        QMutexLocker lock(&mutex_);
        // Kept apart from session_, so a client can hold a shortcuts session and a remote one
        // together and closeSession can end either.
        remoteSession_ = session;
      }
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
      respond(connection, message, request, 0, {{"session_handle", session}});
      return true;
    }
    if (member == "SelectDevices") {
      {
        QMutexLocker lock(&mutex_);
        selectDevices_.append(options);
      }
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
      respond(connection, message, request, 0, {});
      return true;
    }
    if (member == "Start") {
      QVariantMap results;
      uint response = 0;
      {
        QMutexLocker lock(&mutex_);
        ++starts_;
        // Tokens are single-use: one taken restores without asking.
        const QString offered = selectDevices_.isEmpty() ? QString() : selectDevices_.last().value("restore_token").toString();
        // remove() tests and uses up the token in one step. With prefix "t" and startResponse 0, a
        // first Start without a token asks and issues "t-1"; offering "t-1" restores without
        // asking and issues "t-2"; offering "t-1" again asks and answers with
        // refusedTokenResponse.
        const bool restored = !offered.isEmpty() && issued_.remove(offered);
        if (!restored) ++asks_;
        // refusedTokenResponse is for a token offered but not known; a Start with no token, or
        // with one restored, gets startResponse.
        response = !restored && !offered.isEmpty() ? script_.refusedTokenResponse : script_.startResponse;
        if (response == 0) {
          const QString token = QStringLiteral("%1-%2").arg(script_.restoreTokenPrefix).arg(starts_);
          issued_.insert(token);
          results = {{"devices", QVariant::fromValue(uint(1))}, {"restore_token", token}};
        }
      }
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
      respond(connection, message, request, response, results);
      return true;
    }
    if (member == "NotifyKeyboardKeysym") {
      {
        QMutexLocker lock(&mutex_);
        if (failingSessions_.contains(message.arguments().value(0).value<QDBusObjectPath>().path())) {
          connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                   QStringLiteral("the key was not taken")));
          return true;
        }
        keysyms_.append({message.arguments().value(2).toInt(), message.arguments().value(3).toUInt()});
      }
      connection.send(message.createReply());
      return true;
    }
    connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
    return true;
  }

 public:
  QList<QVariantMap> selectDevices() const {
    QMutexLocker lock(&mutex_);
    return selectDevices_;
  }
  QList<QPair<int, uint>> keysyms() const {
    QMutexLocker lock(&mutex_);
    return keysyms_;
  }
  int starts() const {
    QMutexLocker lock(&mutex_);
    return starts_;
  }
  int consentAsks() const {
    QMutexLocker lock(&mutex_);
    return asks_;
  }

  void emitKey(const char* signalName, const QString& id) {
    // The cast fixes the timestamp's D-Bus type as an unsigned 64-bit number; a plain 0 would go
    // out as a 32-bit one.
    sendKeySignal(QString::fromLatin1(signalName),
                  {QVariant::fromValue(QDBusObjectPath(session())), id, QVariant::fromValue(qulonglong(0)), QVariantMap()});
  }

  void sendKeySignal(const QString& name, const QVariantList& values) {
    QDBusMessage signal = QDBusMessage::createSignal(shortcutsPortalPath, shortcutsPortalInterface, name);
    signal.setArguments(values);
    sent(signal);
  }

  void releaseLater(const QString& id, std::chrono::milliseconds delay) {
    later(delay, [this, id] { emitKey("Deactivated", id); });
  }

  void changeShortcuts(const QMap<QString, QString>& triggers) {
    QList<PortalShortcutEntry> bound;
    // Goes through the ids of the last bind, in its order: a trigger for an id that was not asked
    // for is ignored, and an id without a trigger is left out.
    for (const QString& id : boundIds()) {
      const QString trigger = triggers.value(id);
      if (!trigger.isEmpty()) bound.append({id, {{"trigger_description", trigger}}});
    }
    sendShortcutsChanged(QVariant::fromValue(bound));
  }

  void sendShortcutsChanged(const QVariant& shortcuts) {
    QDBusMessage signal =
        QDBusMessage::createSignal(shortcutsPortalPath, shortcutsPortalInterface, QStringLiteral("ShortcutsChanged"));
    signal << QVariant::fromValue(QDBusObjectPath(session())) << shortcuts;
    sent(signal);
  }

  void closeSession(const QString& interface) {
    QString path;
    {
      QMutexLocker lock(&mutex_);
      // Only "RemoteDesktop" selects the remote session; another value means the shortcuts one.
      // The closed remote session also refuses keys from now on.
      path = interface == QLatin1String("RemoteDesktop") ? remoteSession_ : session_;
      if (interface == QLatin1String("RemoteDesktop")) failingSessions_.insert(path);
    }
    // The mutex is free again here, as sent() takes it and QMutex is not recursive.
    QDBusMessage signal =
        QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
    signal << QVariantMap();
    sent(signal);
  }

  void failKeysOfLastSession() {
    QMutexLocker lock(&mutex_);
    // Breaks the session without a Closed signal, so the client learns of it from the failing key
    // call.
    failingSessions_.insert(remoteSession_);
  }

  QString session() const {
    QMutexLocker lock(&mutex_);
    return session_;
  }
  QStringList boundIds() const {
    QMutexLocker lock(&mutex_);
    return boundIds_;
  }
  QMap<QString, QString> preferred() const {
    QMutexLocker lock(&mutex_);
    return preferred_;
  }
  int configureCalls() const {
    QMutexLocker lock(&mutex_);
    return configureCalls_;
  }

 private:
  // Runs `work` on the portal's thread after `delay`, unless the portal
  // goes first.
  void later(std::chrono::milliseconds delay, std::function<void()> work) {
    // A QTimer has to be made and started on the thread it lives on, and callers such as
    // releaseLater() come from the test's thread, so the setup is queued to the portal's.
    QMetaObject::invokeMethod(
        this,
        [this, delay, work = std::move(work)] {
          if (closing_) return;
          auto* timer = new QTimer(this);
          timer->setSingleShot(true);
          QObject::connect(timer, &QTimer::timeout, this, [timer, work] {
            // Deleted from the event loop, as the timer is still emitting its signal and holds the
            // lambda that runs `work`.
            timer->deleteLater();
            work();
          });
          timer->start(delay);
        },
        Qt::QueuedConnection);
  }

  QString requestPath(const QString& sender, const QVariantMap& options) {
    // Built from the caller's name and its token, this path is known to the client before it
    // calls, so it can listen for the Response in advance.
    if (!script_.unpredictableRequestPaths) {
      return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, options.value("handle_token").toString());
    }
    // Takes the mutex, so callers work out the path before they lock it. The first path ends in
    // own_1.
    QMutexLocker lock(&mutex_);
    return QStringLiteral("/org/freedesktop/portal/desktop/request/own_%1").arg(++ownRequests_);
  }

  // Sends a signal, noting it among the calls.
  void sent(const QDBusMessage& signal) {
    {
      QMutexLocker lock(&mutex_);
      // Calls and these signals share one list in order of time; Response goes out through
      // respond() and is not in it.
      calls_ << signal.member();
    }
    QDBusConnection(connectionName_).send(signal);
  }

  void respond(const QDBusConnection& connection, const QDBusMessage& call, const QString& request, uint response,
               QVariantMap results) {
    // The method's reply has gone out by now, so the client holds a request that gets no Response.
    if (script_.withheldResponses.contains(call.member())) return;
    const QVariantMap override = script_.resultsOverride.value(call.member());
    for (auto it = override.begin(); it != override.end(); ++it) results.insert(it.key(), it.value());
    QDBusMessage signal =
        QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    // Replaces the whole argument list, code and results alike, so resultsOverride has no effect
    // here.
    if (script_.responseValues.contains(call.member())) {
      signal.setArguments(script_.responseValues.value(call.member()));
    } else {
      signal << response << results;
    }
    // A path the client learns from the reply: the answer waits until it
    // can listen there, as a user's answer would.
    if (script_.unpredictableRequestPaths) {
      later(std::chrono::milliseconds(300), [connection, signal] { connection.send(signal); });
    } else {
      connection.send(signal);
    }
  }

  const FakeInputPortal::Script script_;
  const QString connectionName_;
  mutable QMutex mutex_;
  QString session_;
  QString remoteSession_;
  // Paths are added and not taken out again: a session that fails stays failing.
  QSet<QString> failingSessions_;
  QStringList boundIds_;
  QMap<QString, QString> preferred_;
  int configureCalls_ = 0;
  QList<QVariantMap> selectDevices_;
  QList<QPair<int, uint>> keysyms_;
  int starts_ = 0;
  int asks_ = 0;
  QStringList calls_;
  QStringList answered_;
  bool closing_ = false;  // the portal's thread only
  int ownRequests_ = 0;
  QSet<QString> issued_;
};

FakeInputPortal::FakeInputPortal(Script script)
    : connectionName_(QStringLiteral("fake-input-portal-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      thread_(std::make_unique<QThread>()),
      object_(new FakeInputPortalObject(std::move(script), connectionName_)) {
  // The shortcut types must be known to Qt D-Bus before a BindShortcuts call is read or answered.
  registerPortalShortcutTypes();
  thread_->start();
  object_->moveToThread(thread_.get());
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
  registered_ = bus.isConnected() && bus.registerVirtualObject(shortcutsPortalPath, object_) && bus.registerService(shortcutsPortalService);
}

FakeInputPortal::~FakeInputPortal() {
  // Blocks until the portal's thread has dropped its timers, which belong to that thread. It needs
  // that thread's event loop running, and called on that thread it would deadlock.
  QMetaObject::invokeMethod(object_, [this] { object_->dropPendingAnswers(); }, Qt::BlockingQueuedConnection);
  {
    QDBusConnection bus(connectionName_);
    bus.unregisterService(shortcutsPortalService);
    bus.unregisterObject(shortcutsPortalPath);
  }
  QDBusConnection::disconnectFromBus(connectionName_);
  thread_->quit();
  thread_->wait();
  delete object_;
}

void FakeInputPortal::press(const QString& id) { object_->emitKey("Activated", id); }
void FakeInputPortal::release(const QString& id) { object_->emitKey("Deactivated", id); }
void FakeInputPortal::sendKeySignal(const QString& signal, const QVariantList& values) {
  object_->sendKeySignal(signal, values);
}
void FakeInputPortal::releaseLater(const QString& id, std::chrono::milliseconds delay) { object_->releaseLater(id, delay); }
void FakeInputPortal::changeShortcuts(const QMap<QString, QString>& triggers) { object_->changeShortcuts(triggers); }
void FakeInputPortal::closeSession(const QString& interface) { object_->closeSession(interface); }
void FakeInputPortal::sendShortcutsChanged(const QVariant& shortcuts) { object_->sendShortcutsChanged(shortcuts); }
void FakeInputPortal::failKeysOfLastSession() { object_->failKeysOfLastSession(); }
QStringList FakeInputPortal::boundIds() const { return object_->boundIds(); }
QMap<QString, QString> FakeInputPortal::preferredTriggers() const { return object_->preferred(); }
int FakeInputPortal::configureCalls() const { return object_->configureCalls(); }
QString FakeInputPortal::session() const { return object_->session(); }
QList<QVariantMap> FakeInputPortal::selectDevicesOptions() const { return object_->selectDevices(); }
QList<QPair<int, uint>> FakeInputPortal::keysyms() const { return object_->keysyms(); }
int FakeInputPortal::starts() const { return object_->starts(); }
int FakeInputPortal::consentAsks() const { return object_->consentAsks(); }
QStringList FakeInputPortal::calls() const { return object_->calls(); }
QStringList FakeInputPortal::answered() const { return object_->answered(); }
