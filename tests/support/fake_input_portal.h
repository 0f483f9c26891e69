#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QVariant>
#include <QVariantMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QThread;
class FakeInputPortalObject;

// The desktop portal's GlobalShortcuts and RemoteDesktop interfaces on the
// session bus ("org.freedesktop.portal.Desktop",
// /org/freedesktop/portal/desktop) as the portal documents them: the calls
// that ask the desktop answer with a request object whose Response signal
// carries the results; Activated and Deactivated come on request, keysyms
// are recorded. Answers on a thread and bus connection of its
// own. Tests using it hold the "portal" lock.
class FakeInputPortal {
 public:
  struct Script {
    unsigned version = 2;
    // BindShortcuts' response: 0 bound, 1 the user cancelled, 2 other.
    unsigned bindResponse = 0;
    // The trigger the desktop reports per shortcut id; an id missing here
    // gets its preferred trigger, an empty text leaves it unbound.
    QMap<QString, QString> triggers;
    // RemoteDesktop's Start: its response and the restore token it hands
    // out (a new one per start: "<prefix>-<n>").
    unsigned startResponse = 0;
    QString restoreTokenPrefix = QStringLiteral("restore");
    // A restore token this portal did not hand out (or already took back):
    // real portals ignore it and ask the user, whose answer this is (0
    // allowed, 1 declined); 2 fails the session, as a desktop may.
    unsigned refusedTokenResponse = 0;
    // How long the portal takes over a call, by method name ("Get" for the
    // version, "NotifyKeyboardKeysym" for each key): the call's reply and
    // any Response come after it; `never` leaves the call unanswered.
    QMap<QString, std::chrono::milliseconds> answerDelays;
    // As portals before 0.9: each request's path is the portal's own, named
    // in the call's reply, and its Response comes a moment after that.
    bool unpredictableRequestPaths = false;
    // Calls, by method name, whose reply comes but whose Response never
    // does, as when the desktop's dialog is left open.
    QSet<QString> withheldResponses;
    // Values put into a Response's results, by method name, over what the
    // portal would send: an answer of the wrong shape.
    QMap<QString, QVariantMap> resultsOverride;
    // The version property's value instead of `version`, when valid.
    QVariant versionValue;
    // A Response's values, by method name, in place of (u response, a{sv}
    // results): an answer of another signature.
    QMap<QString, QVariantList> responseValues;
  };
  static constexpr std::chrono::milliseconds never{-1};

  explicit FakeInputPortal(Script script);
  ~FakeInputPortal();

  bool isRegistered() const { return registered_; }
  // Emits Activated / Deactivated for `id` on the last session made.
  void press(const QString& id);
  void release(const QString& id);
  // Activated or Deactivated (`signal`) with these values, whatever they
  // are (the last session made: session()).
  void sendKeySignal(const QString& signal, const QVariantList& values);
  // Sends Deactivated for `id` from the portal's thread after `delay`,
  // while the test's thread may be waiting for it.
  void releaseLater(const QString& id, std::chrono::milliseconds delay);
  // ShortcutsChanged on the last shortcuts session: the bound shortcuts
  // with these triggers (an empty one leaves a shortcut out).
  void changeShortcuts(const QMap<QString, QString>& triggers);
  // ShortcutsChanged with `shortcuts` as the second value, whatever it is.
  void sendShortcutsChanged(const QVariant& shortcuts);
  // Session.Closed of the last session of the shortcuts ("GlobalShortcuts")
  // or the keyboard ("RemoteDesktop"), as a desktop that ends it; a closed
  // keyboard session takes no more keys.
  void closeSession(const QString& interface);
  // From now on the keys of the last keyboard session get an error reply,
  // as from a session the desktop lost; a new session takes them again.
  void failKeysOfLastSession();

  // What the client asked for.
  QStringList boundIds() const;
  QMap<QString, QString> preferredTriggers() const;
  int configureCalls() const;
  QString session() const;
  // RemoteDesktop: the options of each SelectDevices, the keysyms in order
  // as (keysym, state), and how many sessions started.
  QList<QVariantMap> selectDevicesOptions() const;
  QList<QPair<int, uint>> keysyms() const;
  int starts() const;
  // Starts that asked the user (no token it took).
  int consentAsks() const;
  // The calls by method name, in order: as they came (with the signals
  // sent, by their names, among them), and as answered.
  QStringList calls() const;
  QStringList answered() const;

 private:
  QString connectionName_;
  bool registered_ = false;
  std::unique_ptr<QThread> thread_;
  FakeInputPortalObject* object_ = nullptr;
};
