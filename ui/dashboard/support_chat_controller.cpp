/*
 * Keeps at most one chat page loaded behind the backend and moves between three modes: off, live
 * (loaded for a while after an open) and check (loaded hidden until the page reports its unread
 * count). Opening, resuming and checking all go through loadChat, which shares one running load
 * among its callers, and the page's messages come back through handle. The coroutines are static
 * and take a QPointer, because the controller, its mode or the account may have changed after a
 * wait. loadedEmail_ alone marks a page as loaded, and unloadChat clears it together with the
 * mode. The started record and the removal list are kept in the user defaults, where resume reads
 * them.
 */
#include "ui/dashboard/support_chat_controller.h"

#include "account/user_session_manager.h"
#include "audio/sound_manager.h"
#include "core/notification_names.h"
#include "messaging/support_chat/support_chat_policy.h"
#include "platform/base/clock.h"
#include "platform/base/json_values.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/desktop/session_events.h"
#include "ui/dashboard/support_chat_page.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QKeyEvent>
#include <QTimeZone>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotimer.h>

#include <cmath>
#include <coroutine>
#include <utility>
#include <vector>

// One load of the chat, shared by everyone who asks while it runs.
struct SupportChatLoadRun {
  // Set before the waiters resume, so a caller that arrives after the end takes the result without
  // suspending.
  bool finished = false;
  std::optional<QString> email;
  std::vector<std::coroutine_handle<>> waiting;

  struct Wait {
    // Not owning: loadChat keeps a shared_ptr to the run in its own frame while it waits.
    SupportChatLoadRun* run;
    bool await_ready() const noexcept { return run->finished; }
    void await_suspend(std::coroutine_handle<> handle) const { run->waiting.push_back(handle); }
    std::optional<QString> await_resume() const { return run->email; }
  };

  void finish(std::optional<QString> result) {
    finished = true;
    email = std::move(result);
    // The list is emptied before the first resume, because a resumed coroutine runs arbitrary
    // caller code that could reach this run again while the loop is going.
    for (std::coroutine_handle<> handle : std::exchange(waiting, {})) handle.resume();
  }
};

// Escape in the window that shows the chat closes the panel.
class SupportChatController::EscapeFilter : public QObject {
 public:
  explicit EscapeFilter(SupportChatController* owner) : owner_(owner) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The filter sits on the application and sees the events of all its objects, so the type must
    // be tested before the cast to QKeyEvent. Returning false lets the event travel on.
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
    return owner_->escapePressed(watched);
  }

 private:
  SupportChatController* owner_;
};

namespace {

std::chrono::milliseconds supportChatMillis(double seconds) {
  // Negative durations become 0 and fractions are rounded to whole milliseconds: 1.5 gives 1500,
  // -2 gives 0.
  return std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0));
}

// Both the address comparison and the store's ID use this form, so spellings that differ only in
// case or outer spaces mean the same user and the same store.
QString supportChatNormalised(const QString& email) { return email.trimmed().toLower(); }

// Rewrites the pending removal list after one removal ended.
void supportChatRemovalEnded(const QUuid& storeID, const std::optional<QString>& error) {
  UserDefaults& defaults = UserDefaults::standard();
  QVariantList pending = defaults.array(SupportChatController::pendingRemovalKey).value_or(QVariantList());
  const bool listed = std::any_of(pending.begin(), pending.end(), [&](const QVariant& entry) {
    // Entries are compared as UUIDs and not as texts, so upper or lower case makes no difference.
    return entry.typeId() == QMetaType::QString && QUuid::fromString(entry.toString()) == storeID;
  });
  if (error) {
    SupportChatController::log().error(QStringLiteral("Support chat data not removed yet: %1").arg(*error));
    // A failed removal is listed once; a repeated failure leaves the list as it is.
    if (listed) return;
    pending.append(storeID.toString(QUuid::WithoutBraces).toUpper());
  } else {
    if (!listed) return;
    // Erases every entry for this store, so a duplicate cannot cause another removal later.
    // Entries that are not text stay.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const QVariant& entry) {
                                   return entry.typeId() == QMetaType::QString &&
                                          QUuid::fromString(entry.toString()) == storeID;
                                 }),
                  pending.end());
  }
  defaults.set(SupportChatController::pendingRemovalKey, pending);
}

}  // namespace

