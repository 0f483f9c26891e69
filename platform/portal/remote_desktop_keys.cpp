/*
 * Holds a keyboard session with the desktop portal and sends paste chords and typed text through
 * it as key events. Opening a session is a chain of three requests, CreateSession, SelectDevices
 * and Start, where the handler of one answer sends the next and the state turns to started at the
 * end. A generation number ties late answers to their session. RemoteDesktopKeys hands batches of
 * keys to a Posting, which waits for held shortcuts, passes the keys to the session and counts the
 * answers. A failed key makes the session replace itself, and no key goes through the portal until
 * the new one has started.
 */
#include "platform/portal/remote_desktop_keys.h"

#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "platform/desktop/secret_store.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/portal/portal_request.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QPointer>

#include <xkbcommon/xkbcommon.h>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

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

}  // namespace

RemoteDesktopSession::RemoteDesktopSession(QObject* parent) : QObject(parent) {}

// A session that was never opened has an empty path, for which closeSession() sends nothing.
RemoteDesktopSession::~RemoteDesktopSession() { PortalRequest::closeSession(session_); }

RemoteDesktopSession& RemoteDesktopSession::shared() { return SharedInstances::get<RemoteDesktopSession>(); }

// Signals real changes of state only. Code that changes what refusalReason() says while the state
// stays the same has to emit stateChanged() itself, as restart() and fail() do.
void RemoteDesktopSession::setState(State state) {
  if (state_ == state) return;
  state_ = state;
  Q_EMIT stateChanged();
}

void RemoteDesktopSession::start() {
  if (state_ == State::starting || state_ == State::started) return;
  unanswered_ = false;
  setState(State::starting);
  createSession();
}

void RemoteDesktopSession::createSession() {
  // Moved before the request, which captures it: with one request out under generation 1, a
  // restart makes it 2, and the late answer still carrying 1 is dropped.
  ++generation_;
  offeredToken_ = false;
  request(QStringLiteral("CreateSession"), {},
          {{QStringLiteral("session_handle_token"), PortalRequest::newToken("zoved_session")}},
          &RemoteDesktopSession::onCreateSessionResponse);
}

// Leaves state_ to the caller. The signal is unfollowed before the close, so that our own Close
// cannot come back as a session the desktop ended and set off another restart.
void RemoteDesktopSession::dropSession() {
  if (session_.isEmpty()) return;
  PortalRequest::unfollowSessionClosed(session_, this, SLOT(onSessionClosed(QDBusMessage)));
  PortalRequest::closeSession(session_);
  session_.clear();
}

void RemoteDesktopSession::restart(Loss loss) {
  dropSession();
  // Keys lost stay said until a key of the next session is taken.
  if (lost_ != Loss::keys) lost_ = loss;
  // A session can be closed while Start is still unanswered. setState() would then stay silent,
  // since the state is starting already.
  if (state_ == State::starting) {
    Q_EMIT stateChanged();  // what Home says changed
  } else {
    setState(State::starting);
  }
  createSession();
}

void RemoteDesktopSession::onSessionClosed(const QDBusMessage& message) {
  // A Closed signal of an earlier session may still arrive after its replacement; the path tells
  // them apart.
  if (session_.isEmpty() || message.path() != session_) return;
  remoteDesktopLog().notice(QStringLiteral("The desktop closed the keyboard session; starting a new one"));
  restart(Loss::closed);
}

void RemoteDesktopSession::request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                   void (RemoteDesktopSession::*answered)(uint, const QVariantMap&)) {
  const int generation = generation_;
  PortalRequest::call(
      this, remoteDesktopInterface, method, std::move(arguments), std::move(options),
      [this, generation, answered](uint response, const QVariantMap& results) {
        if (generation == generation_) (this->*answered)(response, results);
      },
      [this, generation, method](const QString& why, PortalRequest::Failure failure) {
        if (generation != generation_) return;
        // Refused, not unavailable: the portal exists, so fallback() must not take over. The flag
        // is set before the state because listeners of stateChanged() may read refusalReason() at
        // once.
        if (failure == PortalRequest::Failure::noResponse) {
          remoteDesktopLog().error(QStringLiteral("The desktop did not answer %1 (%2)").arg(method, why));
          dropSession();
          unanswered_ = true;
          return setState(State::refused);
        }
        remoteDesktopLog().info(QStringLiteral("No RemoteDesktop portal (%1: %2)").arg(method, why));
        setState(State::unavailable);
      });
}

void RemoteDesktopSession::failAnswer(const QString& method, const QString& what) {
  remoteDesktopLog().error(QStringLiteral("%1 answered %2; no keys go through the portal").arg(method, what));
  dropSession();
  setState(State::unavailable);
}

