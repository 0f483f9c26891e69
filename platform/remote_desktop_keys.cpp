/*
 * Negotiates a keyboard session with the desktop portal over D-Bus and posts key events into it.
 * CreateSession, SelectDevices and Start form a chain: the handler of one answer sends the next
 * request, and the handle from the first goes into the later calls. An answer other than 0 leads
 * to fail(), which ends in refused or unavailable, or begins the chain again if a kept token was
 * offered. RemoteDesktopKeys turns pastes and text into key events, choosing at each call between
 * the session and its fallback by the session's state.
 */
#include "platform/remote_desktop_keys.h"

#include "platform/log.h"
#include "platform/portal_request.h"
#include "platform/secret_store.h"
#include "platform/shared_instances.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <xkbcommon/xkbcommon.h>

#include <functional>

namespace {

const Log& remoteDesktopLog() {
  static const Log l(QStringLiteral("RemoteDesktop"));
  return l;
}

const QString remoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
// A key the portal has not taken by then is one it will not take.
constexpr int keyTimeoutMs = 2000;

constexpr std::uint32_t controlKeysym = 0xffe3;  // Control_L
constexpr std::uint32_t shiftKeysym = 0xffe1;    // Shift_L
constexpr std::uint32_t vKeysym = 0x76;

// The handle is accepted as a D-Bus object path or as a plain string; a missing entry gives an
// empty string.
QString pathOrString(const QVariant& value) {
  return value.userType() == qMetaTypeId<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path() : value.toString();
}

}  // namespace

RemoteDesktopSession::RemoteDesktopSession(QObject* parent) : QObject(parent) {}

RemoteDesktopSession::~RemoteDesktopSession() { PortalRequest::closeSession(session_); }

RemoteDesktopSession& RemoteDesktopSession::shared() { return SharedInstances::get<RemoteDesktopSession>(); }

// Silent when the state stays the same, so code that changes only tokenRefused_ has to emit
// stateChanged() itself for refusalReason() to be read again.
void RemoteDesktopSession::setState(State state) {
  if (state_ == state) return;
  state_ = state;
  Q_EMIT stateChanged();
}

void RemoteDesktopSession::start() {
  if (state_ == State::starting || state_ == State::started) return;
  keysFailed_ = false;
  setState(State::starting);
  createSession();
}

void RemoteDesktopSession::createSession() {
  offeredToken_ = false;
  request(QStringLiteral("CreateSession"), {},
          {{QStringLiteral("session_handle_token"), PortalRequest::newToken("zoved_session")}},
          &RemoteDesktopSession::onCreateSessionResponse);
}

// A call that fails outright goes straight to unavailable, past fail(): it says nothing about the
// kept token, which stays in the keyring.
void RemoteDesktopSession::request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                   void (RemoteDesktopSession::*answered)(uint, const QVariantMap&)) {
  PortalRequest::call(
      this, remoteDesktopInterface, method, std::move(arguments), std::move(options),
      std::bind_front(answered, this),
      [this, method](const QString& why) {
        remoteDesktopLog().info(QStringLiteral("No RemoteDesktop portal (%1: %2)").arg(method, why));
        setState(State::unavailable);
      });
}

void RemoteDesktopSession::onCreateSessionResponse(uint response, const QVariantMap& results) {
  if (response != 0) return fail(response);
  session_ = pathOrString(results.value(QStringLiteral("session_handle")));
  // Both values are uint32 constants, and fromValue keeps that type: the portal expects D-Bus type
  // u for these options.
  QVariantMap options{{QStringLiteral("types"), QVariant::fromValue(keyboardDevice)},
                      {QStringLiteral("persist_mode"), QVariant::fromValue(persistUntilRevoked)}};
  const SecretStore::LookupResult kept = SecretStore::shared().lookup(tokenService, tokenAccount);
  if (kept.ok() && !kept.secret.isEmpty()) {
    options.insert(QStringLiteral("restore_token"), QString::fromUtf8(kept.secret));
    offeredToken_ = true;
  }
  request(QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(session_))}, options,
          &RemoteDesktopSession::onSelectDevicesResponse);
}

void RemoteDesktopSession::onSelectDevicesResponse(uint response, const QVariantMap&) {
  if (response != 0) return fail(response);
  request(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(session_)), QString()}, {},
          &RemoteDesktopSession::onStartResponse);
}

// With a token offered, fail() gets the real response, so that 2 can lead to a new try without the
// token. With none offered, 2 is passed on as 1 and ends in refused, which keeps RemoteDesktopKeys
// from turning to its fallback.
void RemoteDesktopSession::onStartResponse(uint response, const QVariantMap& results) {
  if (response != 0) {
    remoteDesktopLog().notice(QStringLiteral("The desktop refused the keyboard session (response %1)").arg(response));
    // Asked and not allowed, or failed: either way no keys.
    return fail(offeredToken_ ? response : 1);
  }
  // Each start hands out a new token; the old one is spent.
  const QString token = results.value(QStringLiteral("restore_token")).toString();
  if (!token.isEmpty()) {
    const SecretStore::Result stored = SecretStore::shared().store(tokenService, tokenAccount, token.toUtf8());
    if (!stored.ok()) remoteDesktopLog().error(QStringLiteral("Could not keep the restore token: %1").arg(stored.message));
  }
  const uint devices = results.value(QStringLiteral("devices")).toUInt();
  // A bit mask of what was granted: 3 has the keyboard bit (3 & 1 = 1) and passes, 2 does not (2 &
  // 1 = 0).
  if ((devices & keyboardDevice) == 0) return fail(1);
  setState(State::started);
  if (tokenRefused_) {
    tokenRefused_ = false;
    Q_EMIT stateChanged();  // the word for the consent asked again goes
  }
}