SupportChatController& SupportChatController::shared() { return SharedInstances::get<SupportChatController>(); }

const Log& SupportChatController::log() {
  static const Log supportChatLog(QStringLiteral("SupportChat"));
  return supportChatLog;
}

SupportChatController::SupportChatController(std::shared_ptr<SupportChatBackend> backend)
    : backend_(std::move(backend)) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The observers are called through the main queue, so they hold a guarded pointer and do nothing
  // once the controller is gone.
  QPointer<SupportChatController> self(this);
  authObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::authenticationStateChanged, NotificationCenter::Delivery::MainQueue,
                                 [self](const Notification&) {
                                   if (self) self->accountChanged();
                                 }));
  wakeObserver_ = ObserverToken(center, center.addObserver(SessionEvents::didWakeNotification,
                                                           NotificationCenter::Delivery::MainQueue,
                                                           [self](const Notification&) {
                                                             if (self) self->didWake();
                                                           }));
}

SupportChatController::~SupportChatController() {
  // The backend is shared and may outlive the controller. The QObject base would cut the
  // connections too, but only after the members that handle() uses are destroyed.
  if (backend_) backend_->disconnect(this);
}

// Makes the backend if none was passed in, and connects its signals exactly once. The flag is set
// before the attempt, so a backend that could not be made is not tried again and the caller gets
// null each time.
SupportChatBackend* SupportChatController::backend() {
  if (!backendMade_) {
    backendMade_ = true;
    if (!backend_) backend_ = makeWebSupportChatBackend();
    if (backend_) {
      connect(backend_.get(), &SupportChatBackend::messageReceived, this,
              [this](const QString& type, int count) { handle(type, count); });
      connect(backend_.get(), &SupportChatBackend::renderProcessEnded, this, [this] { renderProcessEnded(); });
    }
  }
  return backend_.get();
}

bool SupportChatController::isLoaded() const { return loadedEmail_.has_value(); }

// Reads backend_ directly, so merely asking for the view does not start the web engine.
QWidget* SupportChatController::webView() const { return isLoaded() && backend_ ? backend_->view() : nullptr; }

void SupportChatController::setHasUnread(bool unread) {
  if (hasUnread_ == unread) return;
  hasUnread_ = unread;
  Q_EMIT hasUnreadChanged();
  NotificationCenter::defaultCenter().post(NotificationName::supportChatUnreadChanged);
}

void SupportChatController::setOpening(bool opening) {
  if (isOpening_ == opening) return;
  isOpening_ = opening;
  Q_EMIT isOpeningChanged();
}

void SupportChatController::setOpen(bool open) {
  // The filter follows the argument before the test for an unchanged value, so it exists only
  // while the panel is open and other windows pay nothing for it at other times.
  if (open && !escapeFilter_) {
    escapeFilter_ = std::make_unique<EscapeFilter>(this);
    qApp->installEventFilter(escapeFilter_.get());
  } else if (!open) {
    escapeFilter_.reset();  // a destroyed filter leaves the application's list
  }
  if (isOpen_ == open) return;
  isOpen_ = open;
  Q_EMIT isOpenChanged();
}

bool SupportChatController::escapePressed(QObject* watched) {
  auto* widget = qobject_cast<QWidget*>(watched);
  QWidget* view = webView();
  // Escape counts only when the widget receiving it shares the chat view's top-level window.
  // Receivers that are not widgets are passed over, and in the other cases the key keeps its usual
  // meaning.
  if (!isOpen_ || !widget || !view || widget->window() != view->window()) return false;
  // This destroys the EscapeFilter whose eventFilter is still on the stack, so nothing after this
  // point may use the filter's members.
  setOpen(false);
  tellChat(QStringLiteral("close"));
  return true;
}

// ---------------------------------------------------------------------------
// Opening and closing

QCoro::Task<bool> SupportChatController::open() { return runOpen(QPointer(this)); }

