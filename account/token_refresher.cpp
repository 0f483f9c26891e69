/*
 * Replaces the token pair through one shared task. validateSession() and the gated
 * reactiveTokenRefresh() both get that task from inFlightOrNewRefreshTask(); runRefresh() carries
 * it out, notes the time of success or failure for the gate and then wakes the waiting callers.
 * After storing a new pair, performRefresh() checks the profile with insideRefresh set, which
 * keeps the two from waiting on each other. No outcome is returned, so callers read the token
 * again afterwards.
 */
#include "account/token_refresher.h"

#include "account/event_properties.h"
#include "account/account_api_client.h"
#include "account/account_hooks.h"
#include "account/account_settings.h"
#include "account/keychain_manager.h"
#include "account/refresh_gate.h"
#include "core/event_type.h"
#include "core/remote_config.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

#include <qcoro/qcorosignal.h>

namespace {

using EventProperties::props;

const Log& tokenRefresherLog() {
  static const Log l(QStringLiteral("UserSession"));
  return l;
}



}  // namespace

// The refresh in flight; joiners wait for `finished`.
class TokenRefresher::RefreshTask : public QObject {
  Q_OBJECT

 public:
  // A signal is not remembered, so whoever comes after finish() has to see the end from this flag.
  bool done = false;
  void finish() {
    done = true;
    Q_EMIT finished();
  }

 Q_SIGNALS:
  void finished();
};

TokenRefresher::TokenRefresher(const AccountAPIClient& client, QString keychainService, Session session)
    : client_(client), keychainService_(std::move(keychainService)), session_(std::move(session)) {}

TokenRefresher::~TokenRefresher() = default;

std::optional<QString> TokenRefresher::currentAccessToken() const {
  auto token = KeychainManager::shared().get(keychainService_, KeychainManager::accessTokenAccount);
  // A missing item, undecodable bytes and a store failure all come out as none.
  if (!token) return std::nullopt;
  return *token;
}

// Takes the pointer by value: the coroutine's share keeps the task alive after runRefresh() has
// dropped the refresher's own.
QCoro::Task<> TokenRefresher::awaitTask(std::shared_ptr<RefreshTask> task) {
  // A refresh can end before its starter gets here, for example when no refresh token is stored;
  // waiting for the signal then would never end.
  if (!task->done) co_await qCoro(task.get(), &RefreshTask::finished);
}

// Static, with a QPointer, because the refresher may be destroyed while a request is pending; self
// is tested again after the fetch before it is used.
QCoro::Task<> TokenRefresher::validateSession(QPointer<TokenRefresher> self, bool insideRefresh) {
  if (!self) co_return;
  if (!self->currentAccessToken()) {
    if (insideRefresh) {
      // The refresh that runs this check just stored a token; waiting for it
      // here would never end.
      self->session_.track(EventType::sessionValidationFailed, props(QStringLiteral("reason"), "no_access_token"));
      co_return;
    }
    co_await awaitTask(self->inFlightOrNewRefreshTask(QStringLiteral("session")));
    co_return;
  }
  // Numbered before sending. If checks 1 and 2 are out and 2 is answered first, the newest applied
  // becomes 2, and the answer to 1 is then dropped because 1 < 2.
  const quint64 check = ++self->profileChecksSent_;
  auto profile = co_await self->client_.fetchProfile();
  if (!self) co_return;

  if (profile) {
    if (check < self->newestAppliedProfileCheck_) {
      // A later check's answer came back first; this one would take its
      // role and fields back.
      AccountSettings::shared().setLastSessionValidation(Clock::shared().now());
      tokenRefresherLog().debug(QStringLiteral("Session validated; an older profile answer was not applied"));
      co_return;
    }
    self->newestAppliedProfileCheck_ = check;
    self->session_.applyUser(profile->user);
    // The banner goes with the user id just applied.
    if (const auto& hook = AccountHooks::shared().profileReceived) {
      hook(profile->banner, AccountSettings::userId().value_or(QString()));
    }
    AccountSettings::shared().setLastSessionValidation(Clock::shared().now());
    tokenRefresherLog().debug(QStringLiteral("Session validated successfully"));
    co_return;
  }
  const APIError& error = profile.error();
  switch (error.kind) {
    case APIError::Kind::networkError:
      tokenRefresherLog().error(QStringLiteral("Session validation failed: %1").arg(error.detail));
      self->session_.track(EventType::sessionValidationFailed,
                           props(QStringLiteral("reason"), "network_error", QStringLiteral("error"), error.detail));
      co_return;
    case APIError::Kind::invalidResponse:
      self->session_.track(EventType::sessionValidationFailed, props(QStringLiteral("reason"), "json_parsing_failed"));
      co_return;
    case APIError::Kind::serverError:
      // Inside a refresh a 401 goes on to the event below instead of asking for another refresh.
      if (error.status == 401 && !insideRefresh) {
        tokenRefresherLog().debug(QStringLiteral("Access token expired, attempting refresh"));
        co_await awaitTask(self->inFlightOrNewRefreshTask(QStringLiteral("session")));
        co_return;
      }
      // A 401 that gets this far came from inside a refresh; it is tracked but not logged as
      // unexpected.
      if (error.status != 401) {
        tokenRefresherLog().error(QStringLiteral("Session validation got unexpected status %1").arg(error.status));
      }
      self->session_.track(EventType::sessionValidationFailed,
                           props(QStringLiteral("reason"), "unexpected_status_code", QStringLiteral("status_code"),
                                 error.status));
      co_return;
    default:
      co_return;
  }
}

