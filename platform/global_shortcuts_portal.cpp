/*
 * Binds the application's shortcuts through the desktop's GlobalShortcuts portal and turns its
 * D-Bus signals into pressed and released. start() sets off a chain in which each reply triggers
 * the next step: read the version, follow the signals, create a session, bind the shortcuts.
 * state_ records how far the chain came or how it ended, and stateChanged tells listeners to read
 * displayText() again. The session path from the second reply is needed by the later steps and
 * decides which signals are ours.
 */
#include "platform/global_shortcuts_portal.h"

#include "platform/log.h"
#include "platform/portal_request.h"
#include "platform/shared_instances.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <functional>

namespace {

const Log& shortcutsLog() {
  static const Log l(QStringLiteral("GlobalShortcuts"));
  return l;
}

const QString& portalService = PortalRequest::service;
const QString& portalPath = PortalRequest::path;
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// A property read: a portal that takes longer is taken for none.
constexpr int versionTimeoutMs = 2000;

}  // namespace

// Reads the fields in the order in which they travel, id first and then the property map. The
// writing operator below must keep the same order, since the D-Bus signature follows from it.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry) {
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry) {
  argument.beginStructure();
  argument << entry.id << entry.properties;
  argument.endStructure();
  return argument;
}

// Qt D-Bus can only send or read custom types it knows. The list needs its own registration
// besides the entry, because BindShortcuts carries the list as one argument.
void registerPortalShortcutTypes() {
  qDBusRegisterMetaType<PortalShortcutEntry>();
  qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
}

// Registering here puts the types in place before start() can send anything.
GlobalShortcutsPortal::GlobalShortcutsPortal(QObject* parent) : QObject(parent) {
  registerPortalShortcutTypes();
}

GlobalShortcutsPortal::~GlobalShortcutsPortal() { PortalRequest::closeSession(session_); }

GlobalShortcutsPortal& GlobalShortcutsPortal::shared() { return SharedInstances::get<GlobalShortcutsPortal>(); }

// None in the remaining states, such as unavailable and failed, leaves the choice of text to the
// caller. A bound session can still lack single shortcuts, so the id is checked as well.
std::optional<QString> GlobalShortcutsPortal::displayText(const QString& id) const {
  switch (state_) {
    case State::bound: return isBound(id) ? triggerDescription(id) : QStringLiteral("Not set in your desktop");
    case State::declined: return QStringLiteral("Declined in your desktop");
    case State::binding: return QStringLiteral("Waiting for your desktop");
    default: return std::nullopt;
  }
}

// Silent when the state stays the same. Code that changes the triggers without changing the state
// has to emit stateChanged itself.
void GlobalShortcutsPortal::setState(State state) {
  if (state_ == state) return;
  state_ = state;
  Q_EMIT stateChanged();
}

void GlobalShortcutsPortal::start(const QList<Shortcut>& shortcuts) {
  // Stored before the guard, so a second start() during the version read sends no second query but
  // still has its newer list bound.
  shortcuts_ = shortcuts;
  if (readingVersion_) return;
  readingVersion_ = true;
  QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << shortcutsInterface << QStringLiteral("version");
  PortalRequest::callMethod(this, get, versionTimeoutMs, [this](const QDBusMessage& reply) {
    // Cleared before onVersion(), whose state change may lead a listener to call start() again.
    readingVersion_ = false;
    onVersion(reply);
  });
}

void GlobalShortcutsPortal::onVersion(const QDBusMessage& reply) {
  // The conversion also checks the type: an error reply and a reply without a variant both come
  // out as invalid, and either is taken as no portal.
  const QDBusReply<QDBusVariant> version = reply;
  if (!version.isValid()) {
    shortcutsLog().info(QStringLiteral("No GlobalShortcuts portal: %1").arg(version.error().message()));
    setState(State::unavailable);
    return;
  }
  version_ = version.value().variant().toUInt();
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Qt D-Bus refuses a typed slot for these (connect answers false), so
  // the message comes whole.
  for (const QString& signal : {QStringLiteral("Activated"), QStringLiteral("Deactivated")}) {
    if (!bus.connect(portalService, portalPath, shortcutsInterface, signal, this, SLOT(onKeySignal(QDBusMessage)))) {
      shortcutsLog().error(QStringLiteral("Could not follow the portal's %1 signal").arg(signal));
    }
  }
  bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
              SLOT(onShortcutsChanged(QDBusObjectPath, QDBusArgument)));
  // The signals are connected before the session is asked for, so a key press right after the
  // binding is not missed.
  setState(State::binding);
  const QString sessionToken = PortalRequest::newToken("zoved_session");
  request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), sessionToken}},
          &GlobalShortcutsPortal::onCreateSessionResponse);
}

// Sends one portal request and passes its response to the member function given as `answered`.
// When the request itself fails, the chain ends here in State::failed; a refusal by the user
// arrives as a response code instead.
void GlobalShortcutsPortal::request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                    void (GlobalShortcutsPortal::*answered)(uint, const QVariantMap&)) {
  PortalRequest::call(
      this, shortcutsInterface, method, std::move(arguments), std::move(options),
      std::bind_front(answered, this),
      [this, method](const QString& why) {
        shortcutsLog().error(QStringLiteral("%1 failed: %2").arg(method, why));
        setState(State::failed);
      });
}