QCoro::Task<bool> SupportChatController::runOpen(QPointer<SupportChatController> self) {
  // A second call during an open does not wait for it; it reports the present state, which is
  // false until the panel has been opened.
  if (self->isOpening_) co_return self->isOpen_;
  self->setOpening(true);
  auto loading = loadChat(self);
  const std::optional<QString> email = co_await std::move(loading);
  // The controller may have been destroyed during the load, so self must be tested before any use.
  if (!self) co_return false;
  if (!email) {
    self->setOpening(false);
    co_return false;
  }
  writeStarted(*email);
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
  self->goLive(Clock::shared().now().addMSecs(supportChatMillis(SupportChatPolicy::liveFor()).count()));
  self->startChecks();
  self->setHasUnread(false);
  // Opening counts as reading everything, so a later check that reports 1 or more is an increase
  // and rings.
  self->lastUnread_ = 0;
  self->setOpen(true);
  // A page that has just been loaded may not have its script yet, in which case this statement
  // does nothing; the "ready" message makes handle send the state again.
  self->tellChat(QStringLiteral("open"));
  // Cleared last, so observers of a successful open never see a moment in which the panel is
  // neither opening nor open.
  self->setOpening(false);
  co_return true;
}

void SupportChatController::hide() {
  if (!isOpen_) return;
  setOpen(false);
  tellChat(QStringLiteral("close"));
}

// ---------------------------------------------------------------------------
// Loading

QCoro::Task<std::optional<QString>> SupportChatController::loadChat(QPointer<SupportChatController> self) {
  if (self->isLoaded()) co_return self->loadedEmail_;
  if (!self->loadRun_) {
    self->loadRun_ = std::make_shared<SupportChatLoadRun>();
    runLoad(self, self->loadRun_);  // runs on its own; everyone waits for its run
  }
  // The local copy keeps the run alive, since runLoad drops loadRun_ before it finishes the run.
  // It is still set here because runLoad first waits for the event loop.
  const std::shared_ptr<SupportChatLoadRun> run = self->loadRun_;
  co_return co_await SupportChatLoadRun::Wait{run.get()};
}

QCoro::Task<> SupportChatController::runLoad(QPointer<SupportChatController> self,
                                             std::shared_ptr<SupportChatLoadRun> run) {
  // The load starts from the event loop, after its callers have their state
  // set, as a task of its own would.
  QTimer hop;
  hop.setSingleShot(true);
  hop.start(0);
  co_await hop;
  std::optional<QString> result;
  if (self) {
    auto loading = performLoad(self);
    result = co_await std::move(loading);
  }
  // Cleared before the waiters resume, so one that asks again starts a new load and does not
  // receive this result a second time. The comparison leaves a newer run alone.
  if (self && self->loadRun_ == run) self->loadRun_.reset();
  // Done even when the controller is gone, because otherwise the waiting coroutines would stay
  // suspended. They then get an empty result.
  run->finish(std::move(result));
}

QCoro::Task<std::optional<QString>> SupportChatController::performLoad(QPointer<SupportChatController> self) {
  // Without a signed-in user or a backend the load ends before any key is requested.
  if (!currentEmail() || !self->backend()) co_return std::nullopt;
  auto fetching = UserSessionManager::shared().fetchSupportChatKey();
  const auto key = co_await std::move(fetching);
  if (!key) {
    log().error(QStringLiteral("Support chat key not fetched: %1").arg(key.error().errorDescription()));
    co_return std::nullopt;
  }
  // Never load the chat for a user who signed out or changed meanwhile.
  const std::optional<QString> current = currentEmail();
  if (!self || !current || !sameEmail(key->email, *current)) co_return std::nullopt;
  if (self->isLoaded()) co_return self->loadedEmail_;
  const auto page = SupportChatPage::build(key->chatKey, key->email, key->nickname, SupportChatPage::colorMode());
  if (!page) {
    log().error(QStringLiteral("Support chat page address is not valid"));
    co_return std::nullopt;
  }
  // The page is loaded many times in the controller's life but the theme is connected once. The
  // controller is the connection's context, so Qt drops the connection with it.
  if (!self->observesAppearance_) {
    self->observesAppearance_ = true;
    connect(&Theme::shared(), &Theme::appearanceChanged, self.data(), [s = self.data()] { s->tellTheme(); });
  }
  SupportChatBackend* backend = self->backend();
  if (!backend) co_return std::nullopt;
  backend->load(dataStoreID(key->email), page->html, page->baseURL);
  // From here isLoaded() is true, and it must be so before webViewChanged, whose receivers would
  // otherwise get no view from webView().
  self->loadedEmail_ = key->email;
  self->chatOrigin_ = page->baseURL;
  Q_EMIT self->webViewChanged();
  co_return key->email;
}