std::shared_ptr<TokenRefresher::RefreshTask> TokenRefresher::inFlightOrNewRefreshTask(const QString& reason) {
  if (refreshTask_) return refreshTask_;
  auto task = std::make_shared<RefreshTask>();
  // Stored before runRefresh() is called, because a QCoro task runs at once up to its first
  // suspension. A refresh that ends within the call clears the member itself; storing afterwards
  // would leave a finished task there, and later callers would join it instead of starting a new
  // one.
  refreshTask_ = task;
  runRefresh(QPointer<TokenRefresher>(this), task, reason);
  // Returns the local copy, as refreshTask_ may already be empty again.
  return task;
}

QCoro::Task<> TokenRefresher::runRefresh(QPointer<TokenRefresher> self, std::shared_ptr<RefreshTask> task,
                                         QString reason) {
  // performRefresh() reports no result; a changed success time is the sign that it worked.
  const auto before = self ? self->lastSuccessfulRefreshAt_ : std::nullopt;
  co_await performRefresh(self, reason);
  if (self) {
    // Any exit that left the success time alone counts as a failure, including a missing refresh
    // token or a pair that could not be stored, and starts the failure cooldown.
    if (self->lastSuccessfulRefreshAt_ == before) {
      self->lastFailedRefreshAt_ = Clock::shared().monotonicNow();
    } else {
      self->lastFailedRefreshAt_.reset();
    }
    // Cleared before finish(), so a caller woken by the signal that asks again gets a new refresh,
    // not this ended one.
    if (self->refreshTask_ == task) self->refreshTask_.reset();
  }
  // Runs even when the refresher is gone, or the waiting callers would never resume.
  task->finish();
}

