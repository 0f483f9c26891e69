#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AccountAPIClient;
enum class EventType : int;

// Keeps the session's token pair fresh: one refresh at a time (callers that
// arrive while one runs join it), cooldowns after a success or a failure on
// the monotonic clock, and the profile check that confirms a session or
// starts a refresh when the access token is refused. Main thread only.
class TokenRefresher : public QObject {
  Q_OBJECT

 public:
  // What a refresh or a profile check does to the session around it.
  struct Session {
    std::function<void(EventType, QVariantMap)> track;
    std::function<void(const QVariantMap& user)> applyUser;
    std::function<void()> logout;
  };

  // `client` and the session's callbacks must outlive the refresher.
  TokenRefresher(const AccountAPIClient& client, QString keychainService, Session session);
  ~TokenRefresher() override;

  std::optional<QString> currentAccessToken() const;

  // Asks the service for the signed-in user; a refused access token starts
  // (or joins) a refresh. `insideRefresh`: the check a refresh runs after
  // storing a new pair; it must not wait for that same refresh.
  static QCoro::Task<> validateSession(QPointer<TokenRefresher> self, bool insideRefresh);

  // Returns when the gate has decided and, for a started or joined refresh,
  // when that refresh has ended; read currentAccessToken() again after it.
  QCoro::Task<> reactiveTokenRefresh(QString reason);
  bool isRefreshInFlight() const { return refreshTask_ != nullptr; }

 private:
  class RefreshTask;

  std::shared_ptr<RefreshTask> inFlightOrNewRefreshTask(const QString& reason);
  static QCoro::Task<> awaitTask(std::shared_ptr<RefreshTask> task);
  static QCoro::Task<> runRefresh(QPointer<TokenRefresher> self, std::shared_ptr<RefreshTask> task, QString reason);
  static QCoro::Task<> performRefresh(QPointer<TokenRefresher> self, QString reason);

  const AccountAPIClient& client_;
  QString keychainService_;
  Session session_;

  // Answers to profile checks can cross on the way back: each check is
  // numbered as it is sent, and an answer older than the newest applied one
  // is out of date.
  quint64 profileChecksSent_ = 0;
  quint64 newestAppliedProfileCheck_ = 0;

  std::shared_ptr<RefreshTask> refreshTask_;
  std::optional<std::chrono::milliseconds> lastSuccessfulRefreshAt_;
  std::optional<std::chrono::milliseconds> lastFailedRefreshAt_;
};