// Drops the page but keeps its store. A load that is still running is not cancelled; its waiters
// in runCheck and resumeLive notice the changed mode and leave. The signal comes last, so its
// receivers already see no view.
void SupportChatController::unloadChat() {
  checkGiveUpTimer_.reset();
  const bool hadView = loadedEmail_.has_value();
  if (hadView && backend_) backend_->unload();
  loadedEmail_.reset();
  mode_ = Mode::off;
  if (hadView) Q_EMIT webViewChanged();
}

// ---------------------------------------------------------------------------
// Live window and checks

void SupportChatController::goLive(const QDateTime& until) {
  mode_ = Mode::live;
  liveUntil_ = until;
  checkGiveUpTimer_.reset();  // a check in progress becomes the live chat
  // An end that has already passed gives 0 and not a negative delay.
  const qint64 left = std::max<qint64>(0, Clock::shared().now().msecsTo(until));
  liveTimer_ = Clock::shared().after(std::chrono::milliseconds(left), [this] { endLive(); });
}

void SupportChatController::endLive() {
  // The timer can fire after the page was unloaded by other means, and then there is no live
  // window to end.
  if (mode_ != Mode::live) return;
  // An open panel keeps its page beyond the window. The timer looks again after each check
  // interval, and the first look that finds the panel closed unloads the page.
  if (isOpen_) {
    liveTimer_ = Clock::shared().after(supportChatMillis(SupportChatPolicy::checkEvery()), [this] { endLive(); });
    return;
  }
  liveUntil_.reset();
  unloadChat();
}

void SupportChatController::startChecks() {
  // A repeated open keeps the running schedule and does not push the next check back.
  if (checkTimer_) return;
  checkTimer_ = Clock::shared().makeTimer();
  checkTimer_->onTimeout = [this] { runCheck(QPointer(this)); };
  checkTimer_->start(supportChatMillis(SupportChatPolicy::checkEvery()), true);
}

QCoro::Task<> SupportChatController::runCheck(QPointer<SupportChatController> self) {
  // Checks start only from off, so a tick during a live window or another check does nothing, and
  // users who have never opened the chat cause no page load.
  if (!self || self->mode_ != Mode::off || !hasChatted()) co_return;
  // Set before the wait, so a second tick cannot start another check during the load.
  self->mode_ = Mode::check;
  auto loading = loadChat(self);
  const std::optional<QString> email = co_await std::move(loading);
  // While the page loaded, an open may have made it live or a sign-out may have ended it; the
  // check then no longer owns the page.
  if (!self || self->mode_ != Mode::check) co_return;
  if (!email) {
    self->mode_ = Mode::off;
    co_return;
  }
  SupportChatController* controller = self.data();
  // A check normally ends with the page's "unread" message. This limit unloads a page that never
  // sends one.
  self->checkGiveUpTimer_ = Clock::shared().after(supportChatMillis(SupportChatPolicy::checkGiveUp()), [controller] {
    if (controller->mode_ == Mode::check) controller->unloadChat();
  });
}

void SupportChatController::resume() {
  SessionEvents::shared().start();
  sessionEmail_ = currentEmail();
  // Earlier failures are retried only while no page is loaded.
  if (!isLoaded()) removePendingData();
  if (!hasChatted()) return;
  startChecks();
  const std::optional<Started> started = readStarted();
  // The window counts from the recorded opening, not from now. With a window of 600 seconds and an
  // opening 200 seconds ago, 400 seconds remain. A record without a usable time has no window and
  // leads to a check.
  const std::optional<QDateTime> end =
      started && started->openedAt
          ? std::optional(started->openedAt->addMSecs(supportChatMillis(SupportChatPolicy::liveFor()).count()))
          : std::nullopt;
  if (end && *end > Clock::shared().now()) {
    // Set before the load, so a check cannot take the page over while resumeLive waits.
    mode_ = Mode::live;
    resumeLive(QPointer(this), *end);
  } else {
    runCheck(QPointer(this));
  }
}

