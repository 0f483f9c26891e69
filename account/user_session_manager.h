#pragma once

#include "account/api_error.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/notification_center.h"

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
class Timer;

enum class UserRole { user, admin };
QString userRoleRawValue(UserRole role);
std::optional<UserRole> userRoleFromRawValue(const QString& raw);

// The one account session: who is signed in, the profile fields, the
// lifetime dictation counters, and the account service's calls made on its
// behalf (sign-in, profile, token refresh, telemetry, statistics). Fields
// change on the main thread only; `changed()` announces every change.
//
// Its work is split over several source files by concern:
//   user_session_manager.cpp            state, sign-in, validation and refresh, account calls
//   user_session_manager_telemetry.cpp  events and their gates
//   user_session_manager_records.cpp    session records and device facts
//   user_session_manager_usage.cpp      usage statistics and the hourly timer
class UserSessionManager : public QObject {
  Q_OBJECT

 public:
  using Completion = std::function<void(std::expected<void, APIError>)>;

  struct SupportChatKey {
    QString chatKey;
    QString email;
    QString nickname;
  };

  // Keys of the user defaults this class owns.
  static inline const QString adminSessionContentLoggingKey = QStringLiteral("zoved.adminSessionContentLogging");
  static inline const QString dataSharingKey = QStringLiteral("DataSharingEnabled");
  static inline const QString shareUsageDataKey = QStringLiteral("zoved.shareUsageData");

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
  qint64 dictatedWords() const { return dictatedWords_; }
  double savedMinutes() const { return savedMinutes_; }
  qint64 dictatedWPM() const { return dictatedWPM_; }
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
  // Returns when the gate has decided and, for a started or joined refresh,
  // when that refresh has ended; read currentAccessToken() again after it.
  QCoro::Task<> reactiveTokenRefresh(QString reason);
  bool isRefreshInFlight() const { return refreshTask_ != nullptr; }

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
  class RefreshTask;

  void authenticate(const QString& email, const std::optional<QString>& firstName);
  void applyUserFields(const QVariantMap& user);
  bool storeTokens(const QString& accessToken, const QString& refreshToken);
  QString apiURL(const QString& path) const { return apiBaseURL_ + path; }

  // Authorised requests: the access token as Bearer credential.
  QCoro::Task<std::expected<QVariantMap, APIError>> postAuthorized(QString path, QVariantMap body);
  QCoro::Task<std::expected<QVariantMap, APIError>> getAuthorized(QString path);
  static QCoro::Task<std::expected<QVariantMap, APIError>> sendAuthorized(QPointer<UserSessionManager> self,
                                                                         QByteArray method, QString path,
                                                                         std::optional<QVariantMap> body);

  // `insideRefresh`: the check a refresh runs after storing a new pair; it
  // must not wait for that same refresh.
  static QCoro::Task<> validateSession(QPointer<UserSessionManager> self, bool insideRefresh);
  std::shared_ptr<RefreshTask> inFlightOrNewRefreshTask(const QString& reason);
  static QCoro::Task<> runRefresh(QPointer<UserSessionManager> self, std::shared_ptr<RefreshTask> task,
                                  QString reason);
  static QCoro::Task<> performRefreshLogic(QPointer<UserSessionManager> self, QString reason);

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
  void setupSyncTimer();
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
  qint64 dictatedWords_ = 0;
  double savedMinutes_ = 0;
  qint64 dictatedWPM_ = 0;
  bool hasCompletedOnboarding_ = false;

  double totalDictationDuration_ = 0;
  QString apiBaseURL_;
  QString keychainService_;

  std::unique_ptr<Timer> syncTimer_;
  ObserverToken authStateObserver_;
  ObserverToken remoteConfigObserver_;

  // Single-flight refresh; times on the monotonic clock.
  std::shared_ptr<RefreshTask> refreshTask_;
  std::optional<std::chrono::milliseconds> lastSuccessfulRefreshAt_;
  std::optional<std::chrono::milliseconds> lastFailedRefreshAt_;

  mutable std::mutex deviceInfoMutex_;
  QVariantMap cachedDeviceInfo_;

  std::mutex alwaysSentInfoEventsMutex_;
  std::optional<std::set<QString>> alwaysSentInfoEventNames_;

  // Telemetry and usage statistics: "Authorization" and "X-App-Version" for
  // the calls that name the user by e-mail only; empty without a token.
  QList<std::pair<QByteArray, QByteArray>> userIdentityHeaders() const;
  // A JSON POST of `payload` to `url` with the user's identity headers.
  HttpRequest identifiedJsonPost(const QUrl& url, const QVariantMap& payload) const;
};
