#pragma once

#include "platform/synthetic_keys.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

class GlobalShortcutsPortal;
class QDBusMessage;

// A keyboard-only session of xdg-desktop-portal's RemoteDesktop interface
// (KDE Plasma, GNOME): the desktop asks the user once; the restore token it
// gives back (persist_mode 2: until revoked) is kept in the keyring and
// offered at the next start, so the desktop asks again only when it
// refuses the token. A refused token is forgotten and said in words of its
// own: a desktop that ignores it asks the user itself; one that fails the
// session is asked again once, without it. A key the desktop fails or
// leaves unanswered, or a session it closes, ends the session: a new one
// starts at once, with the kept token, so that the next insertion types
// again. A request left unanswered past PortalRequest::responseTimeout
// ends the start until the next one. An answer of another D-Bus type than
// the portal documents is a failed answer. Main thread.
class RemoteDesktopSession : public QObject {
  Q_OBJECT

 public:
  enum class State { idle, starting, started, refused, unavailable };

  static constexpr std::uint32_t keyboardDevice = 1;
  static constexpr std::uint32_t persistUntilRevoked = 2;
  // Where the restore token is kept (the keyring, as secrets are kept).
  static inline const QString tokenService = QStringLiteral("com.zoved.radodar");
  static inline const QString tokenAccount = QStringLiteral("remote_desktop_restore_token");

  explicit RemoteDesktopSession(QObject* parent = nullptr);
  ~RemoteDesktopSession() override;

  static RemoteDesktopSession& shared();

  void start();
  State state() const { return state_; }
  // The error catalogue's code for what Home says of the session: refused,
  // unanswered, the consent asked again after the desktop refused the kept
  // token, a session the desktop closed while the next one starts, or keys
  // it did not take (until a key of the next session is taken); empty
  // otherwise.
  QString refusalReason() const;
  // Whether keys can go: a started session.
  bool canPostKeys() const { return state_ == State::started; }
  // Sends one key event by its X keysym without waiting for the portal;
  // false when it could not be sent. `answered` hears later whether the
  // portal took it (false: an error, or no reply within 2 s).
  bool notifyKeysym(std::uint32_t keysym, bool pressed, std::function<void(bool taken)> answered = {});

 Q_SIGNALS:
  void stateChanged();

 private Q_SLOTS:
  void onSessionClosed(const QDBusMessage& message);

 private:
  // What ended the last session, while Home has it to say.
  enum class Loss { none, keys, closed };

  void onCreateSessionResponse(uint response, const QVariantMap& results);
  void onSelectDevicesResponse(uint response, const QVariantMap& results);
  void onStartResponse(uint response, const QVariantMap& results);
  void setState(State state);
  void createSession();
  // Closes the session (if any) and stops following it.
  void dropSession();
  // A new session in place of one whose keys failed or that the desktop
  // closed.
  void restart(Loss loss);
  // Calls `method` through a request whose Response goes to `answered`; a
  // call that fails leaves the session unavailable, one left unanswered
  // refused.
  void request(const QString& method, QList<QVariant> arguments, QVariantMap options,
               void (RemoteDesktopSession::*answered)(uint, const QVariantMap&));
  // A request answered `response` (not 0), or a start without the keyboard.
  void fail(uint response);
  // An answer that is not of the documented shape.
  void failAnswer(const QString& method, const QString& what);

  State state_ = State::idle;
  QString session_;
  // Moves with each new session: answers for an earlier one are not taken.
  int generation_ = 0;
  bool offeredToken_ = false;  // this session's SelectDevices had the kept token
  bool tokenRefused_ = false;
  bool unanswered_ = false;
  Loss lost_ = Loss::none;
};

// Keys posted through a started RemoteDesktopSession: the paste chord as
// Control (and Shift) down, V, then the modifiers up; text as one keysym per
// character. The compositor keeps the portal's keys apart from the user's
// held keys, except for a desktop shortcut still held (paste-last fires on
// its press): the keys go once that shortcut is released, within
// `modifierReleaseWait`, and otherwise the outcome is `modifiersHeld`.
// Nothing is waited for on the main thread: postPaste and typeText return
// once the keys are on their way, and pasteOutcome() and typingOutcome()
// are known once the portal has answered each key; one it fails or leaves
// unanswered is `eventFailed`, and starts a new session (canPost() is false
// until that one has started). Where the desktop has no RemoteDesktop
// portal, `fallback` (XTest: XWayland's windows) posts them.
class RemoteDesktopKeys : public SyntheticKeys {
 public:
  RemoteDesktopKeys(RemoteDesktopSession& session, GlobalShortcutsPortal& shortcuts,
                    std::unique_ptr<SyntheticKeys> fallback = {});
  ~RemoteDesktopKeys() override;

  std::expected<void, Error> postPaste(bool terminal) override;
  std::optional<std::expected<void, Error>> pasteOutcome() override;
  void endPaste() override;
  bool canPost() override;
  // Keys of a text that go while earlier ones still wait join them, each
  // call's after a release of its own; a failure already known is returned.
  std::expected<void, Error> typeText(const QString& text) override;
  std::optional<std::expected<void, Error>> typingOutcome() override;

 private:
  class Posting;

  SyntheticKeys* fallback();

  RemoteDesktopSession& session_;
  GlobalShortcutsPortal& shortcuts_;
  std::unique_ptr<SyntheticKeys> fallback_;
  std::shared_ptr<Posting> paste_;
  std::shared_ptr<Posting> typing_;
};