QCoro::Task<> SupportChatController::resumeLive(QPointer<SupportChatController> self, QDateTime end) {
  auto loading = loadChat(self);
  const std::optional<QString> email = co_await std::move(loading);
  if (!self || self->mode_ != Mode::live) co_return;
  // Keeps the original end, so restarting does not lengthen the window. A failed load returns to
  // off, which lets the next check try again.
  if (email) self->goLive(end);
  else self->mode_ = Mode::off;
}

void SupportChatController::didWake() {
  // Compared with the clock's time, so a window that ran out during sleep ends at once, or is put
  // off by endLive if the panel is open.
  if (mode_ == Mode::live && liveUntil_ && *liveUntil_ <= Clock::shared().now()) endLive();
  // This timer exists only after startChecks, so waking causes no check for a user without a chat.
  if (checkTimer_) {
    wakeCheckTimer_ = Clock::shared().after(supportChatMillis(SupportChatPolicy::wakeCheckDelay()),
                                            [this] { runCheck(QPointer(this)); });
  }
}

// ---------------------------------------------------------------------------
// Accounts and their stores

void SupportChatController::accountChanged() {
  const std::optional<QString> current = currentEmail();
  if (sessionEmail_) {
    // The notification also arrives when the same user stays signed in; the page and its timers
    // are then left alone. A change from one user to another stops the first and resumes the
    // second, and a sign-out only stops.
    if (current && sameEmail(*current, *sessionEmail_)) return;
    const QString previous = *sessionEmail_;
    stop(previous);
    sessionEmail_ = current;
    if (current) resume();
  } else if (current) {
    resume();
  }
}

// The page is unloaded before its store is removed, so it is not running on data being deleted.
// The panel closes without a message, as no page is left to receive it.
void SupportChatController::stop(const QString& previousEmail) {
  liveTimer_.reset();
  liveUntil_.reset();
  checkTimer_.reset();
  wakeCheckTimer_.reset();
  unloadChat();
  setOpen(false);
  setHasUnread(false);
  // Otherwise the next user's first count would be compared with this user's.
  lastUnread_.reset();
  // Uses backend() and not backend_, because the store may be on disk from an earlier launch
  // although no page was loaded in this one.
  if (backend()) removeStore(backend_, dataStoreID(previousEmail));
}

// The callback captures only the store's ID, so the outcome is recorded even if the controller is
// destroyed first.
void SupportChatController::removeStore(const std::shared_ptr<SupportChatBackend>& backend, const QUuid& storeID) {
  backend->removeStore(storeID, [storeID](std::optional<QString> error) {
    // Back on the main thread, from the event loop.
    QTimer::singleShot(0, qApp, [storeID, error] { supportChatRemovalEnded(storeID, error); });
  });
}

void SupportChatController::removePendingData() {
  const std::optional<QVariantList> pending = UserDefaults::standard().array(pendingRemovalKey);
  // The list is tested first, so the web engine is not started when nothing is pending.
  if (!pending || pending->isEmpty() || !backend()) return;
  const std::optional<QString> current = currentEmail();
  const std::optional<QUuid> currentID = current ? std::optional(dataStoreID(*current)) : std::nullopt;
  for (const QVariant& entry : *pending) {
    if (entry.typeId() != QMetaType::QString) continue;
    const QUuid storeID = QUuid::fromString(entry.toString());
    // Texts that are no UUID are skipped, and so is the signed-in user's own store: someone who
    // came back after a failed removal keeps the data, and the entry stays listed.
    if (storeID.isNull() || storeID == currentID) continue;
    removeStore(backend_, storeID);
  }
}

QUuid SupportChatController::dataStoreID(const QString& email) {
  const QByteArray digest = QCryptographicHash::hash(
      (QStringLiteral("zoved.support_chat.") + supportChatNormalised(email)).toUtf8(), QCryptographicHash::Sha256);
  // The bytes are used as they are, without setting UUID version bits. A change to the prefix or
  // the normalisation would give existing users new, empty stores.
  return QUuid::fromRfc4122(QByteArrayView(digest).first(16));
}

