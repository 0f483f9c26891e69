#pragma once

#include "platform/synthetic_keys.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <memory>

// A keyboard-only session of xdg-desktop-portal's RemoteDesktop interface
// (KDE Plasma, GNOME): the desktop asks the user once; the restore token it
// gives back (persist_mode 2: until revoked) is kept in the keyring and
// offered at the next start, so the desktop asks again only when it
// refuses the token. A refused token is forgotten and said in words of its
// own: a desktop that ignores it asks the user itself; one that fails the
// session is asked again once, without it. Main thread.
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
  // The error catalogue's code for a refused session, or for the consent
  // asked again after the desktop refused the kept token; empty otherwise.
  QString refusalReason() const;
  // Whether keys can go: a started session whose last key the desktop
  // took (one it failed or left unanswered stops the rest).
  bool canPostKeys() const { return state_ == State::started && !keysFailed_; }
  // Sends one key event by its X keysym without waiting for the portal;
  // false when it could not be sent.
  bool notifyKeysym(std::uint32_t keysym, bool pressed);

 Q_SIGNALS:
  void stateChanged();

 private:
  void onCreateSessionResponse(uint response, const QVariantMap& results);
  void onSelectDevicesResponse(uint response, const QVariantMap& results);
  void onStartResponse(uint response, const QVariantMap& results);
  void setState(State state);
  void createSession();
  // Calls `method` through a request whose Response goes to `answered`; a
  // call that fails leaves the session unavailable.
  void request(const QString& method, QList<QVariant> arguments, QVariantMap options,
               void (RemoteDesktopSession::*answered)(uint, const QVariantMap&));
  // A request answered `response` (not 0), or a start without the keyboard.
  void fail(uint response);

  State state_ = State::idle;
  QString session_;
  bool offeredToken_ = false;  // this session's SelectDevices had the kept token
  bool tokenRefused_ = false;
  bool keysFailed_ = false;
};

// Keys posted through a started RemoteDesktopSession: the paste chord as
// Control (and Shift) down, V, then the modifiers up; text as one keysym per
// character. The compositor keeps the portal's keys apart from the user's
// held modifiers, so there is nothing to wait for; nor are the portal's
// answers waited for (a hung portal would hold the main thread): a key it
// fails or leaves unanswered makes canPost() false until a later one is
// taken or the session starts again. Where the desktop has no RemoteDesktop
// portal, `fallback` (XTest: XWayland's windows) posts them.
class RemoteDesktopKeys : public SyntheticKeys {
 public:
  RemoteDesktopKeys(RemoteDesktopSession& session, std::unique_ptr<SyntheticKeys> fallback = {});

  std::expected<void, Error> postPaste(bool terminal) override;
  bool canPost() override;
  std::expected<void, Error> typeText(const QString& text) override;

 private:
  SyntheticKeys* fallback();

  RemoteDesktopSession& session_;
  std::unique_ptr<SyntheticKeys> fallback_;
};