void RemoteDesktopSession::onCreateSessionResponse(uint response, const QVariantMap& results) {
  if (response != 0) return fail(response);
  const std::optional<QString> session = PortalRequest::sessionHandle(results);
  if (!session) return failAnswer(QStringLiteral("CreateSession"), QStringLiteral("no session handle of a known type"));
  session_ = *session;
  // Not fatal: the session works without the signal, and a close that goes unnoticed shows at the
  // next failing key, which restarts the session too.
  if (!PortalRequest::followSessionClosed(session_, this, SLOT(onSessionClosed(QDBusMessage)))) {
    remoteDesktopLog().error(QStringLiteral("Could not follow the end of the keyboard session"));
  }
  // Both constants are unsigned 32-bit, so they travel as D-Bus type u; a plain int would go out
  // as i.
  QVariantMap options{{QStringLiteral("types"), QVariant::fromValue(keyboardDevice)},
                      {QStringLiteral("persist_mode"), QVariant::fromValue(persistUntilRevoked)}};
  const SecretStore::LookupResult kept = SecretStore::shared().lookup(tokenService, tokenAccount);
  // A failed lookup counts as no token: the start goes on without one.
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

void RemoteDesktopSession::onStartResponse(uint response, const QVariantMap& results) {
  // Without a token any refusal is passed on as 1 and ends in refused. With one the code is kept,
  // as fail() needs it: 2 drops the token and starts over, 1 stops there.
  if (response != 0) {
    remoteDesktopLog().notice(QStringLiteral("The desktop refused the keyboard session (response %1)").arg(response));
    // Asked and not allowed, or failed: either way no keys.
    return fail(offeredToken_ ? response : 1);
  }
  const QVariant token = results.value(QStringLiteral("restore_token"));
  const QVariant devices = results.value(QStringLiteral("devices"));
  // A missing entry gives an invalid variant and passes; only a present one of the wrong type is a
  // failed answer. Missing devices then read as 0 and fail the keyboard check below.
  if (token.isValid() && token.userType() != QMetaType::QString) {
    return failAnswer(QStringLiteral("Start"), QStringLiteral("a restore token of type %1").arg(token.typeName()));
  }
  if (devices.isValid() && devices.userType() != QMetaType::UInt) {
    return failAnswer(QStringLiteral("Start"), QStringLiteral("devices of type %1").arg(devices.typeName()));
  }
  // Each start hands out a new token; the old one is spent.
  if (!token.toString().isEmpty()) {
    // A failed store is only logged, since the running session does not need the token.
    const SecretStore::Result stored = SecretStore::shared().store(tokenService, tokenAccount, token.toString().toUtf8());
    if (!stored.ok()) remoteDesktopLog().error(QStringLiteral("Could not keep the restore token: %1").arg(stored.message));
  }
  // A bit mask: devices 3 contains the keyboard bit 1 and passes, 2 does not. The 1 given to
  // fail() means refused, with no second attempt.
  if ((devices.toUInt() & keyboardDevice) == 0) return fail(1);
  // The words said meanwhile go (a closed session lost nothing).
  tokenRefused_ = false;
  if (lost_ == Loss::closed) lost_ = Loss::none;
  setState(State::started);
}

// Ends the start, or begins it again without the token. Once the token is cleared, the next round
// has none to offer, so a second failure skips this block and settles the state. Only response 1
// becomes refused; others become unavailable, which lets the fallback post.
void RemoteDesktopSession::fail(uint response) {
  if (offeredToken_) {
    // The desktop no longer takes the kept permission: it is spent.
    offeredToken_ = false;
    tokenRefused_ = true;
    const SecretStore::Result cleared = SecretStore::shared().clear(tokenService, tokenAccount);
    if (!cleared.ok()) remoteDesktopLog().error(QStringLiteral("Could not forget the restore token: %1").arg(cleared.message));
    if (response != 1) {
      // Not the user's answer: the desktop failed the session on the token
      // itself. Asked again once, without it.
      remoteDesktopLog().notice(QStringLiteral("The desktop refused the kept restore token; asking again"));
      dropSession();
      // The state is still starting, but the reason has just become that the desktop is asking
      // again.
      Q_EMIT stateChanged();
      return createSession();
    }
    remoteDesktopLog().notice(QStringLiteral("The desktop asked again instead of taking the kept restore token"));
  }
  setState(response == 1 ? State::refused : State::unavailable);
}

// The order of the checks decides which reason wins: no answer hides a refused token, and a
// refused token hides lost keys while starting. Lost keys are still reported after the new session
// has started, a closed session only until then.
QString RemoteDesktopSession::refusalReason() const {
  if (state_ == State::refused) {
    if (unanswered_) return QStringLiteral("remote_desktop_no_answer");
    return tokenRefused_ ? QStringLiteral("remote_desktop_token_refused") : QStringLiteral("remote_desktop_refused");
  }
  if (state_ == State::starting && tokenRefused_) return QStringLiteral("remote_desktop_asking_again");
  // Without the portal XTest types, and no new session comes.
  if (lost_ == Loss::keys && state_ != State::unavailable) return QStringLiteral("remote_desktop_keys_lost");
  if (state_ == State::starting && lost_ == Loss::closed) return QStringLiteral("remote_desktop_closed");
  return {};
}

// After a false return `answered` is never called; after true it runs later from the event loop,
// never inside this call. Posting relies on both to keep its count right.
bool RemoteDesktopSession::notifyKeysym(std::uint32_t keysym, bool pressed, std::function<void(bool taken)> answered) {
  if (!canPostKeys()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(PortalRequest::service, PortalRequest::path,
                                                     remoteDesktopInterface, QStringLiteral("NotifyKeyboardKeysym"));
  // The portal takes the keysym as a signed int. Unicode keysyms fit: the highest, for U+10FFFF,
  // is 0x0110FFFF.
  call.setArguments({QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap(), static_cast<int>(keysym),
                     static_cast<uint>(pressed ? 1 : 0)});
  // Not waited for: the answer comes on the event loop, and calls from one
  // connection reach the portal in the order sent.
  if (!QDBusConnection::sessionBus().isConnected()) return false;
  const int generation = generation_;
  PortalRequest::callMethod(this, call, keyTimeoutMs, [this, generation, answered](const QDBusMessage& reply) {
    // Told before the generation check, or a Posting would wait for ever on keys of a replaced
    // session. The check then keeps it to one restart: if four keys of a chord fail, the first
    // moves the generation and the other three stop there.
    if (answered) answered(reply.type() == QDBusMessage::ReplyMessage);
    if (generation != generation_) return;  // a key of a session already replaced
    if (reply.type() == QDBusMessage::ReplyMessage) {
      if (lost_ == Loss::keys) {
        lost_ = Loss::none;
        Q_EMIT stateChanged();
      }
      return;
    }
    // A session that fails a key may fail the rest: the next insertion
    // gets a new one.
    remoteDesktopLog().error(
        QStringLiteral("The desktop did not take a key: %1; starting a new keyboard session").arg(reply.errorMessage()));
    restart(Loss::keys);
  });
  return true;
}

// One paste chord, or the keys of a text: each batch of keys goes once no
// shortcut of ours is held, in order, and the outcome is known once the
// portal has answered every key sent. What it waits on holds it weakly: a
// posting dropped meanwhile sends nothing more.
class RemoteDesktopKeys::Posting : public std::enable_shared_from_this<Posting> {
 public:
  struct Key {
    std::uint32_t keysym;
    bool pressed;
    // Sent even after a key that could not be: a modifier going up.
    bool evenAfterAFailure = false;
  };

  // Has to be owned by a shared_ptr before add() is called, because the callbacks are built from
  // weak_from_this().
  Posting(RemoteDesktopSession& session, GlobalShortcutsPortal& shortcuts, std::chrono::milliseconds wait)
      : session_(&session), shortcuts_(&shortcuts), wait_(wait) {}

  // During a wait the batch is only queued; onReleased() calls next() again after the one before
  // it.
  void add(std::vector<Key> keys) {
    batches_.push_back(std::move(keys));
    if (!waiting_) next();
  }

  // A failure is held back until the keys already sent are answered: if the first of four fails,
  // this stays empty until the other three have come in or timed out.
  std::optional<std::expected<void, Error>> outcome() const {
    if (waiting_ || !batches_.empty() || unanswered_ > 0) return std::nullopt;
    if (failure_) return std::unexpected(*failure_);
    return std::expected<void, Error>{};
  }
  const std::optional<Error>& failure() const { return failure_; }

 private:
  void next() {
    if (batches_.empty()) return;
    if (!shortcuts_) return fail(Error::sourceFailed);
    // Set before the call, so that a callback run inside it would not have its reset overwritten.
    waiting_ = true;
    shortcuts_->whenReleased(wait_, [weak = weak_from_this()](bool released) {
      if (const std::shared_ptr<Posting> self = weak.lock()) self->onReleased(released);
    });
  }

  void onReleased(bool released) {
    waiting_ = false;
    if (batches_.empty()) return;  // dropped by a failure meanwhile
    if (!released) return fail(Error::modifiersHeld);
    // Moved out of the queue before sending, since fail() clears batches_ while this loop is still
    // running.
    const std::vector<Key> keys = std::move(batches_.front());
    batches_.pop_front();
    bool sent = true;
    for (const Key& key : keys) {
      // In a terminal chord whose V press cannot be sent, the V release is skipped, but Shift up
      // and Control up are still tried so that no modifier stays down.
      if (!sent && !key.evenAfterAFailure) continue;
      const bool on = session_ && session_->notifyKeysym(key.keysym, key.pressed, [weak = weak_from_this()](bool taken) {
        if (const std::shared_ptr<Posting> self = weak.lock()) self->onAnswered(taken);
      });
      if (on) {
        ++unanswered_;
      } else {
        sent = false;
        fail(Error::eventFailed);
      }
    }
    next();
  }

  void onAnswered(bool taken) {
    --unanswered_;
    if (!taken) fail(Error::eventFailed);
  }

  // The first failure is the outcome; keys still waiting do not go.
  void fail(Error error) {
    if (!failure_) failure_ = error;
    batches_.clear();
  }

  QPointer<RemoteDesktopSession> session_;
  QPointer<GlobalShortcutsPortal> shortcuts_;
  const std::chrono::milliseconds wait_;
  std::deque<std::vector<Key>> batches_;
  bool waiting_ = false;
  int unanswered_ = 0;
  std::optional<Error> failure_;
};

RemoteDesktopKeys::RemoteDesktopKeys(RemoteDesktopSession& session, GlobalShortcutsPortal& shortcuts,
                                     std::unique_ptr<SyntheticKeys> fallback)
    : session_(session), shortcuts_(shortcuts), fallback_(std::move(fallback)) {}

RemoteDesktopKeys::~RemoteDesktopKeys() = default;

// Chosen anew at each call, and null in every state but unavailable, so a refused session does not
// fall back.
SyntheticKeys* RemoteDesktopKeys::fallback() {
  return session_.state() == RemoteDesktopSession::State::unavailable ? fallback_.get() : nullptr;
}

bool RemoteDesktopKeys::canPost() {
  if (SyntheticKeys* other = fallback()) return other->canPost();
  return session_.canPostKeys();
}

std::expected<void, SyntheticKeys::Error> RemoteDesktopKeys::postPaste(bool terminal) {
  // Drops an earlier chord: if it still waits for a release, its weak pointer no longer locks and
  // nothing is sent.
  paste_.reset();
  if (SyntheticKeys* other = fallback()) return other->postPaste(terminal);
  if (!canPost()) return std::unexpected(Error::sourceFailed);
  std::vector<Posting::Key> chord{{controlKeysym, true}};
  if (terminal) chord.push_back({shiftKeysym, true});
  chord.push_back({vKeysym, true});
  chord.push_back({vKeysym, false});
  if (terminal) chord.push_back({shiftKeysym, false, true});
  chord.push_back({controlKeysym, false, true});
  paste_ = std::make_shared<Posting>(session_, shortcuts_, modifierReleaseWait);
  paste_->add(std::move(chord));
  return {};
}

std::optional<std::expected<void, SyntheticKeys::Error>> RemoteDesktopKeys::pasteOutcome() {
  // Asked first, so a chord begun through the portal reports its own outcome even if the session
  // has become unavailable since.
  if (paste_) return paste_->outcome();
  if (SyntheticKeys* other = fallback()) return other->pasteOutcome();
  return std::expected<void, Error>{};
}

void RemoteDesktopKeys::endPaste() {
  paste_.reset();
  if (SyntheticKeys* other = fallback()) other->endPaste();
}

std::expected<void, SyntheticKeys::Error> RemoteDesktopKeys::typeText(const QString& text) {
  if (SyntheticKeys* other = fallback()) return other->typeText(text);
  if (!canPost()) return std::unexpected(Error::sourceFailed);
  // The failure stays until typingOutcome() hands it over; text offered before then is turned
  // away.
  if (typing_ && typing_->failure()) return std::unexpected(*typing_->failure());
  std::vector<Posting::Key> keys;
  // UCS-4 makes a character stored as a surrogate pair one keysym. Characters without a keysym are
  // skipped without an error.
  for (const char32_t codePoint : text.toUcs4()) {
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(codePoint);
    if (keysym == XKB_KEY_NoSymbol) continue;
    keys.push_back({keysym, true});
    keys.push_back({keysym, false});
  }
  if (!typing_) typing_ = std::make_shared<Posting>(session_, shortcuts_, modifierReleaseWait);
  typing_->add(std::move(keys));
  return {};
}

std::optional<std::expected<void, SyntheticKeys::Error>> RemoteDesktopKeys::typingOutcome() {
  if (!typing_) {
    if (SyntheticKeys* other = fallback()) return other->typingOutcome();
    return std::expected<void, Error>{};
  }
  const std::optional<std::expected<void, Error>> outcome = typing_->outcome();
  // An outcome is given once: the next call reports success, and the next text starts a fresh
  // Posting. pasteOutcome() instead repeats its answer until endPaste() or the next paste.
  if (outcome) typing_.reset();
  return outcome;
}