bool SupportChatController::sameEmail(const QString& a, const QString& b) {
  return supportChatNormalised(a) == supportChatNormalised(b);
}

std::optional<QString> SupportChatController::currentEmail() {
  UserSessionManager& session = UserSessionManager::shared();
  // A session without an address counts as signed out, since the address selects the store.
  if (!session.isAuthenticated() || session.userEmail().isEmpty()) return std::nullopt;
  return session.userEmail();
}

bool SupportChatController::hasChatted() {
  const std::optional<QString> current = currentEmail();
  if (!current) return false;
  const std::optional<Started> started = readStarted();
  // There is one record for all users, so another user's opening replaces it and the first no
  // longer counts as having chatted.
  return started && sameEmail(started->email, *current);
}

void SupportChatController::writeStarted(const QString& email) {
  UserDefaults::standard().set(
      SupportChatPolicy::startedKey,
      QVariantMap{{QStringLiteral("email"), email},
                  {QStringLiteral("opened_at"), double(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0}});
}

std::optional<SupportChatController::Started> SupportChatController::readStarted() {
  const std::optional<QVariantMap> record = UserDefaults::standard().dictionary(SupportChatPolicy::startedKey);
  if (!record) return std::nullopt;
  const QVariant email = record->value(QStringLiteral("email"));
  if (email.typeId() != QMetaType::QString) return std::nullopt;
  Started started{email.toString(), std::nullopt};
  const QVariant openedAt = record->value(QStringLiteral("opened_at"));
  // A bad or missing time still leaves a usable address. Infinity and NaN are refused because they
  // cannot be rounded to an integer. A stored 1.5 becomes 1500 milliseconds.
  if (JsonValues::isNumber(openedAt) && std::isfinite(openedAt.toDouble())) {
    started.openedAt = QDateTime::fromMSecsSinceEpoch(std::llround(openedAt.toDouble() * 1000.0), Qt::UTC);
  }
  return started;
}

// ---------------------------------------------------------------------------
// The page

void SupportChatController::tellChat(const QString& type) {
  if (isLoaded() && backend_) backend_->runScript(SupportChatPage::tellStatement(type));
}

void SupportChatController::tellTheme() {
  if (isLoaded() && backend_) backend_->runScript(SupportChatPage::themeStatement(SupportChatPage::colorMode()));
}

void SupportChatController::handle(const QString& type, int count) {
  // Ignores a message that arrives after its page was dropped.
  if (!isLoaded()) return;
  if (type == QLatin1String("ready")) {
    // Repeats the panel's state, which the page may have missed if it was told before its script
    // ran.
    tellChat(isOpen_ ? QStringLiteral("open") : QStringLiteral("close"));
    tellTheme();
  } else if (type == QLatin1String("reply")) {
    if (!isOpen_) setHasUnread(true);
    SoundManager::shared().playSupportReply(SupportChatPolicy::ringOnce());
  } else if (type == QLatin1String("unread")) {
    // A count of 0 also clears the dot. While the panel is open the dot is left off.
    if (!isOpen_) setHasUnread(count > 0);
    if (mode_ == Mode::check) {
      // Rings only for an increase: 1 then 3 rings, 3 then 3 does not. The first count after a
      // launch has nothing to compare with and only sets the dot.
      if (lastUnread_ && *lastUnread_ < count) SoundManager::shared().playSupportReply(SupportChatPolicy::ringOnce());
      lastUnread_ = count;
      unloadChat();  // the check is done
    } else {
      lastUnread_ = count;
    }
  } else if (type == QLatin1String("closed")) {
    // The page closed itself, so no "close" is sent back.
    setOpen(false);
  }
}

void SupportChatController::renderProcessEnded() {
  if (!isLoaded()) return;
  log().error(QStringLiteral("Support chat web process ended; the next check reloads it"));
  // Read first, because unloadChat sets the mode to off. That mode is also what allows the next
  // check to load a fresh page.
  const Mode noted = mode_;
  setOpen(false);
  unloadChat();
  if (noted == Mode::live) liveUntil_.reset();
}