void GlobalShortcutsPortal::onCreateSessionResponse(uint response, const QVariantMap& results) {
  if (response != 0) {
    shortcutsLog().error(QStringLiteral("CreateSession answered %1").arg(response));
    // In the portal's answers 0 is success and 1 means the user cancelled. Only 1 becomes
    // declined; 2, for example, becomes failed.
    setState(response == 1 ? State::declined : State::failed);
    return;
  }
  const QVariant handle = results.value(QStringLiteral("session_handle"));
  // Accepts the handle as an object path or as a plain string. The exact type is compared too, so
  // only a real object path is read as one and everything else goes through toString().
  session_ = handle.canConvert<QDBusObjectPath>() && handle.userType() == qMetaTypeId<QDBusObjectPath>()
                 ? handle.value<QDBusObjectPath>().path()
                 : handle.toString();
  QList<PortalShortcutEntry> list;
  for (const Shortcut& s : shortcuts_) {
    QVariantMap properties{{QStringLiteral("description"), s.description}};
    // The preferred trigger is a suggestion to the desktop; a shortcut without one is sent with
    // its description alone.
    if (!s.preferredTrigger.isEmpty()) properties.insert(QStringLiteral("preferred_trigger"), s.preferredTrigger);
    list.append({s.id, properties});
  }
  request(QStringLiteral("BindShortcuts"),
          {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(list), QString()}, {},
          &GlobalShortcutsPortal::onBindResponse);
}

void GlobalShortcutsPortal::onBindResponse(uint response, const QVariantMap& results) {
  if (response != 0) {
    shortcutsLog().notice(QStringLiteral("The desktop bound no shortcut (response %1)").arg(response));
    setState(response == 1 ? State::declined : State::failed);
    return;
  }
  // A nested structure arrives still packed as a QDBusArgument, which takeShortcuts() unpacks.
  takeShortcuts(results.value(QStringLiteral("shortcuts")).value<QDBusArgument>());
  // Success does not mean that every shortcut got a key. The ones left out are only logged here;
  // displayText() reports them one by one.
  QStringList unbound;
  for (const Shortcut& s : shortcuts_) {
    if (!isBound(s.id)) unbound << s.id;
  }
  shortcutsLog().notice(QStringLiteral("Shortcuts bound through the portal%1")
                            .arg(unbound.isEmpty() ? QString() : QStringLiteral("; left unset: ") + unbound.join(", ")));
  // setState() would say nothing when the state is bound already, yet the trigger texts may have
  // changed.
  if (state_ == State::bound) {
    Q_EMIT stateChanged();  // new triggers
  } else {
    setState(State::bound);
  }
}

void GlobalShortcutsPortal::takeShortcuts(const QDBusArgument& shortcuts) {
  // The list replaces the old one as a whole. Without the clearing, a shortcut that the desktop
  // has dropped would keep its former trigger.
  triggers_.clear();
  QList<PortalShortcutEntry> list;
  shortcuts >> list;
  for (const PortalShortcutEntry& s : list) triggers_.insert(s.id, s.properties.value("trigger_description").toString());
}

void GlobalShortcutsPortal::onKeySignal(const QDBusMessage& message) {
  // (o session_handle, s shortcut_id, t timestamp, a{sv} options)
  const QList<QVariant> arguments = message.arguments();
  // The session path tells our signals from those of other sessions. The size is checked first
  // because at() must not be called beyond the end; the timestamp and options are not used.
  if (arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != session_) return;
  const QString id = arguments.at(1).toString();
  // Both connected signals end in this slot, so anything other than Activated is Deactivated.
  if (message.member() == QLatin1String("Activated")) {
    Q_EMIT pressed(id);
  } else {
    Q_EMIT released(id);
  }
}

void GlobalShortcutsPortal::onShortcutsChanged(const QDBusObjectPath& session, const QDBusArgument& shortcuts) {
  if (session.path() != session_) return;
  // Replaces the triggers before the signal goes out, so listeners read the new texts. The state
  // itself is left alone.
  takeShortcuts(shortcuts);
  Q_EMIT stateChanged();
}

// False means nothing was sent and `done` will not run. True only means the call is on its way;
// whether the desktop accepted it comes later through `done`.
bool GlobalShortcutsPortal::configure(QObject* context, std::function<void(bool opened)> done) {
  if (!canConfigure()) return false;
  QDBusMessage call =
      QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, QStringLiteral("ConfigureShortcuts"));
  call.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), QString(), QVariantMap()});
  PortalRequest::callMethod(context ? context : this, call, PortalRequest::replyTimeoutMs,
                            [done = std::move(done)](const QDBusMessage& reply) {
                              // Anything but a regular reply, a D-Bus error for instance, counts
                              // as not opened.
                              const bool opened = reply.type() == QDBusMessage::ReplyMessage;
                              if (!opened) {
                                shortcutsLog().error(
                                    QStringLiteral("ConfigureShortcuts failed: %1").arg(reply.errorMessage()));
                              }
                              // The callback is optional, and calling an empty std::function would
                              // throw.
                              if (done) done(opened);
                            });
  return true;
}
