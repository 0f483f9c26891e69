/*
 * Binds the application's shortcuts through the desktop portal and turns its signals into presses
 * and releases. start() sets off a chain in which each answer triggers the next step: version,
 * signal subscriptions, CreateSession, BindShortcuts. The state and the trigger texts record how
 * far that got, and a session closed by the desktop re-enters the chain at CreateSession. Key
 * signals go to two receivers: the portal object, which emits them, and a helper object that
 * tracks which shortcuts are down so that callers can wait for their release.
 */
#include "platform/portal/global_shortcuts_portal.h"

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "platform/portal/portal_request.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QSet>

#include <functional>
#include <iterator>
#include <list>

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

struct KeySignal {
  QString session;
  QString id;
};

// Activated and Deactivated carry (o session_handle, s shortcut_id, t
// timestamp, a{sv} options); none for a message of another shape.
std::optional<KeySignal> readKeySignal(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  // The types are checked before the values are taken, since a QVariant of another type would
  // convert to an empty path or id. Later arguments are neither required nor read.
  if (arguments.size() < 2 || arguments.at(0).userType() != qMetaTypeId<QDBusObjectPath>() ||
      arguments.at(1).userType() != QMetaType::QString) {
    return std::nullopt;
  }
  return KeySignal{arguments.at(0).value<QDBusObjectPath>().path(), arguments.at(1).toString()};
}

}  // namespace

// The shortcuts the user holds, from a receiver of the key signals of its
// own: a posting that asks whether one is held takes the signals queued for
// it first, and nothing else runs meanwhile. Those waiting for the release
// hear it from the Deactivated that ends the last one, or from their bound.
class PortalHeldShortcuts : public QObject {
  Q_OBJECT

 public:
  // One caller waiting for the release. It lives in a std::list because its timer keeps an
  // iterator to it, which stays valid while other waiters come and go.
  struct Waiter {
    std::function<void(bool released)> done;
    std::unique_ptr<Timer> bound;
  };

  ~PortalHeldShortcuts() override {
    // Waiters still pending are told false, so none is left without an answer when the portal
    // object goes.
    std::list<Waiter> left = std::move(waiters_);
    for (Waiter& waiter : left) waiter.done(false);
  }

  // The session whose signals count, set by the owner; while it is empty every key signal is
  // ignored.
  QString session;

  void whenReleased(std::chrono::milliseconds wait, std::function<void(bool released)> done) {
    // Delivers the signals queued for this object alone. A Deactivated that has arrived but not
    // yet been handled therefore counts, and the caller is answered at once instead of waiting.
    QCoreApplication::sendPostedEvents(this);
    if (held_.isEmpty()) return done(true);
    // Listed before its timer exists, because the timer's callback needs the iterator.
    waiters_.push_back({std::move(done), nullptr});
    const auto waiter = std::prev(waiters_.end());
    waiter->bound = Clock::shared().after(wait, [this, waiter] {
      // Moved to a local first, since the erase destroys the waiter that holds it. The entry is
      // gone before the call, so the callback may start another wait.
      std::function<void(bool)> done = std::move(waiter->done);
      waiters_.erase(waiter);
      done(false);
    });
  }

  // No session, nothing held (the desktop says no more of it).
  void clear() {
    held_.clear();
    releaseWaiters();
  }

 public Q_SLOTS:
  void onKeySignal(const QDBusMessage& message) {
    const std::optional<KeySignal> signal = readKeySignal(message);
    if (!signal || signal->session != session || session.isEmpty()) return;
    if (message.member() == QLatin1String("Activated")) {
      // A set, so a repeated Activated for the same id still needs only one Deactivated.
      held_.insert(signal->id);
    } else {
      held_.remove(signal->id);
      releaseWaiters();
    }
  }

 private:
  void releaseWaiters() {
    // With two shortcuts down, the release of the first ends here and the waiters stay until the
    // second is up.
    if (!held_.isEmpty()) return;
    // Taken out first: a waiter may wait again.
    std::list<Waiter> released = std::move(waiters_);
    waiters_.clear();
    for (Waiter& waiter : released) {
      // The timer goes before the answer, so a waiter told true does not hear false from its bound
      // as well.
      waiter.bound.reset();
      waiter.done(true);
    }
  }

