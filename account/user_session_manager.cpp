#include "account/user_session_manager.h"

#include "account/account_hooks.h"
#include "account/event_properties.h"
#include "account/account_settings.h"
#include "account/keychain_manager.h"
#include "account/log_redaction.h"
#include "account/token_refresher.h"
#include "account/usage_statistics.h"
#include "core/app_config.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "platform/base/app_paths.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/shared_instances.h"
#include "recognition/model_manager.h"

namespace {

using EventProperties::props;

const Log& userSessionManagerLog() { return UserSessionManager::log(); }

// Deployment setting: the sender of support requests from signed-out users.
const QString supportPlaceholderEmail = QStringLiteral("support-request@zoved-deployment.invalid");


std::optional<QString> sessionStringMember(const QVariantMap& map, const QString& key) {
  auto it = map.find(key);
  if (it == map.end() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

QCoro::Task<> deliver(QCoro::Task<std::expected<void, APIError>> call, UserSessionManager::Completion completion) {
  auto result = co_await std::move(call);
  if (completion) completion(result);
}

QCoro::Task<> reportSupportRequest(QCoro::Task<std::expected<void, APIError>> call,
                                   std::function<void(bool)> completion) {
  auto result = co_await std::move(call);
  if (result) {
    userSessionManagerLog().info(QStringLiteral("Support request submitted successfully"));
    completion(true);
    co_return;
  }
  const APIError& error = result.error();
  if (error.kind == APIError::Kind::invalidURL) {
    userSessionManagerLog().error(QStringLiteral("Support request failed: Invalid URL"));
    MainQueue::async([completion] { completion(false); });
    co_return;
  }
  const bool answered = error.kind == APIError::Kind::serverError;
  userSessionManagerLog().error(QStringLiteral("Support request failed. Status: %1, Error: %2")
                  .arg(answered ? error.status : -1)
                  .arg(answered ? QStringLiteral("None") : error.detail));
  completion(false);
}

}  // namespace

QString userRoleRawValue(UserRole role) {
  return role == UserRole::admin ? QStringLiteral("admin") : QStringLiteral("user");
}

std::optional<UserRole> userRoleFromRawValue(const QString& raw) {
  if (raw == QLatin1String("admin")) return UserRole::admin;
  if (raw == QLatin1String("user")) return UserRole::user;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Construction and state

UserSessionManager::UserSessionManager() : keychainService_(AppPaths::bundleIdentifier()) {
  QPointer<UserSessionManager> self(this);
  api_ = std::make_unique<AccountAPIClient>(AppConfig::apiBaseURL(), [self]() -> std::optional<QString> {
    return self ? self->currentAccessToken() : std::nullopt;
  });
  usage_ = std::make_unique<UsageStatistics>(*api_);
  connect(usage_.get(), &UsageStatistics::changed, this, &UserSessionManager::changed);
  refresher_ = std::make_unique<TokenRefresher>(
      *api_, keychainService_,
      TokenRefresher::Session{
          [this](EventType event, QVariantMap properties) { trackEvent(event, std::move(properties)); },
          [this](const QVariantMap& user) { applyUserFields(user); }, [this] { logout(); }});

  loadUserSession();
  usage_->startHourlyTimer([self] {
    if (self) self->onSyncTick();
  });
  refreshInfoEventsFlag();
  refreshDeterministicFormattingFlag();

  NotificationCenter& center = NotificationCenter::defaultCenter();
  remoteConfigObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::remoteConfigUpdated, NotificationCenter::Delivery::MainQueue,
                                 [self](const Notification&) {
                                   if (!self) return;
                                   self->refreshInfoEventsFlag();
                                   self->refreshDeterministicFormattingFlag();
                                 }));

  auto logResult = [](QString context) {
    return [context](std::expected<void, APIError> result) {
      if (result) {
        userSessionManagerLog().debug(QStringLiteral("%1 usage stats sync successful.").arg(context));
      } else {
        userSessionManagerLog().error(QStringLiteral("%1 usage stats sync failed: %2").arg(context, result.error().errorDescription()));
      }
    };
  };

  if (isAuthenticated_) {
    syncUsageStats(SyncEventType::appLaunch, logResult(QStringLiteral("Per-launch")));
    TokenRefresher::validateSession(refresher_.get(), false);
  } else if (!hasCompletedOnboarding_) {
    // The first sign-in of a fresh install reports its statistics once.
    authStateObserver_ = ObserverToken(
        center, center.addObserver(NotificationName::authenticationStateChanged,
                                   NotificationCenter::Delivery::MainQueue, [self, logResult](const Notification&) {
                                     if (!self || !self->isAuthenticated_) return;
                                     self->syncUsageStats(SyncEventType::initialAuth, logResult(QStringLiteral("Initial")));
                                     self->authStateObserver_.reset();
                                   }));
  }
}

UserSessionManager::~UserSessionManager() = default;

UserSessionManager& UserSessionManager::shared() { return SharedInstances::get<UserSessionManager>(); }

const Log& UserSessionManager::log() {
  static const Log l(QStringLiteral("UserSession"));
  return l;
}

void UserSessionManager::loadUserSession() {
  setField(userEmail_, AccountSettings::userEmail().value_or(QString()));
  setField(firstName_, AccountSettings::firstName().value_or(QString()));
  setField(userAbout_, AccountSettings::about().value_or(QString()));
  setField(referralCode_, AccountSettings::referralCode().value_or(QString()));
  setField(isAuthenticated_, KeychainManager::shared().get(keychainService_, KeychainManager::refreshTokenAccount).has_value());
  setField(userRole_, AccountSettings::userRole() == QStringLiteral("admin") ? UserRole::admin : UserRole::user);
  recomputeSessionContentLoggingGate();
  setField(userId_, AccountSettings::userId().value_or(QString()));
  setField(emailSubscribed_, AccountSettings::emailSubscribed());
  usage_->load();
  setField(hasCompletedOnboarding_, AccountSettings::hasCompletedOnboarding());
  userSessionManagerLog().debug(QStringLiteral("Loaded user session: authenticated=%1 email=%2 firstName=%3")
                  .arg(isAuthenticated_ ? "true" : "false", LogRedaction::email(userEmail_),
                       firstName_.isEmpty() ? QStringLiteral("(none)") : QStringLiteral("(given)")));
}

void UserSessionManager::authenticate(const QString& email, const std::optional<QString>& firstName) {
  AccountSettings& settings = AccountSettings::shared();
  setField(userEmail_, email);
  if (firstName) {
    setField(firstName_, *firstName);
    settings.setFirstName(*firstName);
  }
  setField(isAuthenticated_, true);
  settings.setUserEmail(email);
  NotificationCenter::defaultCenter().post(NotificationName::authenticationStateChanged);
  userSessionManagerLog().info(QStringLiteral("User authenticated successfully: %1").arg(LogRedaction::email(email)));
}

void UserSessionManager::completeOnboarding() {
  setField(hasCompletedOnboarding_, true);
  AccountSettings::shared().setHasCompletedOnboarding(true);
  userSessionManagerLog().info(QString::fromUtf8("✅ Onboarding completed"));
}

void UserSessionManager::logout() {
  setField(isAuthenticated_, false);
  setField(userEmail_, QString());
  setField(firstName_, QString());
  setField(userAbout_, QString());
  setField(referralCode_, QString());
  setField(userRole_, UserRole::user);

  KeychainManager& keychain = KeychainManager::shared();
  (void)keychain.remove(keychainService_, KeychainManager::accessTokenAccount);
  (void)keychain.remove(keychainService_, KeychainManager::refreshTokenAccount);

  AccountSettings::shared().clearSignedInUser();
  recomputeSessionContentLoggingGate();
  setField(userId_, QString());
  setField(emailSubscribed_, true);
  NotificationCenter::defaultCenter().post(NotificationName::authenticationStateChanged);
  userSessionManagerLog().notice(QStringLiteral("User logged out"));
  if (const auto& hook = AccountHooks::shared().signedOut) hook();
}

void UserSessionManager::updateUserRole(UserRole role) {
  setField(userRole_, role);
  AccountSettings::shared().setUserRole(userRoleRawValue(role));
  recomputeSessionContentLoggingGate();
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
  userSessionManagerLog().info(QStringLiteral("User role updated to: %1").arg(userRoleRawValue(role)));
}

void UserSessionManager::recomputeSessionContentLoggingGate() {
  AccountSettings::shared().setSessionContentLogging(AccountSettings::adminSessionContentLogging() && isAdmin());
}

void UserSessionManager::applyUserFields(const QVariantMap& user) {
  AccountSettings& settings = AccountSettings::shared();
  if (auto name = sessionStringMember(user, "first_name"); name && !name->isEmpty()) {
    setField(firstName_, *name);
    settings.setFirstName(*name);
  }
  if (auto about = sessionStringMember(user, "about")) {
    setField(userAbout_, *about);
    settings.setAbout(*about);
  }
  if (auto code = sessionStringMember(user, "referral_code")) {
    setField(referralCode_, *code);
    settings.setReferralCode(*code);
  }
  updateUserRole(sessionStringMember(user, "role") == QStringLiteral("admin") ? UserRole::admin : UserRole::user);
  if (auto id = sessionStringMember(user, "id"); id && !id->isEmpty()) {
    setField(userId_, *id);
    settings.setUserId(*id);
  }
  if (auto it = user.find("email_unsubscribed"); it != user.end() && it->typeId() == QMetaType::Bool) {
    setField(emailSubscribed_, !it->toBool());
    settings.setEmailSubscribed(!it->toBool());
  }
}

// Both tokens or neither: a session with one of them would look signed in
// while every authorised call fails.
bool UserSessionManager::storeTokens(const QString& accessToken, const QString& refreshToken) {
  KeychainManager& keychain = KeychainManager::shared();
  const bool accessSaved = keychain.save(accessToken, keychainService_, KeychainManager::accessTokenAccount).has_value();
  const bool refreshSaved = accessSaved && keychain.save(refreshToken, keychainService_, KeychainManager::refreshTokenAccount).has_value();
  if (accessSaved && refreshSaved) return true;
  (void)keychain.remove(keychainService_, KeychainManager::accessTokenAccount);
  (void)keychain.remove(keychainService_, KeychainManager::refreshTokenAccount);
  userSessionManagerLog().error(QStringLiteral("Could not store the session tokens"));
  return false;
}

std::optional<QString> UserSessionManager::currentAccessToken() const {
  auto token = KeychainManager::shared().get(keychainService_, KeychainManager::accessTokenAccount);
  if (!token) return std::nullopt;
  return *token;
}

std::expected<void, APIError> UserSessionManager::signIn(const AccountAPIClient::SignInReply& reply,
                                                         const QString& email) {
  if (!storeTokens(reply.token, reply.refreshToken)) return std::unexpected(APIError::invalidResponse());
  applyUserFields(reply.user);
  authenticate(email, sessionStringMember(reply.user, "first_name"));
  AccountSettings::shared().setLastSessionValidation(Clock::shared().now());
  return {};
}

// ---------------------------------------------------------------------------
// Sign-in and profile

QCoro::Task<> UserSessionManager::runSignUp(QPointer<UserSessionManager> self,
                                            QCoro::Task<std::expected<void, APIError>> call, Completion completion) {
  auto result = co_await std::move(call);
  if (!result && result.error().kind == APIError::Kind::networkError && self) {
    self->trackEvent(EventType::networkErrorSignup, props(QStringLiteral("error"), result.error().detail));
  }
  completion(result);
}

void UserSessionManager::signUp(QString email, Completion completion) {
  userSessionManagerLog().debug(QStringLiteral("Attempting to sign up with email: %1").arg(LogRedaction::email(email)));
  collectAndCacheDeviceInfo();
  updateAudioDeviceInfo();
  userSessionManagerLog().debug(QStringLiteral("Sign-up request body created for email: %1").arg(LogRedaction::email(email)));
  runSignUp(QPointer<UserSessionManager>(this), api_->signUp(email), std::move(completion));
}

QCoro::Task<> UserSessionManager::runVerifyOTP(
    QPointer<UserSessionManager> self, QCoro::Task<std::expected<AccountAPIClient::SignInReply, APIError>> call,
    QString email, Completion completion) {
  auto reply = co_await std::move(call);
  if (!reply) {
    if (reply.error().kind == APIError::Kind::networkError && self) {
      self->trackEvent(EventType::networkErrorOtp, props(QStringLiteral("error"), reply.error().detail));
    }
    completion(std::unexpected(reply.error()));
    co_return;
  }
  if (!self) co_return;
  completion(self->signIn(*reply, email));
}

void UserSessionManager::verifyOTP(QString email, QString otp, Completion completion) {
  userSessionManagerLog().debug(QStringLiteral("Attempting to verify OTP for email: %1").arg(LogRedaction::email(email)));
  if (cachedDeviceInfo().isEmpty()) {
    collectAndCacheDeviceInfo();
    updateAudioDeviceInfo();
  }
  QVariantMap body{{"email", email}, {"otp", otp}, {"device_id", deviceID()}, {"device", cachedDeviceInfo()}};
  if (const QString version = currentAppVersion(); !version.isEmpty()) body.insert("app_version", version);
  userSessionManagerLog().debug(QStringLiteral("OTP verification request body created for email: %1").arg(LogRedaction::email(email)));
  runVerifyOTP(QPointer<UserSessionManager>(this), api_->verifyOTP(body, email), email, std::move(completion));
}

QCoro::Task<std::expected<void, APIError>> UserSessionManager::activate(QString token) {
  userSessionManagerLog().debug(QStringLiteral("Attempting account activation from a sign-in link"));
  QPointer<UserSessionManager> self(this);
  auto reply = co_await api_->activate(token);
  if (!reply) co_return std::unexpected(reply.error());
  if (!self) co_return std::unexpected(APIError::invalidResponse());
  const QString email = reply->user.value("email").toString();
  if (auto signedIn = self->signIn(*reply, email); !signedIn) co_return signedIn;
  userSessionManagerLog().debug(QStringLiteral("Account activated successfully for email: %1").arg(LogRedaction::email(email)));
  co_return std::expected<void, APIError>{};
}

void UserSessionManager::updateUserProfile(std::optional<QString> firstName, std::optional<QString> about,
                                           std::optional<QString> referralCode,
                                           std::optional<QString> referralSource, Completion completion) {
  if (!isAuthenticated_ || userEmail_.isEmpty()) {
    userSessionManagerLog().debug(QStringLiteral("updateUserProfile skipped: not authenticated"));
    if (completion) completion(std::unexpected(APIError::invalidResponse()));
    return;
  }
  AccountSettings& settings = AccountSettings::shared();
  if (firstName) {
    setField(firstName_, *firstName);
    settings.setFirstName(*firstName);
  }
  if (about) {
    setField(userAbout_, *about);
    settings.setAbout(*about);
  }
  if (referralCode && !referralCode->isEmpty()) {
    setField(referralCode_, *referralCode);
    settings.setReferralCode(*referralCode);
  }
  if (referralSource && !referralSource->isEmpty()) settings.setReferralSource(*referralSource);

  const QString processor = ModelManager::detectHardwareProcessorKey();
  const QString model = ModelManager::readSelectedModelId();
  const QString language = ModelManager::selectedLanguage();
  const QString tier = ModelManager::readSelectedPerformanceTier();
  // The name itself stays out of the log, as every profile value does.
  userSessionManagerLog().debug(QStringLiteral("Updating profile - Name: %1, Model: %2, Language: %3, Tier: %4")
                  .arg(firstName ? QStringLiteral("(given)") : QStringLiteral("(unchanged)"), model, language, tier));

  QVariantMap body{{"email", userEmail_},
                   {"processor_family", processor},
                   {"selected_model", model},
                   {"selected_language", language},
                   {"performance_tier", tier}};
  if (firstName) body.insert("first_name", *firstName);
  if (about) body.insert("about", *about);
  if (referralCode && !referralCode->isEmpty()) body.insert("referral_code", *referralCode);
  if (referralSource && !referralSource->isEmpty()) body.insert("referral_source", *referralSource);
  deliver(api_->updateProfile(body, userEmail_), std::move(completion));
}

void UserSessionManager::submitSupportRequest(QString message, std::function<void(bool)> completion) {
  userSessionManagerLog().debug(QStringLiteral("Initiating support request submission"));
  if (cachedDeviceInfo().isEmpty()) collectAndCacheDeviceInfo();
  updateAudioDeviceInfo();
  QVariantMap metadata = cachedDeviceInfo();
  metadata.insert("device_id", deviceID());
  const Bundle& bundle = Bundle::main();
  metadata.insert("app_version", bundle.shortVersion().isEmpty() ? QStringLiteral("Unknown") : bundle.shortVersion());
  metadata.insert("build_number", bundle.buildNumber().isEmpty() ? QStringLiteral("Unknown") : bundle.buildNumber());
  const QVariantMap body{{"email", userEmail_.isEmpty() ? supportPlaceholderEmail : userEmail_},
                         {"message", message},
                         {"metadata", metadata}};
  reportSupportRequest(api_->submitSupportRequest(body), std::move(completion));
}

// ---------------------------------------------------------------------------
// Account maintenance

QCoro::Task<std::expected<UserSessionManager::SupportChatKey, APIError>> UserSessionManager::fetchSupportChatKey() {
  QPointer<UserSessionManager> self(this);
  auto answer = co_await api_->fetchSupportChatKey();
  if (!answer && answer.error().isServerError(401) && self) {
    co_await self->reactiveTokenRefresh(QStringLiteral("support_chat_401"));
    if (self) answer = co_await self->api_->fetchSupportChatKey();
    else answer = std::unexpected(APIError::invalidResponse());
  }
  if (!answer) co_return std::unexpected(answer.error());
  const QVariantMap& object = *answer;
  const auto chatKey = sessionStringMember(object, "chat_key");
  const auto email = sessionStringMember(object, "email");
  const QVariant success = object.value("success");
  if (success.typeId() != QMetaType::Bool || !success.toBool() || !chatKey || chatKey->isEmpty() || !email ||
      email->isEmpty()) {
    userSessionManagerLog().error(QStringLiteral("Support chat key response was not usable"));
    co_return std::unexpected(APIError::invalidResponse());
  }
  co_return SupportChatKey{*chatKey, *email, sessionStringMember(object, "nickname").value_or(QString())};
}

QCoro::Task<std::expected<void, APIError>> UserSessionManager::setEmailSubscription(bool subscribed) {
  QPointer<UserSessionManager> self(this);
  auto answer = co_await api_->setEmailSubscription(subscribed);
  if (!answer) co_return std::unexpected(answer.error());
  if (!self) co_return std::expected<void, APIError>{};
  self->setField(self->emailSubscribed_, subscribed);
  AccountSettings::shared().setEmailSubscribed(subscribed);
  userSessionManagerLog().info(QStringLiteral("Email subscription set to %1").arg(subscribed ? "on" : "off"));
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
  co_return std::expected<void, APIError>{};
}

QCoro::Task<std::expected<void, APIError>> UserSessionManager::deleteAccount(QString confirmEmail) {
  QPointer<UserSessionManager> self(this);
  auto answer = co_await api_->deleteAccount(confirmEmail);
  if (!answer) co_return std::unexpected(answer.error());
  userSessionManagerLog().info(QStringLiteral("Account deleted; signing out locally"));
  if (self) self->logout();
  co_return std::expected<void, APIError>{};
}

// ---------------------------------------------------------------------------
// Validation and refresh

void UserSessionManager::validateSessionIfNeeded() {
  if (!isAuthenticated_) return;
  const QDateTime now = Clock::shared().now();
  const auto last = AccountSettings::lastSessionValidation();
  const double elapsed = last ? last->msecsTo(now) / 1000.0 : std::numeric_limits<double>::infinity();
  if (elapsed > AppConfig::sessionRefreshInterval()) {
    userSessionManagerLog().debug(QStringLiteral("Session validation needed (last check: %1s ago)").arg(elapsed, 0, 'f', 0));
    TokenRefresher::validateSession(refresher_.get(), false);
  }
}

QCoro::Task<> UserSessionManager::validateSession() {
  return TokenRefresher::validateSession(refresher_.get(), false);
}

QCoro::Task<> UserSessionManager::reactiveTokenRefresh(QString reason) {
  return refresher_->reactiveTokenRefresh(std::move(reason));
}

bool UserSessionManager::isRefreshInFlight() const { return refresher_->isRefreshInFlight(); }
