#pragma once

#include "account/account_api_client.h"
#include "account/api_error.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/net/http_client.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

enum class EventType : int;
enum class SyncEventType : int;
class SessionRecord;
class TokenRefresher;
class UsageStatistics;

enum class UserRole { user, admin };
QString userRoleRawValue(UserRole role);
std::optional<UserRole> userRoleFromRawValue(const QString& raw);

// The one account session and the public face of its parts: who is signed
// in and the profile fields (here), the account service's API
// (AccountAPIClient), the token refresh and profile check (TokenRefresher),
// and the dictation counters with their upload (UsageStatistics). Fields
// change on the main thread only; `changed()` announces every change,
// counters included.
//
// Its own work is split over several source files by concern:
//   user_session_manager.cpp            state, sign-in, profile and account calls
//   user_session_manager_telemetry.cpp  events and their gates
//   user_session_manager_records.cpp    session records and device facts
//   user_session_manager_usage.cpp      forwarding to the usage statistics
class UserSessionManager : public QObject {
  Q_OBJECT

 public:
  using Completion = std::function<void(std::expected<void, APIError>)>;

  struct SupportChatKey {
    QString chatKey;
    QString email;
    QString nickname;
  };

  UserSessionManager();
  ~UserSessionManager() override;

  static UserSessionManager& shared();
  // The log of the session and its calls (category "UserSession").
  static const Log& log();

  // Published fields.
  bool isAuthenticated() const { return isAuthenticated_; }
  const QString& userEmail() const { return userEmail_; }
  const QString& firstName() const { return firstName_; }
  const QString& userAbout() const { return userAbout_; }
  const QString& referralCode() const { return referralCode_; }
  UserRole userRole() const { return userRole_; }
  const QString& userId() const { return userId_; }
  bool emailSubscribed() const { return emailSubscribed_; }
  qint64 dictatedWords() const;
  double savedMinutes() const;
  qint64 dictatedWPM() const;
  bool hasCompletedOnboarding() const { return hasCompletedOnboarding_; }

  // State and persistence.
  void loadUserSession();
  void completeOnboarding();
  void logout();
  bool isAdmin() const { return userRole_ == UserRole::admin; }
  void updateUserRole(UserRole role);
  void recomputeSessionContentLoggingGate();

  // Sign-in and profile. Completions run once, on the main thread.
  void signUp(QString email, Completion completion);
  void verifyOTP(QString email, QString otp, Completion completion);
  QCoro::Task<std::expected<void, APIError>> activate(QString token);
  void updateUserProfile(std::optional<QString> firstName, std::optional<QString> about,
                         std::optional<QString> referralCode, std::optional<QString> referralSource,
                         Completion completion = {});
  void submitSupportRequest(QString message, std::function<void(bool)> completion);

  // Account maintenance.
  QCoro::Task<std::expected<SupportChatKey, APIError>> fetchSupportChatKey();
  QCoro::Task<std::expected<void, APIError>> setEmailSubscription(bool subscribed);
  QCoro::Task<std::expected<void, APIError>> deleteAccount(QString confirmEmail);

  // Validation and refresh.
  std::optional<QString> currentAccessToken() const;
  void validateSessionIfNeeded();
  // Asks the service for the signed-in user now and applies its fields;
  // handles its own failures (logged, a refresh after a refused token).
  QCoro::Task<> validateSession();
  // Returns when the gate has decided and, for a started or joined refresh,
  // when that refresh has ended; read currentAccessToken() again after it.
  QCoro::Task<> reactiveTokenRefresh(QString reason);
  bool isRefreshInFlight() const;

  // Telemetry. Callable from any thread.
  static bool isUsageDataSharingEnabled();
  void trackEvent(EventType event, QVariantMap properties = {});
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion);

  // Session records and device facts.
  QString deviceID() const;
  void sendSessionData(const SessionRecord& record);
  void collectAndCacheDeviceInfo();
  void updateAudioDeviceInfo();
  QVariantMap cachedDeviceInfo() const;  // a copy
  QString currentAppVersion() const;     // CFBundleShortVersionString, empty when unset

  // Usage statistics.
  void recordDictation(qint64 wordCount, double duration);
  // The published count only; what is stored changes with the next dictation.
  void setDictatedWords(qint64 words);
  void syncUsageStats(SyncEventType eventType, Completion completion);

 Q_SIGNALS:
  void changed();

 private:
  void authenticate(const QString& email, const std::optional<QString>& firstName);
  void applyUserFields(const QVariantMap& user);
  bool storeTokens(const QString& accessToken, const QString& refreshToken);
  // After a sign-in reply: the tokens, the user, and the check's date.
  std::expected<void, APIError> signIn(const AccountAPIClient::SignInReply& reply, const QString& email);

  static QCoro::Task<> runSignUp(QPointer<UserSessionManager> self,
                                 QCoro::Task<std::expected<void, APIError>> call, Completion completion);
  static QCoro::Task<> runVerifyOTP(QPointer<UserSessionManager> self,
                                    QCoro::Task<std::expected<AccountAPIClient::SignInReply, APIError>> call,
                                    QString email, Completion completion);

  // Telemetry.
  bool isAlwaysSentInfoEvent(EventType event);
  void refreshInfoEventsFlag();
  void refreshDeterministicFormattingFlag();
  QVariantMap createEventInfo(EventType event, const QVariantMap& properties) const;
  QVariantMap createEventPayload(const QVariantMap& eventInfo, const QVariantMap& deviceInfo) const;
  void sendEventToAPI(QVariantMap payload, std::function<void(bool)> completion);

  // Records.
  void sendSessionToAPI(QVariantMap payload, std::function<void(bool)> completion);

  // Usage.
  void onSyncTick();

  void setField(auto& field, auto value) {
    if (field == value) return;
    field = std::move(value);
    Q_EMIT changed();
  }

  bool isAuthenticated_ = false;
  QString userEmail_;
  QString firstName_;
  QString userAbout_;
  QString referralCode_;
  UserRole userRole_ = UserRole::user;
  QString userId_;
  bool emailSubscribed_ = true;
  bool hasCompletedOnboarding_ = false;

  QString keychainService_;
  std::unique_ptr<AccountAPIClient> api_;
  std::unique_ptr<UsageStatistics> usage_;
  std::unique_ptr<TokenRefresher> refresher_;

  ObserverToken authStateObserver_;
  ObserverToken remoteConfigObserver_;

  mutable std::mutex deviceInfoMutex_;
  QVariantMap cachedDeviceInfo_;

  std::mutex alwaysSentInfoEventsMutex_;
  std::optional<std::set<QString>> alwaysSentInfoEventNames_;
};