  QSet<QString> held_;
  std::list<Waiter> waiters_;
};

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry) {
  // The fields are read in the order of the signature (sa{sv}), and the writer below must keep the
  // same order.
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

void registerPortalShortcutTypes() {
  // Qt D-Bus can send the list inside a QVariant, as BindShortcuts does, only once both the entry
  // and its list are registered.
  qDBusRegisterMetaType<PortalShortcutEntry>();
  qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
}

GlobalShortcutsPortal::GlobalShortcutsPortal(QObject* parent)
    : QObject(parent), held_(std::make_unique<PortalHeldShortcuts>()) {
  registerPortalShortcutTypes();
}

GlobalShortcutsPortal::~GlobalShortcutsPortal() { PortalRequest::closeSession(session_); }

GlobalShortcutsPortal& GlobalShortcutsPortal::shared() { return SharedInstances::get<GlobalShortcutsPortal>(); }

std::optional<QString> GlobalShortcutsPortal::displayText(const QString& id) const {
  // The three states with a text are those isInUse() accepts; idle, unavailable and failed give
  // none.
  switch (state_) {
    case State::bound: return isBound(id) ? triggerDescription(id) : QStringLiteral("Not set in your desktop");
    case State::declined: return QStringLiteral("Declined in your desktop");
    case State::binding: return QStringLiteral("Waiting for your desktop");
    default: return std::nullopt;
  }
}

void GlobalShortcutsPortal::setState(State state) {
  // Silent when nothing moves. Code that changes the triggers or the failure reason within the
  // same state therefore emits stateChanged itself.
  if (state_ == state) return;
  state_ = state;
  Q_EMIT stateChanged();
}

void GlobalShortcutsPortal::start(const QList<Shortcut>& shortcuts) {
  // Stored before the early return: the list is read only when BindShortcuts is sent, so a second
  // start during the version read still gets its newer shortcuts bound.
  shortcuts_ = shortcuts;
  if (readingVersion_) return;
  readingVersion_ = true;
  QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << shortcutsInterface << QStringLiteral("version");
  PortalRequest::callMethod(this, get, versionTimeoutMs, [this](const QDBusMessage& reply) {
    readingVersion_ = false;
    onVersion(reply);
  });
}

void GlobalShortcutsPortal::onVersion(const QDBusMessage& reply) {
  const QDBusReply<QDBusVariant> version = reply;
  if (!version.isValid()) {
    shortcutsLog().info(QStringLiteral("No GlobalShortcuts portal: %1").arg(version.error().message()));
    setState(State::unavailable);
    return;
  }
  if (version.value().variant().userType() != QMetaType::UInt) {
    shortcutsLog().error(QStringLiteral("The GlobalShortcuts portal gave a version of type %1; taken for none")
                             .arg(QString::fromLatin1(version.value().variant().typeName())));
    setState(State::unavailable);
    return;
  }
  version_ = version.value().variant().toUInt();
  // Subscribed before the session exists, so its first key signals find a receiver.
  followSignals();
  createSession();
}

void GlobalShortcutsPortal::followSignals() {
  // Runs again with every later start, and a second subscription would deliver each press twice.
  if (following_) return;
  following_ = true;
  QDBusConnection bus = QDBusConnection::sessionBus();
  const auto follow = [&](const QString& signal, QObject* receiver, const char* slot) {
    if (!bus.connect(portalService, portalPath, shortcutsInterface, signal, receiver, slot)) {
      shortcutsLog().error(QStringLiteral("Could not follow the portal's %1 signal").arg(signal));
    }
  };
  // Each to the held ones too, which a posting can take on their own.
  for (const QString& signal : {QStringLiteral("Activated"), QStringLiteral("Deactivated")}) {
    // Each receiver gets its own copy of the message, so taking the helper's queued signals early
    // does not cost this object its pressed or released.
    follow(signal, held_.get(), SLOT(onKeySignal(QDBusMessage)));
    follow(signal, this, SLOT(onKeySignal(QDBusMessage)));
  }
  follow(QStringLiteral("ShortcutsChanged"), this, SLOT(onShortcutsChanged(QDBusMessage)));
}

void GlobalShortcutsPortal::createSession() {
  // Moved before the request is sent, so that the request carries the new number and anything
  // still pending from before is out of date.
  ++generation_;
  unanswered_ = false;
  setState(State::binding);
  const QString sessionToken = PortalRequest::newToken("zoved_session");
  request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), sessionToken}},
          &GlobalShortcutsPortal::onCreateSessionResponse);
}

