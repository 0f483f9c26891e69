#include "account/user_session_manager.h"

#include "core/event_type.h"
#include "account/keychain_manager.h"
#include "account/log_redaction.h"
#include "account/refresh_gate.h"
#include "core/app_config.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "platform/app_paths.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/shared_instances.h"
#include "platform/user_defaults.h"
#include "recognition/model_manager.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorosignal.h>

namespace {

const Log& log() { return UserSessionManager::log(); }

constexpr std::chrono::seconds requestTimeout{60};

const QString kAccessTokenAccount = QStringLiteral("access_token");
const QString kRefreshTokenAccount = QStringLiteral("refresh_token");
const QString lastSessionValidationKey = QStringLiteral("last_session_validation");
// Deployment setting: the sender of support requests from signed-out users.
const QString supportPlaceholderEmail = QStringLiteral("support-request@zoved-deployment.invalid");

namespace Keys {
const QString email = QStringLiteral("user_email");
const QString firstName = QStringLiteral("user_first_name");
const QString about = QStringLiteral("user_about");
const QString referralCode = QStringLiteral("user_referral_code");
const QString referralSource = QStringLiteral("user_referral_source");
const QString role = QStringLiteral("user_role");
const QString userId = QStringLiteral("user_id");
const QString emailSubscribed = QStringLiteral("email_subscribed");
const QString dictatedWords = QStringLiteral("dictated_words");
const QString savedMinutes = QStringLiteral("saved_minutes");
const QString dictatedWPM = QStringLiteral("dictated_wpm");
const QString totalDuration = QStringLiteral("total_dictation_duration");
const QString onboarding = QStringLiteral("has_completed_onboarding");
}  // namespace Keys

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Property maps for events sent from coroutines: GCC 12 cannot keep braced
// initialiser lists across a coroutine's suspension points.
QVariantMap props(const QString& key, const QVariant& value) {
  QVariantMap map;
  map.insert(key, value);
  return map;
}

QVariantMap props(const QString& key1, const QVariant& value1, const QString& key2, const QVariant& value2) {
  QVariantMap map = props(key1, value1);
  map.insert(key2, value2);
  return map;
}

std::optional<QVariantMap> jsonObject(const QByteArray& body) {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  if (!doc.isObject()) return std::nullopt;
  return doc.object().toVariantMap();
}

QByteArray jsonBody(const QVariantMap& body) {
  return QJsonDocument(QJsonObject::fromVariantMap(body)).toJson(QJsonDocument::Compact);
}

std::optional<QString> stringMember(const QVariantMap& map, const QString& key) {
  auto it = map.find(key);
  if (it == map.end() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

HttpRequest jsonPost(const QUrl& url, const QVariantMap& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.timeout = requestTimeout;
  request.body = jsonBody(body);
  request.setHeader("Content-Type", "application/json");
  return request;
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

// The refresh in flight; joiners wait for `finished`.
class UserSessionManager::RefreshTask : public QObject {
  Q_OBJECT

 public:
  bool done = false;
  void finish() {
    done = true;
    Q_EMIT finished();
  }

 Q_SIGNALS:
  void finished();
};

// ---------------------------------------------------------------------------
// Construction and state

UserSessionManager::UserSessionManager()
    : apiBaseURL_(AppConfig::apiBaseURL()), keychainService_(AppPaths::bundleIdentifier()) {
  loadUserSession();
  setupSyncTimer();
  refreshInfoEventsFlag();
  refreshDeterministicFormattingFlag();

  NotificationCenter& center = NotificationCenter::defaultCenter();
  QPointer<UserSessionManager> self(this);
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
        log().debug(QStringLiteral("%1 usage stats sync successful.").arg(context));
      } else {
        log().error(QStringLiteral("%1 usage stats sync failed: %2").arg(context, result.error().errorDescription()));
      }
    };
  };

  if (isAuthenticated_) {
    syncUsageStats(SyncEventType::appLaunch, logResult(QStringLiteral("Per-launch")));
    validateSession(self, false);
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
  UserDefaults& defaults = UserDefaults::standard();
  setField(userEmail_, defaults.string(Keys::email).value_or(QString()));
  setField(firstName_, defaults.string(Keys::firstName).value_or(QString()));
  setField(userAbout_, defaults.string(Keys::about).value_or(QString()));
  setField(referralCode_, defaults.string(Keys::referralCode).value_or(QString()));
  setField(isAuthenticated_, KeychainManager::shared().get(keychainService_, kRefreshTokenAccount).has_value());
  setField(userRole_, defaults.string(Keys::role) == QStringLiteral("admin") ? UserRole::admin : UserRole::user);
  recomputeSessionContentLoggingGate();
  setField(userId_, defaults.string(Keys::userId).value_or(QString()));
  setField(emailSubscribed_, defaults.storedBool(Keys::emailSubscribed).value_or(true));
  setField(dictatedWords_, defaults.integer(Keys::dictatedWords));
  setField(savedMinutes_, defaults.doubleValue(Keys::savedMinutes));
  setField(dictatedWPM_, defaults.integer(Keys::dictatedWPM));
  totalDictationDuration_ = defaults.doubleValue(Keys::totalDuration);
  setField(hasCompletedOnboarding_, defaults.boolValue(Keys::onboarding));
  log().debug(QStringLiteral("Loaded user session: authenticated=%1 email=%2 firstName=%3")
                  .arg(isAuthenticated_ ? "true" : "false", LogRedaction::email(userEmail_),
                       firstName_.isEmpty() ? QStringLiteral("(none)") : QStringLiteral("(given)")));
}

void UserSessionManager::authenticate(const QString& email, const std::optional<QString>& firstName) {
  UserDefaults& defaults = UserDefaults::standard();
  setField(userEmail_, email);
  if (firstName) {
    setField(firstName_, *firstName);
    defaults.setString(Keys::firstName, *firstName);
  }
  setField(isAuthenticated_, true);
  defaults.setString(Keys::email, email);
  NotificationCenter::defaultCenter().post(NotificationName::authenticationStateChanged);
  log().info(QStringLiteral("User authenticated successfully: %1").arg(LogRedaction::email(email)));
}

void UserSessionManager::completeOnboarding() {
  setField(hasCompletedOnboarding_, true);
  UserDefaults::standard().setBool(Keys::onboarding, true);
  log().info(QString::fromUtf8("✅ Onboarding completed"));
}

void UserSessionManager::logout() {
  setField(isAuthenticated_, false);
  setField(userEmail_, QString());
  setField(firstName_, QString());
  setField(userAbout_, QString());
  setField(referralCode_, QString());
  setField(userRole_, UserRole::user);

  KeychainManager& keychain = KeychainManager::shared();
  (void)keychain.remove(keychainService_, kAccessTokenAccount);
  (void)keychain.remove(keychainService_, kRefreshTokenAccount);

  UserDefaults& defaults = UserDefaults::standard();
  for (const QString& key : {Keys::email, Keys::firstName, Keys::about, Keys::referralCode, Keys::role,
                             adminSessionContentLoggingKey, Keys::userId, Keys::emailSubscribed,
                             lastSessionValidationKey}) {
    defaults.remove(key);
  }
  recomputeSessionContentLoggingGate();
  setField(userId_, QString());
  setField(emailSubscribed_, true);
  NotificationCenter::defaultCenter().post(NotificationName::authenticationStateChanged);
  log().notice(QStringLiteral("User logged out"));
}

void UserSessionManager::updateUserRole(UserRole role) {
  setField(userRole_, role);
  UserDefaults::standard().setString(Keys::role, userRoleRawValue(role));
  recomputeSessionContentLoggingGate();
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
  log().info(QStringLiteral("User role updated to: %1").arg(userRoleRawValue(role)));
}

void UserSessionManager::recomputeSessionContentLoggingGate() {
  UserDefaults& defaults = UserDefaults::standard();
  const bool switchOn = defaults.storedBool(adminSessionContentLoggingKey).value_or(false);
  defaults.setBool(dataSharingKey, switchOn && isAdmin());
}

void UserSessionManager::applyUserFields(const QVariantMap& user) {
  UserDefaults& defaults = UserDefaults::standard();
  if (auto name = stringMember(user, "first_name"); name && !name->isEmpty()) {
    setField(firstName_, *name);
    defaults.setString(Keys::firstName, *name);
  }
  if (auto about = stringMember(user, "about")) {
    setField(userAbout_, *about);
    defaults.setString(Keys::about, *about);
  }
  if (auto code = stringMember(user, "referral_code")) {
    setField(referralCode_, *code);
    defaults.setString(Keys::referralCode, *code);
  }
  updateUserRole(stringMember(user, "role") == QStringLiteral("admin") ? UserRole::admin : UserRole::user);
  if (auto id = stringMember(user, "id"); id && !id->isEmpty()) {
    setField(userId_, *id);
    defaults.setString(Keys::userId, *id);
  }
  if (auto it = user.find("email_unsubscribed"); it != user.end() && it->typeId() == QMetaType::Bool) {
    setField(emailSubscribed_, !it->toBool());
    defaults.setBool(Keys::emailSubscribed, !it->toBool());
  }
}

// Both tokens or neither: a session with one of them would look signed in
// while every authorised call fails.
bool UserSessionManager::storeTokens(const QString& accessToken, const QString& refreshToken) {
  KeychainManager& keychain = KeychainManager::shared();
  const bool accessSaved = keychain.save(accessToken, keychainService_, kAccessTokenAccount).has_value();
  const bool refreshSaved = accessSaved && keychain.save(refreshToken, keychainService_, kRefreshTokenAccount).has_value();
  if (accessSaved && refreshSaved) return true;
  (void)keychain.remove(keychainService_, kAccessTokenAccount);
  (void)keychain.remove(keychainService_, kRefreshTokenAccount);
  log().error(QStringLiteral("Could not store the session tokens"));
  return false;
}

std::optional<QString> UserSessionManager::currentAccessToken() const {
  auto token = KeychainManager::shared().get(keychainService_, kAccessTokenAccount);
  if (!token) return std::nullopt;
  return *token;
}

// ---------------------------------------------------------------------------
// Sign-in and profile

namespace {

struct SignInReply {
  QVariantMap user;
  QString token;
  QString refreshToken;
};

std::optional<SignInReply> parseSignInReply(const QByteArray& body, bool requireEmail) {
  auto object = jsonObject(body);
  if (!object) return std::nullopt;
  auto user = object->value("user");
  auto token = stringMember(*object, "token");
  auto refresh = stringMember(*object, "refresh_token");
  if (user.typeId() != QMetaType::QVariantMap || !token || !refresh) return std::nullopt;
  if (requireEmail && !stringMember(user.toMap(), "email")) return std::nullopt;
  return SignInReply{user.toMap(), *token, *refresh};
}

QCoro::Task<> runSignUp(QPointer<UserSessionManager> self, HttpRequest request, QString email,
                        UserSessionManager::Completion completion) {
  HttpResponse response = co_await HttpClient::shared().send(request);
  if (!response.ok()) {
    log().error(QStringLiteral("Sign-up network request failed: %1").arg(response.errorDescription));
    if (self) self->trackEvent(EventType::networkErrorSignup, props(QStringLiteral("error"), response.errorDescription));
    completion(std::unexpected(APIError::networkError(response.errorDescription)));
    co_return;
  }
  if (!isSuccess(response.status)) {
    log().error(QStringLiteral("Sign-up failed with invalid response. Status code: %1").arg(response.status));
    completion(std::unexpected(APIError::invalidResponse()));
    co_return;
  }
  log().debug(QStringLiteral("Sign-up request successful for email: %1").arg(LogRedaction::email(email)));
  completion({});
}

}  // namespace

void UserSessionManager::signUp(QString email, Completion completion) {
  log().debug(QStringLiteral("Attempting to sign up with email: %1").arg(LogRedaction::email(email)));
  collectAndCacheDeviceInfo();
  updateAudioDeviceInfo();
  auto url = HttpClient::urlFromString(apiURL(QStringLiteral("/zoved/signup")));
  if (!url) {
    log().error(QStringLiteral("Sign-up failed: Invalid URL"));
    completion(std::unexpected(APIError::invalidURL()));
    return;
  }
  log().debug(QStringLiteral("Sign-up request body created for email: %1").arg(LogRedaction::email(email)));
  runSignUp(QPointer<UserSessionManager>(this), jsonPost(*url, props(QStringLiteral("email"), email)), email, std::move(completion));
}

namespace {

QCoro::Task<> runVerifyOTP(QPointer<UserSessionManager> self, HttpRequest request, QString email,
                           UserSessionManager::Completion completion,
                           std::function<std::expected<void, APIError>(const SignInReply&)> signIn) {
  HttpResponse response = co_await HttpClient::shared().send(request);
  if (!response.ok()) {
    log().error(QStringLiteral("OTP verification network request failed: %1").arg(response.errorDescription));
    if (self) self->trackEvent(EventType::networkErrorOtp, props(QStringLiteral("error"), response.errorDescription));
    completion(std::unexpected(APIError::networkError(response.errorDescription)));
    co_return;
  }
  if (!isSuccess(response.status)) {
    log().error(QStringLiteral("OTP verification failed with invalid response. Status code: %1").arg(response.status));
    completion(std::unexpected(APIError::invalidResponse()));
    co_return;
  }
  if (response.body.isEmpty()) {
    completion(std::unexpected(APIError::invalidResponse()));
    co_return;
  }
  log().debug(QStringLiteral("OTP verification successful for email: %1").arg(LogRedaction::email(email)));
  auto reply = parseSignInReply(response.body, false);
  if (!reply) {
    log().error(QStringLiteral("OTP verification failed: Could not parse response"));
    completion(std::unexpected(APIError::invalidResponse()));
    co_return;
  }
  if (!self) co_return;
  completion(signIn(*reply));
}

}  // namespace

void UserSessionManager::verifyOTP(QString email, QString otp, Completion completion) {
  log().debug(QStringLiteral("Attempting to verify OTP for email: %1").arg(LogRedaction::email(email)));
  auto url = HttpClient::urlFromString(apiURL(QStringLiteral("/zoved/verify-otp")));
  if (!url) {
    log().error(QStringLiteral("OTP verification failed: Invalid URL"));
    completion(std::unexpected(APIError::invalidURL()));
    return;
  }
  if (cachedDeviceInfo().isEmpty()) {
    collectAndCacheDeviceInfo();
    updateAudioDeviceInfo();
  }
  QVariantMap body{{"email", email}, {"otp", otp}, {"device_id", deviceID()}, {"device", cachedDeviceInfo()}};
  if (const QString version = currentAppVersion(); !version.isEmpty()) body.insert("app_version", version);
  log().debug(QStringLiteral("OTP verification request body created for email: %1").arg(LogRedaction::email(email)));

  QPointer<UserSessionManager> self(this);
  auto signIn = [self, email](const SignInReply& reply) -> std::expected<void, APIError> {
    if (!self) return std::unexpected(APIError::invalidResponse());
    if (!self->storeTokens(reply.token, reply.refreshToken)) return std::unexpected(APIError::invalidResponse());
    self->applyUserFields(reply.user);
    self->authenticate(email, stringMember(reply.user, "first_name"));
    UserDefaults::standard().set(lastSessionValidationKey, Clock::shared().now());
    return {};
  };
  runVerifyOTP(self, jsonPost(*url, body), email, std::move(completion), std::move(signIn));
}

QCoro::Task<std::expected<void, APIError>> UserSessionManager::activate(QString token) {
  log().debug(QStringLiteral("Attempting account activation from a sign-in link"));
  auto url = HttpClient::urlFromString(AppConfig::activateURL());
  if (!url) {
    log().error(QStringLiteral("Activation failed: Invalid URL"));
    co_return std::unexpected(APIError::invalidURL());
  }
  QPointer<UserSessionManager> self(this);
  QVariantMap body;
  body.insert(QStringLiteral("token"), token);
  HttpRequest request = jsonPost(*url, body);
  HttpResponse response = co_await HttpClient::shared().send(request);
  if (!response.ok()) co_return std::unexpected(APIError::networkError(response.errorDescription));
  if (!isSuccess(response.status)) {
    log().error(QStringLiteral("Activation failed with invalid response. Status code: %1").arg(response.status));
    co_return std::unexpected(APIError::invalidResponse());
  }
  auto reply = parseSignInReply(response.body, true);
  if (!reply) {
    log().error(QStringLiteral("Activation failed: Could not parse response"));
    co_return std::unexpected(APIError::invalidResponse());
  }
  if (!self || !self->storeTokens(reply->token, reply->refreshToken)) {
    co_return std::unexpected(APIError::invalidResponse());
  }
  const QString email = reply->user.value("email").toString();
  self->applyUserFields(reply->user);
  self->authenticate(email, stringMember(reply->user, "first_name"));
  UserDefaults::standard().set(lastSessionValidationKey, Clock::shared().now());
  log().debug(QStringLiteral("Account activated successfully for email: %1").arg(LogRedaction::email(email)));
  co_return std::expected<void, APIError>{};
}

namespace {

QCoro::Task<> runProfileUpdate(HttpRequest request, QString email, UserSessionManager::Completion completion) {
  HttpResponse response = co_await HttpClient::shared().send(request);
  std::expected<void, APIError> result;
  if (!response.ok()) {
    log().error(QStringLiteral("Profile update network error: %1").arg(response.errorDescription));
    result = std::unexpected(APIError::networkError(response.errorDescription));
  } else if (isSuccess(response.status)) {
    log().info(QStringLiteral("Profile updated successfully for %1").arg(LogRedaction::email(email)));
  } else {
    log().error(QStringLiteral("Profile update failed with status: %1").arg(response.status));
    result = std::unexpected(APIError::invalidResponse());
  }
  if (completion) completion(result);
}

}  // namespace

void UserSessionManager::updateUserProfile(std::optional<QString> firstName, std::optional<QString> about,
                                           std::optional<QString> referralCode,
                                           std::optional<QString> referralSource, Completion completion) {
  if (!isAuthenticated_ || userEmail_.isEmpty()) {
    log().debug(QStringLiteral("updateUserProfile skipped: not authenticated"));
    if (completion) completion(std::unexpected(APIError::invalidResponse()));
    return;
  }
  UserDefaults& defaults = UserDefaults::standard();
  if (firstName) {
    setField(firstName_, *firstName);
    defaults.setString(Keys::firstName, *firstName);
  }
  if (about) {
    setField(userAbout_, *about);
    defaults.setString(Keys::about, *about);
  }
  if (referralCode && !referralCode->isEmpty()) {
    setField(referralCode_, *referralCode);
    defaults.setString(Keys::referralCode, *referralCode);
  }
  if (referralSource && !referralSource->isEmpty()) defaults.setString(Keys::referralSource, *referralSource);

  const QString processor = ModelManager::detectHardwareProcessorKey();
  const QString model = ModelManager::readSelectedModelId();
  const QString language = ModelManager::selectedLanguage();
  const QString tier = ModelManager::readSelectedPerformanceTier();
  log().debug(QStringLiteral("Updating profile - Name: %1, Model: %2, Language: %3, Tier: %4")
                  .arg(firstName.value_or(QStringLiteral("(unchanged)")), model, language, tier));

  auto url = HttpClient::urlFromString(apiURL(QStringLiteral("/zoved/update-profile")));
  if (!url) {
    if (completion) completion(std::unexpected(APIError::invalidURL()));
    return;
  }
  QVariantMap body{{"email", userEmail_},
                   {"processor_family", processor},
                   {"selected_model", model},
                   {"selected_language", language},
                   {"performance_tier", tier}};
  if (firstName) body.insert("first_name", *firstName);
  if (about) body.insert("about", *about);
  if (referralCode && !referralCode->isEmpty()) body.insert("referral_code", *referralCode);
  if (referralSource && !referralSource->isEmpty()) body.insert("referral_source", *referralSource);
  HttpRequest request = jsonPost(*url, body);
  if (auto token = currentAccessToken()) {
    request.setHeader("Authorization", "Bearer " + token->toUtf8());
    if (const QString version = currentAppVersion(); !version.isEmpty()) request.setHeader("X-App-Version", version.toUtf8());
  }
  runProfileUpdate(request, userEmail_, std::move(completion));
}

namespace {

QCoro::Task<> runSupportRequest(HttpRequest request, std::function<void(bool)> completion) {
  HttpResponse response = co_await HttpClient::shared().send(request);
  if (response.ok() && response.status == 200) {
    log().info(QStringLiteral("Support request submitted successfully"));
    completion(true);
    co_return;
  }
  log().error(QStringLiteral("Support request failed. Status: %1, Error: %2")
                  .arg(response.status)
                  .arg(response.ok() ? QStringLiteral("None") : response.errorDescription));
  completion(false);
}

}  // namespace

void UserSessionManager::submitSupportRequest(QString message, std::function<void(bool)> completion) {
  log().debug(QStringLiteral("Initiating support request submission"));
  if (cachedDeviceInfo().isEmpty()) collectAndCacheDeviceInfo();
  updateAudioDeviceInfo();
  QVariantMap metadata = cachedDeviceInfo();
  metadata.insert("device_id", deviceID());
  const Bundle& bundle = Bundle::main();
  metadata.insert("app_version", bundle.shortVersion().isEmpty() ? QStringLiteral("Unknown") : bundle.shortVersion());
  metadata.insert("build_number", bundle.buildNumber().isEmpty() ? QStringLiteral("Unknown") : bundle.buildNumber());
  auto url = HttpClient::urlFromString(AppConfig::supportURL());
  if (!url) {
    log().error(QStringLiteral("Support request failed: Invalid URL"));
    MainQueue::async([completion] { completion(false); });
    return;
  }
  const QVariantMap body{{"email", userEmail_.isEmpty() ? supportPlaceholderEmail : userEmail_},
                         {"message", message},
                         {"metadata", metadata}};
  runSupportRequest(jsonPost(*url, body), std::move(completion));
}

// ---------------------------------------------------------------------------
// Authorised requests and account maintenance

QCoro::Task<std::expected<QVariantMap, APIError>> UserSessionManager::sendAuthorized(
    QPointer<UserSessionManager> self, QByteArray method, QString path, std::optional<QVariantMap> body) {
  if (!self) co_return std::unexpected(APIError::invalidResponse());
  auto token = self->currentAccessToken();
  if (!token) co_return std::unexpected(APIError::invalidResponse());
  auto url = HttpClient::urlFromString(self->apiURL(path));
  if (!url) co_return std::unexpected(APIError::invalidURL());

  HttpRequest request = body ? jsonPost(*url, *body) : HttpRequest{};
  request.method = method;
  request.url = *url;
  request.timeout = requestTimeout;
  request.setHeader("Authorization", "Bearer " + token->toUtf8());
  if (const QString version = self->currentAppVersion(); !version.isEmpty()) {
    request.setHeader("X-App-Version", version.toUtf8());
  }
  HttpResponse response = co_await HttpClient::shared().send(request);
  if (!response.ok()) co_return std::unexpected(APIError::networkError(response.errorDescription));
  if (!isSuccess(response.status)) {
    log().error(QStringLiteral("Account request %1 failed with status %2").arg(path).arg(response.status));
    co_return std::unexpected(APIError::serverError(response.status));
  }
  co_return jsonObject(response.body).value_or(QVariantMap());
}

QCoro::Task<std::expected<QVariantMap, APIError>> UserSessionManager::postAuthorized(QString path, QVariantMap body) {
  return sendAuthorized(QPointer<UserSessionManager>(this), "POST", std::move(path), std::move(body));
}

QCoro::Task<std::expected<QVariantMap, APIError>> UserSessionManager::getAuthorized(QString path) {
  return sendAuthorized(QPointer<UserSessionManager>(this), "GET", std::move(path), std::nullopt);
}

QCoro::Task<std::expected<UserSessionManager::SupportChatKey, APIError>> UserSessionManager::fetchSupportChatKey() {
  QPointer<UserSessionManager> self(this);
  const QString path = QStringLiteral("/zoved/support/chat-key");
  auto answer = co_await sendAuthorized(self, "GET", path, std::nullopt);
  if (!answer && answer.error().isServerError(401) && self) {
    co_await self->reactiveTokenRefresh(QStringLiteral("support_chat_401"));
    answer = co_await sendAuthorized(self, "GET", path, std::nullopt);
  }
  if (!answer) co_return std::unexpected(answer.error());
  const QVariantMap& object = *answer;
  const auto chatKey = stringMember(object, "chat_key");
  const auto email = stringMember(object, "email");
  const QVariant success = object.value("success");
  if (success.typeId() != QMetaType::Bool || !success.toBool() || !chatKey || chatKey->isEmpty() || !email ||
      email->isEmpty()) {
    log().error(QStringLiteral("Support chat key response was not usable"));
    co_return std::unexpected(APIError::invalidResponse());
  }
  co_return SupportChatKey{*chatKey, *email, stringMember(object, "nickname").value_or(QString())};
}

QCoro::Task<std::expected<void, APIError>> UserSessionManager::setEmailSubscription(bool subscribed) {
  QPointer<UserSessionManager> self(this);
  auto answer = co_await sendAuthorized(self, "POST", QStringLiteral("/zoved/email-preferences"),
                                        props(QStringLiteral("subscribed"), subscribed));
  if (!answer) co_return std::unexpected(answer.error());
  if (!self) co_return std::expected<void, APIError>{};
  self->setField(self->emailSubscribed_, subscribed);
  UserDefaults::standard().setBool(Keys::emailSubscribed, subscribed);
  log().info(QStringLiteral("Email subscription set to %1").arg(subscribed ? "on" : "off"));
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
  co_return std::expected<void, APIError>{};
}

QCoro::Task<std::expected<void, APIError>> UserSessionManager::deleteAccount(QString confirmEmail) {
  QPointer<UserSessionManager> self(this);
  auto answer = co_await sendAuthorized(self, "POST", QStringLiteral("/zoved/delete-account"),
                                        props(QStringLiteral("confirm_email"), confirmEmail));
  if (!answer) co_return std::unexpected(answer.error());
  log().info(QStringLiteral("Account deleted; signing out locally"));
  if (self) self->logout();
  co_return std::expected<void, APIError>{};
}

// ---------------------------------------------------------------------------
// Validation and refresh

void UserSessionManager::validateSessionIfNeeded() {
  if (!isAuthenticated_) return;
  const QDateTime now = Clock::shared().now();
  const auto last = UserDefaults::standard().date(lastSessionValidationKey);
  const double elapsed = last ? last->msecsTo(now) / 1000.0 : std::numeric_limits<double>::infinity();
  if (elapsed > AppConfig::sessionRefreshInterval()) {
    log().debug(QStringLiteral("Session validation needed (last check: %1s ago)").arg(elapsed, 0, 'f', 0));
    validateSession(QPointer<UserSessionManager>(this), false);
  }
}

QCoro::Task<> UserSessionManager::validateSession(QPointer<UserSessionManager> self, bool insideRefresh) {
  if (!self) co_return;
  auto token = self->currentAccessToken();
  if (!token) {
    if (insideRefresh) {
      // The refresh that runs this check just stored a token; waiting for it
      // here would never end.
      self->trackEvent(EventType::sessionValidationFailed, props(QStringLiteral("reason"), "no_access_token"));
      co_return;
    }
    auto task = self->inFlightOrNewRefreshTask(QStringLiteral("session"));
    if (!task->done) co_await qCoro(task.get(), &RefreshTask::finished);
    co_return;
  }
  auto url = HttpClient::urlFromString(self->apiURL(QStringLiteral("/zoved/me")));
  if (!url) co_return;

  HttpRequest request;
  request.url = *url;
  request.timeout = requestTimeout;
  request.setHeader("Authorization", "Bearer " + token->toUtf8());
  if (const QString version = self->currentAppVersion(); !version.isEmpty()) {
    request.setHeader("X-App-Version", version.toUtf8());
  }
  HttpResponse response = co_await HttpClient::shared().send(request);
  if (!self) co_return;

  if (!response.ok()) {
    log().error(QStringLiteral("Session validation failed: %1").arg(response.errorDescription));
    self->trackEvent(EventType::sessionValidationFailed,
                     props(QStringLiteral("reason"), "network_error", QStringLiteral("error"), response.errorDescription));
    co_return;
  }
  if (response.status == 401) {
    if (insideRefresh) {
      self->trackEvent(EventType::sessionValidationFailed,
                       props(QStringLiteral("reason"), "unexpected_status_code", QStringLiteral("status_code"), response.status));
      co_return;
    }
    log().debug(QStringLiteral("Access token expired, attempting refresh"));
    auto task = self->inFlightOrNewRefreshTask(QStringLiteral("session"));
    if (!task->done) co_await qCoro(task.get(), &RefreshTask::finished);
    co_return;
  }
  if (isSuccess(response.status)) {
    auto object = jsonObject(response.body);
    if (!object || object->value("user").typeId() != QMetaType::QVariantMap) {
      self->trackEvent(EventType::sessionValidationFailed, props(QStringLiteral("reason"), "json_parsing_failed"));
      co_return;
    }
    self->applyUserFields(object->value("user").toMap());
    // The banner store arrives with the notifications; it takes the
    // "banner" object and the user id then.
    UserDefaults::standard().set(lastSessionValidationKey, Clock::shared().now());
    log().debug(QStringLiteral("Session validated successfully"));
    co_return;
  }
  log().error(QStringLiteral("Session validation got unexpected status %1").arg(response.status));
  self->trackEvent(EventType::sessionValidationFailed,
                   props(QStringLiteral("reason"), "unexpected_status_code", QStringLiteral("status_code"), response.status));
}

std::shared_ptr<UserSessionManager::RefreshTask> UserSessionManager::inFlightOrNewRefreshTask(const QString& reason) {
  if (refreshTask_) return refreshTask_;
  auto task = std::make_shared<RefreshTask>();
  refreshTask_ = task;
  runRefresh(QPointer<UserSessionManager>(this), task, reason);
  return task;
}

QCoro::Task<> UserSessionManager::runRefresh(QPointer<UserSessionManager> self, std::shared_ptr<RefreshTask> task,
                                             QString reason) {
  const auto before = self ? self->lastSuccessfulRefreshAt_ : std::nullopt;
  co_await performRefreshLogic(self, reason);
  if (self) {
    if (self->lastSuccessfulRefreshAt_ == before) {
      self->lastFailedRefreshAt_ = Clock::shared().monotonicNow();
    } else {
      self->lastFailedRefreshAt_.reset();
    }
    if (self->refreshTask_ == task) self->refreshTask_.reset();
  }
  task->finish();
}

QCoro::Task<> UserSessionManager::performRefreshLogic(QPointer<UserSessionManager> self, QString reason) {
  if (!self) co_return;
  auto refreshToken = KeychainManager::shared().get(self->keychainService_, kRefreshTokenAccount);
  if (!refreshToken) {
    log().notice(QStringLiteral("No refresh token found, logging out"));
    self->trackEvent(EventType::sessionRefreshFailed, props(QStringLiteral("reason"), "no_refresh_token"));
    self->logout();
    co_return;
  }
  auto url = HttpClient::urlFromString(self->apiURL(QStringLiteral("/zoved/refresh")));
  if (!url) co_return;

  HttpRequest request = jsonPost(*url, props(QStringLiteral("refresh_token"), *refreshToken));
  if (const QString version = self->currentAppVersion(); !version.isEmpty()) {
    request.setHeader("X-App-Version", version.toUtf8());
  }
  request.setHeader("X-Refresh-Reason", reason.toUtf8());
  HttpResponse response = co_await HttpClient::shared().send(request);
  if (!self) co_return;

  if (!response.ok()) {
    log().error(QStringLiteral("Session refresh failed: %1").arg(response.errorDescription));
    self->trackEvent(EventType::sessionRefreshFailed,
                     props(QStringLiteral("reason"), "network_error", QStringLiteral("error"), response.errorDescription));
    co_return;
  }
  if (isSuccess(response.status)) {
    auto object = jsonObject(response.body);
    auto token = object ? stringMember(*object, "token") : std::nullopt;
    auto newRefresh = object ? stringMember(*object, "refresh_token") : std::nullopt;
    if (!token || !newRefresh) {
      self->trackEvent(EventType::sessionRefreshFailed, props(QStringLiteral("reason"), "json_parsing_failed"));
      co_return;
    }
    // A pair that cannot be stored is a failed refresh: the old refresh
    // token may already be spent.
    KeychainManager& keychain = KeychainManager::shared();
    const bool saved = keychain.save(*token, self->keychainService_, kAccessTokenAccount).has_value() &&
                       keychain.save(*newRefresh, self->keychainService_, kRefreshTokenAccount).has_value();
    if (!saved) {
      log().error(QStringLiteral("Session refresh could not store the new tokens"));
      self->trackEvent(EventType::sessionRefreshFailed, props(QStringLiteral("reason"), "token_store_failed"));
      co_return;
    }
    self->lastSuccessfulRefreshAt_ = Clock::shared().monotonicNow();
    co_await validateSession(self, true);
    co_return;
  }
  if (response.status == 400 || response.status == 401) {
    log().notice(QStringLiteral("Refresh token invalid/revoked, logging out user"));
    self->trackEvent(EventType::sessionRefreshFailed,
                     props(QStringLiteral("reason"), "refresh_token_invalid", QStringLiteral("status_code"), response.status));
    self->logout();
    co_return;
  }
  log().error(QStringLiteral("Session refresh got unexpected status %1").arg(response.status));
  self->trackEvent(EventType::sessionRefreshFailed,
                   props(QStringLiteral("reason"), "unexpected_status_code", QStringLiteral("status_code"), response.status));
}

QCoro::Task<> UserSessionManager::reactiveTokenRefresh(QString reason) {
  RemoteConfig& remote = RemoteConfig::shared();
  const double successCooldown = RefreshGate::cooldown(remote.settingInt(RefreshGate::Key::successCooldownSeconds),
                                                       RefreshGate::Baked::successCooldownSeconds);
  const double failureCooldown = RefreshGate::cooldown(remote.settingInt(RefreshGate::Key::failureCooldownSeconds),
                                                       RefreshGate::Baked::failureCooldownSeconds);
  const auto decision = RefreshGate::decide(Clock::shared().monotonicNow(), lastSuccessfulRefreshAt_,
                                            lastFailedRefreshAt_, refreshTask_ != nullptr, successCooldown,
                                            failureCooldown);
  switch (decision) {
    case RefreshGate::Decision::throttled:
      log().debug(QStringLiteral("Reactive token refresh skipped (throttled) reason=%1").arg(reason));
      co_return;
    case RefreshGate::Decision::failureCooldown:
      log().debug(QStringLiteral("Reactive token refresh skipped (last refresh failed) reason=%1").arg(reason));
      co_return;
    case RefreshGate::Decision::joinInFlight: {
      auto task = inFlightOrNewRefreshTask(reason);
      log().debug(QStringLiteral("Reactive token refresh joined in-flight refresh reason=%1").arg(reason));
      if (!task->done) co_await qCoro(task.get(), &RefreshTask::finished);
      co_return;
    }
    case RefreshGate::Decision::start: {
      auto task = inFlightOrNewRefreshTask(reason);
      log().notice(QStringLiteral("Reactive token refresh triggered reason=%1").arg(reason));
      trackEvent(EventType::cloudSttAuthRefresh, props(QStringLiteral("reason"), reason));
      if (!task->done) co_await qCoro(task.get(), &RefreshTask::finished);
      co_return;
    }
  }
}

#include "user_session_manager.moc"
