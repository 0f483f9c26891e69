#pragma once

#include "account/api_error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>
#include <utility>

// The account service's HTTP API: one request path (URL, credential,
// send, transport failure, status, JSON) and one small function per
// endpoint. Endpoints disagree on how a refused call reads, so that is a
// parameter of the path rather than a copy of it. No session state here:
// callers decide what a result means for the signed-in user.
class AccountAPIClient {
 public:
  // How a request names the user. The token is read when the request is
  // built, so a refresh in between is picked up.
  enum class Credential {
    none,
    // The access token as Bearer credential; without one the call fails
    // before anything is sent.
    bearer,
    // The stored token when there is one, even an empty one.
    bearerWhenStored,
    // The identity headers of the calls that name the user by e-mail: a
    // non-empty token and the app version, or nothing.
    identity,
  };
  // What a status outside the accepted range becomes.
  enum class Rejection { serverError, invalidResponse };
  enum class Accepted { any2xx, only200 };
  enum class Expect {
    nothing,
    // A JSON object; any other body reads as an empty one.
    objectOrEmpty,
  };

  struct Request {
    QByteArray method = "POST";
    // A path under the API base, or a whole URL when `absolute`.
    QString path;
    bool absolute = false;
    std::optional<QVariantMap> body;
    Credential credential = Credential::none;
    QList<std::pair<QByteArray, QByteArray>> extraHeaders;
    Accepted accepted = Accepted::any2xx;
    Rejection rejection = Rejection::serverError;
    Expect expect = Expect::nothing;
  };

  struct Answer {
    int status = 0;
    QByteArray body;
    QVariantMap object;  // Expect::objectOrEmpty
  };

  struct SignInReply {
    QVariantMap user;
    QString token;
    QString refreshToken;
  };

  struct TokenPair {
    QString accessToken;
    QString refreshToken;
  };

  // A profile answer: the user object and the top-level "banner" when that
  // is a JSON object (none when absent, null or of another type).
  struct Profile {
    QVariantMap user;
    std::optional<QVariantMap> banner;
  };

  using AccessTokenSource = std::function<std::optional<QString>()>;

  AccountAPIClient(QString apiBaseURL, AccessTokenSource accessToken);

  // The one request path. Fails with invalidResponse when a Bearer call has
  // no token, invalidURL, networkError (with the transport's description),
  // or the request's Rejection for a status it does not accept.
  QCoro::Task<std::expected<Answer, APIError>> send(Request request) const;

  // Sign-in and profile. `email` only names the user in log lines.
  QCoro::Task<std::expected<void, APIError>> signUp(QString email) const;
  // An empty or unusable reply is an invalidResponse.
  QCoro::Task<std::expected<SignInReply, APIError>> verifyOTP(QVariantMap body, QString email) const;
  // The reply's user must carry an e-mail.
  QCoro::Task<std::expected<SignInReply, APIError>> activate(QString token) const;
  QCoro::Task<std::expected<void, APIError>> updateProfile(QVariantMap body, QString email) const;
  // Only a 200 counts; any other status is a server error.
  QCoro::Task<std::expected<void, APIError>> submitSupportRequest(QVariantMap body) const;
  // The signed-in user's object and banner; a 2xx without a user object is
  // an invalidResponse.
  QCoro::Task<std::expected<Profile, APIError>> fetchProfile() const;
  // A 2xx without both tokens is an invalidResponse.
  QCoro::Task<std::expected<TokenPair, APIError>> refresh(QString refreshToken, QString reason) const;

  // Account maintenance: Bearer calls whose refusals are server errors.
  QCoro::Task<std::expected<QVariantMap, APIError>> fetchSupportChatKey() const;
  QCoro::Task<std::expected<void, APIError>> setEmailSubscription(bool subscribed) const;
  QCoro::Task<std::expected<void, APIError>> deleteAccount(QString confirmEmail) const;

  // Telemetry and statistics, with the identity headers. Payloads must be
  // writable as JSON (see JsonValues); callers check that first.
  QCoro::Task<std::expected<void, APIError>> trackEvent(QVariantMap payload) const;
  QCoro::Task<std::expected<void, APIError>> recordSession(QVariantMap payload) const;
  // Refusals read as invalidResponse.
  QCoro::Task<std::expected<void, APIError>> syncUsageStats(QVariantMap body, QString email) const;

 private:
  QString apiBaseURL_;
  AccessTokenSource accessToken_;
};