void GlobalShortcutsPortal::request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                    void (GlobalShortcutsPortal::*answered)(uint, const QVariantMap&)) {
  // Captured by value and compared when the answer comes. If a session closes while its
  // BindShortcuts is pending under generation 1, the late answer meets generation 2 and is
  // dropped, failures included.
  const int generation = generation_;
  PortalRequest::call(
      this, shortcutsInterface, method, std::move(arguments), std::move(options),
      [this, generation, answered](uint response, const QVariantMap& results) {
        if (generation == generation_) (this->*answered)(response, results);
      },
      [this, generation, method](const QString& why, PortalRequest::Failure failure) {
        if (generation != generation_) return;
        shortcutsLog().error(QStringLiteral("%1 failed: %2").arg(method, why));
        // Set before the signal, because listeners read unanswered() when they hear stateChanged.
        unanswered_ = failure == PortalRequest::Failure::noResponse;
        if (state_ == State::failed) {
          Q_EMIT stateChanged();  // failed another way
        } else {
          setState(State::failed);
        }
      });
}

void GlobalShortcutsPortal::onCreateSessionResponse(uint response, const QVariantMap& results) {
  if (response != 0) {
    shortcutsLog().error(QStringLiteral("CreateSession answered %1").arg(response));
    // The portal answers 1 when the user cancelled and another nonzero number when the request
    // ended some other way.
    setState(response == 1 ? State::declined : State::failed);
    return;
  }
  const std::optional<QString> session = PortalRequest::sessionHandle(results);
  if (!session) {
    shortcutsLog().error(QStringLiteral("CreateSession answered without a session handle of a known type"));
    setState(State::failed);
    return;
  }
  session_ = *session;
  // The helper filters by its own copy of the handle, so it has to change together with session_.
  // Clearing it then forgets ids held under an earlier session, whose Deactivated would no longer
  // match, and answers those waiting for them.
  held_->session = session_;
  held_->clear();
  // A failure here is only logged: the shortcuts can still be bound, but the end of the session
  // would go unnoticed.
  if (!PortalRequest::followSessionClosed(session_, this, SLOT(onSessionClosed(QDBusMessage)))) {
    shortcutsLog().error(QStringLiteral("Could not follow the end of the shortcuts session"));
  }
  QList<PortalShortcutEntry> list;
  for (const Shortcut& s : shortcuts_) {
    QVariantMap properties{{QStringLiteral("description"), s.description}};
    // The property is left out entirely when there is no preference, leaving the choice to the
    // desktop.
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
  // Checked before the state changes, so bound is not reported with triggers that could not be
  // read.
  if (!takeShortcuts(results.value(QStringLiteral("shortcuts")))) {
    shortcutsLog().error(QStringLiteral("BindShortcuts answered shortcuts of another type than a(sa{sv})"));
    setState(State::failed);
    return;
  }
  QStringList unbound;
  // Shortcuts the desktop left without a trigger do not make the binding fail. The state becomes
  // bound even if none is set, and isBound() tells them apart one by one.
  for (const Shortcut& s : shortcuts_) {
    if (!isBound(s.id)) unbound << s.id;
  }
  shortcutsLog().notice(QStringLiteral("Shortcuts bound through the portal%1")
                            .arg(unbound.isEmpty() ? QString() : QStringLiteral("; left unset: ") + unbound.join(", ")));
  if (state_ == State::bound) {
    Q_EMIT stateChanged();  // new triggers
  } else {
    setState(State::bound);
  }
}

bool GlobalShortcutsPortal::takeShortcuts(const QVariant& shortcuts) {
  // Filled aside and moved in only after every entry has passed, so a bad entry leaves the earlier
  // triggers untouched. An invalid variant skips the loop and empties the map.
  QMap<QString, QString> triggers;
  // None at all: the desktop bound none.
  if (shortcuts.isValid()) {
    if (shortcuts.userType() != qMetaTypeId<QDBusArgument>()) return false;
    const QDBusArgument argument = shortcuts.value<QDBusArgument>();
    // Compared before reading, since the extraction below trusts the layout and does not report a
    // mismatch.
    if (argument.currentSignature() != QLatin1String("a(sa{sv})")) return false;
    QList<PortalShortcutEntry> list;
    argument >> list;
    for (const PortalShortcutEntry& s : list) {
      const QVariant trigger = s.properties.value(QStringLiteral("trigger_description"));
      if (trigger.isValid() && trigger.userType() != QMetaType::QString) return false;
      // An entry without a description is kept with an empty text, which isBound() treats as not
      // set.
      triggers.insert(s.id, trigger.toString());
    }
  }
  triggers_ = std::move(triggers);
  return true;
}

void GlobalShortcutsPortal::onKeySignal(const QDBusMessage& message) {
  const std::optional<KeySignal> signal = readKeySignal(message);
  // The session is matched because the signal names the session it belongs to; between sessions
  // the handle is empty and nothing passes.
  if (!signal || signal->session != session_ || session_.isEmpty()) return;
  if (message.member() == QLatin1String("Activated")) {
    Q_EMIT pressed(signal->id);
  } else {
    Q_EMIT released(signal->id);
  }
}

void GlobalShortcutsPortal::onShortcutsChanged(const QDBusMessage& message) {
  // (o session_handle, a(sa{sv}) shortcuts)
  const QList<QVariant> arguments = message.arguments();
  if (arguments.size() < 2 || arguments.at(0).userType() != qMetaTypeId<QDBusObjectPath>()) return;
  // The list replaces all triggers at once, so one meant for another session must not get through.
  if (session_.isEmpty() || arguments.at(0).value<QDBusObjectPath>().path() != session_) return;
  if (!takeShortcuts(arguments.at(1))) {
    shortcutsLog().error(QStringLiteral("ShortcutsChanged named shortcuts of another type than a(sa{sv}); kept the earlier ones"));
    return;
  }
  shortcutsLog().notice(QStringLiteral("The desktop changed Zoved's shortcuts"));
  if (state_ == State::bound) {
    Q_EMIT stateChanged();
  } else {
    // Also the way out of declined or failed without a new start: a valid list for the current
    // session is enough.
    setState(State::bound);  // bound since, in the desktop's own dialog
  }
}

void GlobalShortcutsPortal::onSessionClosed(const QDBusMessage& message) {
  if (session_.isEmpty() || message.path() != session_) return;
  shortcutsLog().notice(QStringLiteral("The desktop closed the shortcuts session; binding again"));
  // Needs the old handle, so it comes before the clear.
  PortalRequest::unfollowSessionClosed(session_, this, SLOT(onSessionClosed(QDBusMessage)));
  session_.clear();
  // Emptied before clear() answers the waiters, so late key signals of the closed session cannot
  // mark a shortcut as held again.
  held_->session.clear();
  held_->clear();
  triggers_.clear();
  // The version and the signal subscriptions still hold, so only the session and its binding are
  // made anew.
  createSession();
}

void GlobalShortcutsPortal::whenReleased(std::chrono::milliseconds wait, std::function<void(bool released)> done) {
  held_->whenReleased(wait, std::move(done));
}

bool GlobalShortcutsPortal::configure(QObject* context, std::function<void(bool opened)> done) {
  // Also refuses while no session is open, as the call has to name one.
  if (!canConfigure()) return false;
  QDBusMessage call =
      QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, QStringLiteral("ConfigureShortcuts"));
  call.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), QString(), QVariantMap()});
  // The true returned below means only that the call was sent; whether the desktop accepted it is
  // known when the reply or an error arrives.
  PortalRequest::callMethod(context ? context : this, call, PortalRequest::replyTimeoutMs,
                            [done = std::move(done)](const QDBusMessage& reply) {
                              // A timeout or a refusal arrives as an error message, so anything
                              // but a normal reply counts as not opened.
                              const bool opened = reply.type() == QDBusMessage::ReplyMessage;
                              if (!opened) {
                                shortcutsLog().error(
                                    QStringLiteral("ConfigureShortcuts failed: %1").arg(reply.errorMessage()));
                              }
                              if (done) done(opened);
                            });
  return true;
}

#include "global_shortcuts_portal.moc"