void RemoteDesktopSession::fail(uint response) {
  if (offeredToken_) {
    // The desktop no longer takes the kept permission: it is spent.
    offeredToken_ = false;
    tokenRefused_ = true;
    // createSession() leads to another keyring lookup, so the token has to be gone from there
    // before the retry below.
    const SecretStore::Result cleared = SecretStore::shared().clear(tokenService, tokenAccount);
    if (!cleared.ok()) remoteDesktopLog().error(QStringLiteral("Could not forget the restore token: %1").arg(cleared.message));
    if (response != 1) {
      // Not the user's answer: the desktop failed the session on the token
      // itself. Asked again once, without it.
      remoteDesktopLog().notice(QStringLiteral("The desktop refused the kept restore token; asking again"));
      PortalRequest::closeSession(session_);
      session_.clear();
      // The state is still starting, so setState() would stay silent; this signal announces that
      // refusalReason() now gives the asking-again code.
      Q_EMIT stateChanged();
      return createSession();
    }
    remoteDesktopLog().notice(QStringLiteral("The desktop asked again instead of taking the kept restore token"));
  }
  // The two ends differ for the keys: unavailable lets RemoteDesktopKeys use its fallback, refused
  // leaves it with none.
  setState(response == 1 ? State::refused : State::unavailable);
}

QString RemoteDesktopSession::refusalReason() const {
  if (state_ == State::refused) {
    return tokenRefused_ ? QStringLiteral("remote_desktop_token_refused") : QStringLiteral("remote_desktop_refused");
  }
  if (state_ == State::starting && tokenRefused_) return QStringLiteral("remote_desktop_asking_again");
  return {};
}

// True means only that the call was sent. Whether the portal took the key is learnt later, in the
// reply, and shows in canPostKeys() for the keys after it.
bool RemoteDesktopSession::notifyKeysym(std::uint32_t keysym, bool pressed) {
  if (!canPostKeys()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(PortalRequest::service, PortalRequest::path,
                                                     remoteDesktopInterface, QStringLiteral("NotifyKeyboardKeysym"));
  // The casts give the argument types of the portal's method: the keysym as a signed int, the key
  // state as an unsigned 1 (down) or 0 (up).
  call.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap(), static_cast<int>(keysym),
                     static_cast<uint>(pressed ? 1 : 0)});
  // Not waited for: insertion runs on the main thread, and calls from one
  // connection reach the portal in the order sent.
  if (!QDBusConnection::sessionBus().isConnected()) return false;
  PortalRequest::callMethod(this, call, keyTimeoutMs, [this](const QDBusMessage& reply) {
    // The last key to be answered tells whether the portal still takes them.
    const bool failed = reply.type() != QDBusMessage::ReplyMessage;
    // Several keys can be under way when the first failure comes back; only the first of a run of
    // failures is logged.
    if (failed && !keysFailed_) {
      remoteDesktopLog().error(
          QStringLiteral("The desktop did not take a key: %1; no more keys go to it").arg(reply.errorMessage()));
    }
    keysFailed_ = failed;
  });
  return true;
}

RemoteDesktopKeys::RemoteDesktopKeys(RemoteDesktopSession& session, std::unique_ptr<SyntheticKeys> fallback)
    : session_(session), fallback_(std::move(fallback)) {}

// Null while the session is idle, starting, started or refused, and also when no fallback was
// given. Callers then go on with the session, whose own check turns them down unless it is
// started.
SyntheticKeys* RemoteDesktopKeys::fallback() {
  return session_.state() == RemoteDesktopSession::State::unavailable ? fallback_.get() : nullptr;
}

bool RemoteDesktopKeys::canPost() {
  if (SyntheticKeys* other = fallback()) return other->canPost();
  return session_.canPostKeys();
}

std::expected<void, SyntheticKeys::Error> RemoteDesktopKeys::postPaste(bool terminal) {
  if (SyntheticKeys* other = fallback()) return other->postPaste(terminal);
  // sourceFailed means no key was sent; eventFailed, further down, means some of them may have
  // gone out.
  if (!canPost()) return std::unexpected(Error::sourceFailed);
  bool ok = session_.notifyKeysym(controlKeysym, true);
  if (terminal) ok = ok && session_.notifyKeysym(shiftKeysym, true);
  // The first failure skips the remaining presses: if Shift could not go down, V is not sent, as
  // Control+V may mean something else in a terminal.
  ok = ok && session_.notifyKeysym(vKeysym, true) && session_.notifyKeysym(vKeysym, false);
  // The modifiers go up even after a failed key.
  if (terminal) ok = session_.notifyKeysym(shiftKeysym, false) && ok;
  // The call stands before `&& ok` on purpose: the other way round, an earlier failure would skip
  // the release and could leave Control held down.
  ok = session_.notifyKeysym(controlKeysym, false) && ok;
  if (!ok) return std::unexpected(Error::eventFailed);
  return {};
}

std::expected<void, SyntheticKeys::Error> RemoteDesktopKeys::typeText(const QString& text) {
  if (SyntheticKeys* other = fallback()) return other->typeText(text);
  if (!canPost()) return std::unexpected(Error::sourceFailed);
  // Goes by code points, not UTF-16 units, so a character stored as a surrogate pair becomes one
  // keysym: U+1F600 gives 0x0101F600. A failure midway leaves the characters before it typed.
  for (const char32_t codePoint : text.toUcs4()) {
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(codePoint);
    if (keysym == XKB_KEY_NoSymbol) continue;
    if (!session_.notifyKeysym(keysym, true) || !session_.notifyKeysym(keysym, false)) {
      return std::unexpected(Error::eventFailed);
    }
  }
  return {};
}