QCoro::Task<> TokenRefresher::performRefresh(QPointer<TokenRefresher> self, QString reason) {
  if (!self) co_return;
  auto refreshToken = KeychainManager::shared().get(self->keychainService_, KeychainManager::refreshTokenAccount);
  if (!refreshToken) {
    tokenRefresherLog().notice(QStringLiteral("No refresh token found, logging out"));
    self->session_.track(EventType::sessionRefreshFailed, props(QStringLiteral("reason"), "no_refresh_token"));
    self->session_.logout();
    co_return;
  }
  auto pair = co_await self->client_.refresh(*refreshToken, reason);
  if (!self) co_return;

  if (pair) {
    // A pair that cannot be stored is a failed refresh: the old refresh
    // token may already be spent.
    KeychainManager& keychain = KeychainManager::shared();
    const bool saved = keychain.save(pair->accessToken, self->keychainService_, KeychainManager::accessTokenAccount).has_value() &&
                       keychain.save(pair->refreshToken, self->keychainService_, KeychainManager::refreshTokenAccount).has_value();
    if (!saved) {
      tokenRefresherLog().error(QStringLiteral("Session refresh could not store the new tokens"));
      self->session_.track(EventType::sessionRefreshFailed, props(QStringLiteral("reason"), "token_store_failed"));
      co_return;
    }
    // Set before the profile check, so a check that fails does not turn a stored pair into a
    // failed refresh. From here the gate throttles reactive callers for the success cooldown, even
    // while this task is still running.
    self->lastSuccessfulRefreshAt_ = Clock::shared().monotonicNow();
    co_await validateSession(self, true);
    co_return;
  }
  const APIError& error = pair.error();
  switch (error.kind) {
    case APIError::Kind::networkError:
      tokenRefresherLog().error(QStringLiteral("Session refresh failed: %1").arg(error.detail));
      self->session_.track(EventType::sessionRefreshFailed,
                           props(QStringLiteral("reason"), "network_error", QStringLiteral("error"), error.detail));
      co_return;
    case APIError::Kind::invalidResponse:
      self->session_.track(EventType::sessionRefreshFailed, props(QStringLiteral("reason"), "json_parsing_failed"));
      co_return;
    case APIError::Kind::serverError:
      // These two statuses end the session. After a 503, say, the tokens stay, and a reactive
      // refresh can try again once the failure cooldown is over.
      if (error.status == 400 || error.status == 401) {
        tokenRefresherLog().notice(QStringLiteral("Refresh token invalid/revoked, logging out user"));
        self->session_.track(EventType::sessionRefreshFailed,
                             props(QStringLiteral("reason"), "refresh_token_invalid", QStringLiteral("status_code"),
                                   error.status));
        self->session_.logout();
        co_return;
      }
      tokenRefresherLog().error(QStringLiteral("Session refresh got unexpected status %1").arg(error.status));
      self->session_.track(EventType::sessionRefreshFailed,
                           props(QStringLiteral("reason"), "unexpected_status_code", QStringLiteral("status_code"),
                                 error.status));
      co_return;
    // Ends without an event, yet runRefresh() still records a failure.
    default:
      co_return;
  }
}

// Uses members only before it waits, since nothing here checks that the refresher still exists
// afterwards.
QCoro::Task<> TokenRefresher::reactiveTokenRefresh(QString reason) {
  RemoteConfig& remote = RemoteConfig::shared();
  const double successCooldown = RefreshGate::cooldown(remote.settingInt(RefreshGate::Key::successCooldownSeconds),
                                                       RefreshGate::Baked::successCooldownSeconds);
  const double failureCooldown = RefreshGate::cooldown(remote.settingInt(RefreshGate::Key::failureCooldownSeconds),
                                                       RefreshGate::Baked::failureCooldownSeconds);
  // Nothing suspends between this decision and the use of the task below, so on the main thread
  // refreshTask_ cannot change in between.
  const auto decision = RefreshGate::decide(Clock::shared().monotonicNow(), lastSuccessfulRefreshAt_,
                                            lastFailedRefreshAt_, refreshTask_ != nullptr, successCooldown,
                                            failureCooldown);
  switch (decision) {
    case RefreshGate::Decision::throttled:
      tokenRefresherLog().debug(QStringLiteral("Reactive token refresh skipped (throttled) reason=%1").arg(reason));
      co_return;
    case RefreshGate::Decision::failureCooldown:
      tokenRefresherLog().debug(QStringLiteral("Reactive token refresh skipped (last refresh failed) reason=%1").arg(reason));
      co_return;
    case RefreshGate::Decision::joinInFlight: {
      // Gives back the running task; this caller's reason reaches the log only, not the request.
      auto task = inFlightOrNewRefreshTask(reason);
      tokenRefresherLog().debug(QStringLiteral("Reactive token refresh joined in-flight refresh reason=%1").arg(reason));
      co_await awaitTask(task);
      co_return;
    }
    case RefreshGate::Decision::start: {
      auto task = inFlightOrNewRefreshTask(reason);
      tokenRefresherLog().notice(QStringLiteral("Reactive token refresh triggered reason=%1").arg(reason));
      // Tracked for the caller that starts a refresh and not for those that join, so one refresh
      // gives one such event.
      session_.track(EventType::cloudSttAuthRefresh, props(QStringLiteral("reason"), reason));
      co_await awaitTask(task);
      co_return;
    }
  }
}

#include "token_refresher.moc"
