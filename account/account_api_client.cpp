/*
 * Turns account operations into HTTP requests and their replies into typed results or an APIError.
 * An endpoint method fills a Request and passes it to send, which reads the token and base URL at
 * once, builds the HttpRequest and hands plain values to the exchange coroutine. exchange sends
 * it, judges transport and status, and yields an Answer. A wrapper coroutine then awaits that
 * answer to log, remap errors or parse the body. Endpoint methods and send are ordinary functions
 * returning a task, so the client is read before they return and not while the answer is pending.
 */
#include "account/account_api_client.h"

#include "account/event_properties.h"
#include "account/log_redaction.h"
#include "core/app_config.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/net/http_client.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using EventProperties::props;

// The session's log: these lines belong to its calls.
const Log& accountApiClientLog() {
  static const Log l(QStringLiteral("UserSession"));
  return l;
}

// Set on each request that send builds; Request has no field to override it.
constexpr std::chrono::seconds requestTimeout{60};

using Answer = AccountAPIClient::Answer;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// An empty, malformed or non-object body, such as an array, gives nullopt, while {} gives an
// engaged but empty map, so callers can tell a broken reply from an empty object.
std::optional<QVariantMap> jsonObject(const QByteArray& body) {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  if (!doc.isObject()) return std::nullopt;
  return doc.object().toVariantMap();
}

// Demands a JSON string and converts nothing: for {"token": 5} the variant holds a number, so the
// result is nullopt and not "5". A JSON null is refused the same way, but an empty string passes.
std::optional<QString> stringMember(const QVariantMap& map, const QString& key) {
  auto it = map.find(key);
  if (it == map.end() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

// All or nothing: user must be an object and both tokens must be strings, otherwise the whole
// reply is refused and no caller gets half a session. With requireEmail the user object must also
// hold a string "email"; an empty one still counts.
std::optional<AccountAPIClient::SignInReply> parseSignInReply(const QByteArray& body, bool requireEmail) {
  auto object = jsonObject(body);
  if (!object) return std::nullopt;
  auto user = object->value("user");
  auto token = stringMember(*object, "token");
  auto refresh = stringMember(*object, "refresh_token");
  if (user.typeId() != QMetaType::QVariantMap || !token || !refresh) return std::nullopt;
  if (requireEmail && !stringMember(user.toMap(), "email")) return std::nullopt;
  return AccountAPIClient::SignInReply{user.toMap(), *token, *refresh};
}


// The part of a Request that still matters once the answer is in, copied out because the Request
// itself is gone when send returns.
struct Rules {
  AccountAPIClient::Accepted accepted;
  AccountAPIClient::Rejection rejection;
  AccountAPIClient::Expect expect;
};

// The part of the path after the request is built: no client state, so it
// may outlive the client.
QCoro::Task<std::expected<Answer, APIError>> exchange(std::expected<HttpRequest, APIError> prepared, Rules rules) {
  // A request that could not be built ends the task here with nothing sent, so callers meet
  // preparation failures and network failures through the same co_await.
  if (!prepared) co_return std::unexpected(prepared.error());
  // Taken now because the next line moves the request away and the log line below still needs its
  // path.
  const QString path = prepared->url.path();
  const HttpResponse response = co_await HttpClient::shared().send(std::move(*prepared));
  // Tested before ok(), so that an oversized answer yields invalidResponse and not the
  // networkError below.
  if (response.error == HttpResponse::Error::TooLarge) {
    // No answer of the service is that large: a broken answer, not a network fault.
    accountApiClientLog().error(QStringLiteral("Account request %1 refused its answer: %2").arg(path, response.errorDescription));
    co_return std::unexpected(APIError::invalidResponse());
  }
  if (!response.ok()) co_return std::unexpected(APIError::networkError(response.errorDescription));
  // A 204 passes under any2xx; under only200 it is refused and becomes serverError(204) or a bare
  // invalidResponse, depending on the request's Rejection.
  const bool accepted =
      rules.accepted == AccountAPIClient::Accepted::only200 ? response.status == 200 : isSuccess(response.status);
  if (!accepted) {
    co_return std::unexpected(rules.rejection == AccountAPIClient::Rejection::serverError
                                  ? APIError::serverError(response.status)
                                  : APIError::invalidResponse());
  }
  Answer answer{response.status, response.body, {}};
  // The status has already decided success, so a body that is not a JSON object gives an empty map
  // here and no error. With Expect::nothing the object stays empty and the raw body is what a
  // wrapper has to parse.
  if (rules.expect == AccountAPIClient::Expect::objectOrEmpty) {
    answer.object = jsonObject(response.body).value_or(QVariantMap());
  }
  co_return answer;
}

// A Bearer call of account maintenance: a refusal names its path in the log.
QCoro::Task<std::expected<QVariantMap, APIError>> authorized(QCoro::Task<std::expected<Answer, APIError>> call,
                                                              QString path) {
  auto answer = co_await std::move(call);
  if (!answer) {
    // Only a refused status is logged; a network error, a missing token or a bad URL passes
    // through without a line. This relies on the call using Rejection::serverError, since
    // invalidResponse would skip the branch and lose the status.
    if (answer.error().kind == APIError::Kind::serverError) {
      accountApiClientLog().error(QStringLiteral("Account request %1 failed with status %2").arg(path).arg(answer.error().status));
    }
    co_return std::unexpected(answer.error());
  }
  // Holds the reply only because authorizedRequest asks for objectOrEmpty; a call built with
  // Expect::nothing would give an empty map.
  co_return std::move(answer->object);
}

// Leaves accepted and rejection at their defaults, so any 2xx counts and a refusal keeps its
// status for the log line in authorized. A nullopt body, as for a GET, sends neither a body nor a
// Content-Type.
AccountAPIClient::Request authorizedRequest(QByteArray method, QString path, std::optional<QVariantMap> body) {
  AccountAPIClient::Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.body = std::move(body);
  request.credential = AccountAPIClient::Credential::bearer;
  request.expect = AccountAPIClient::Expect::objectOrEmpty;
  return request;
}

// The method stays at its POST default. Identity credentials never fail a call: with no token, or
// an empty one, the request goes out without the naming headers.
AccountAPIClient::Request identifiedPost(QString path, QVariantMap payload, AccountAPIClient::Rejection rejection) {
  AccountAPIClient::Request request;
  request.path = std::move(path);
  request.body = std::move(payload);
  request.credential = AccountAPIClient::Credential::identity;
  request.rejection = rejection;
  return request;
}

// Keeps the error and drops the value, for endpoints where success is all the caller learns. T is
// an Answer for a direct call and a QVariantMap when authorized sits in between.
template <typename T>
QCoro::Task<std::expected<void, APIError>> withoutAnswer(QCoro::Task<std::expected<T, APIError>> call) {
  auto answer = co_await std::move(call);
  if (!answer) co_return std::unexpected(answer.error());
  co_return std::expected<void, APIError>{};
}

}  // namespace

AccountAPIClient::AccountAPIClient(QString apiBaseURL, AccessTokenSource accessToken)
    : apiBaseURL_(std::move(apiBaseURL)), accessToken_(std::move(accessToken)) {}

QCoro::Task<std::expected<Answer, APIError>> AccountAPIClient::send(Request request) const {
  // Everything that reads the client happens here, before the first
  // suspension; the exchange itself needs none of it.
  auto prepare = [&]() -> std::expected<HttpRequest, APIError> {
    std::optional<QString> token;
    // The token source is asked once per request and not at all for Credential::none. It must hold
    // a callable, as an empty std::function throws when called.
    if (request.credential != Credential::none) token = accessToken_();
    // Checked before the URL, so a Bearer call without a token reports invalidResponse even when
    // its URL would be bad as well.
    if (request.credential == Credential::bearer && !token) return std::unexpected(APIError::invalidResponse());
    // The two parts are joined as they stand. The endpoint paths start with a slash, so the base
    // should not end with one.
    auto url = HttpClient::urlFromString(request.absolute ? request.path : apiBaseURL_ + request.path);
    if (!url) return std::unexpected(APIError::invalidURL());

    HttpRequest http;
    http.method = request.method;
    http.url = *url;
    http.timeout = requestTimeout;
    // Tests whether a body was given, not whether it has members: an engaged empty map is sent as
    // {} with its Content-Type.
    if (request.body) {
      http.body = QJsonDocument(QJsonObject::fromVariantMap(*request.body)).toJson(QJsonDocument::Compact);
      http.setHeader("Content-Type", "application/json");
    }
    // For a stored empty token, identity sends neither header, while bearerWhenStored still sends
    // Authorization with nothing after the scheme. With no token at all both headers are left out,
    // so the app version travels only alongside a token.
    const bool named = token && (request.credential != Credential::identity || !token->isEmpty());
    if (named) {
      http.setHeader("Authorization", "Bearer " + token->toUtf8());
      if (const QString version = Bundle::main().shortVersion(); !version.isEmpty()) {
        http.setHeader("X-App-Version", version.toUtf8());
      }
    }
    // Stands outside the token check, so a call without credentials can still carry headers;
    // refresh depends on this.
    for (const auto& [name, value] : request.extraHeaders) http.setHeader(name, value);
    return http;
  };
  // prepare has finished before exchange is entered, so its by-reference captures never outlive
  // this call. exchange takes its arguments by value and keeps them in its own frame across the
  // suspension.
  return exchange(prepare(), Rules{request.accepted, request.rejection, request.expect});
}

// ---------------------------------------------------------------------------
// Sign-in and profile

namespace {

// Takes email by value because the coroutine may resume long after signUp has returned.
QCoro::Task<std::expected<void, APIError>> finishSignUp(QCoro::Task<std::expected<Answer, APIError>> call,
                                                        QString email) {
  auto answer = co_await std::move(call);
  if (!answer) {
    if (answer.error().kind == APIError::Kind::networkError) {
      accountApiClientLog().error(QStringLiteral("Sign-up network request failed: %1").arg(answer.error().detail));
    } else if (answer.error().kind == APIError::Kind::serverError) {
      // The status is logged before the error is replaced, since the caller gets a plain
      // invalidResponse and can no longer see it. A 409, for instance, appears as 409 only in the
      // log.
      accountApiClientLog().error(QStringLiteral("Sign-up failed with invalid response. Status code: %1").arg(answer.error().status));
      co_return std::unexpected(APIError::invalidResponse());
    } else if (answer.error().kind == APIError::Kind::invalidURL) {
      accountApiClientLog().error(QStringLiteral("Sign-up failed: Invalid URL"));
    }
    co_return std::unexpected(answer.error());
  }
  accountApiClientLog().debug(QStringLiteral("Sign-up request successful for email: %1").arg(LogRedaction::email(email)));
  co_return std::expected<void, APIError>{};
}

QCoro::Task<std::expected<AccountAPIClient::SignInReply, APIError>> finishVerifyOTP(
    QCoro::Task<std::expected<Answer, APIError>> call, QString email) {
  auto answer = co_await std::move(call);
  if (!answer) {
    if (answer.error().kind == APIError::Kind::networkError) {
      accountApiClientLog().error(QStringLiteral("OTP verification network request failed: %1").arg(answer.error().detail));
    } else if (answer.error().kind == APIError::Kind::serverError) {
      accountApiClientLog().error(
          QStringLiteral("OTP verification failed with invalid response. Status code: %1").arg(answer.error().status));
      co_return std::unexpected(APIError::invalidResponse());
    } else if (answer.error().kind == APIError::Kind::invalidURL) {
      accountApiClientLog().error(QStringLiteral("OTP verification failed: Invalid URL"));
    }
    co_return std::unexpected(answer.error());
  }
  // An empty body ends here without a log line; a non-empty one that does not parse is logged
  // further down.
  if (answer->body.isEmpty()) co_return std::unexpected(APIError::invalidResponse());
  accountApiClientLog().debug(QStringLiteral("OTP verification successful for email: %1").arg(LogRedaction::email(email)));
  // Passes false, so a user object without an email is accepted here, unlike in finishActivate.
  auto reply = parseSignInReply(answer->body, false);
  if (!reply) {
    accountApiClientLog().error(QStringLiteral("OTP verification failed: Could not parse response"));
    co_return std::unexpected(APIError::invalidResponse());
  }
  co_return std::move(*reply);
}

// Collapses a refused status into invalidResponse after logging it, as sign-up does, but passes a
// network error on without a line. An empty body needs no test of its own, because parsing refuses
// it.
QCoro::Task<std::expected<AccountAPIClient::SignInReply, APIError>> finishActivate(
    QCoro::Task<std::expected<Answer, APIError>> call) {
  auto answer = co_await std::move(call);
  if (!answer) {
    if (answer.error().kind == APIError::Kind::serverError) {
      accountApiClientLog().error(QStringLiteral("Activation failed with invalid response. Status code: %1").arg(answer.error().status));
      co_return std::unexpected(APIError::invalidResponse());
    }
    if (answer.error().kind == APIError::Kind::invalidURL) accountApiClientLog().error(QStringLiteral("Activation failed: Invalid URL"));
    co_return std::unexpected(answer.error());
  }
  auto reply = parseSignInReply(answer->body, true);
  if (!reply) {
    accountApiClientLog().error(QStringLiteral("Activation failed: Could not parse response"));
    co_return std::unexpected(APIError::invalidResponse());
  }
  co_return std::move(*reply);
}

// Logs network errors and refused statuses; other errors, such as a bad URL, are passed on
// unlogged. Only the refused status is changed, to invalidResponse.
QCoro::Task<std::expected<void, APIError>> finishProfileUpdate(QCoro::Task<std::expected<Answer, APIError>> call,
                                                               QString email) {
  auto answer = co_await std::move(call);
  if (!answer) {
    if (answer.error().kind == APIError::Kind::networkError) {
      accountApiClientLog().error(QStringLiteral("Profile update network error: %1").arg(answer.error().detail));
    } else if (answer.error().kind == APIError::Kind::serverError) {
      accountApiClientLog().error(QStringLiteral("Profile update failed with status: %1").arg(answer.error().status));
      co_return std::unexpected(APIError::invalidResponse());
    }
    co_return std::unexpected(answer.error());
  }
  accountApiClientLog().info(QStringLiteral("Profile updated successfully for %1").arg(LogRedaction::email(email)));
  co_return std::expected<void, APIError>{};
}

QCoro::Task<std::expected<AccountAPIClient::Profile, APIError>> finishFetchProfile(
    QCoro::Task<std::expected<Answer, APIError>> call) {
  auto answer = co_await std::move(call);
  if (!answer) co_return std::unexpected(answer.error());
  auto object = jsonObject(answer->body);
  // The test for an engaged object must come first, as the right side dereferences it. value gives
  // an invalid variant for a missing key, which fails the type test too.
  if (!object || object->value("user").typeId() != QMetaType::QVariantMap) {
    co_return std::unexpected(APIError::invalidResponse());
  }
  AccountAPIClient::Profile profile{object->value("user").toMap(), std::nullopt};
  // A bad banner does not fail the profile: "banner": null or a string leaves nullopt, while
  // "banner": {} gives an engaged empty map.
  if (const QVariant banner = object->value("banner"); banner.typeId() == QMetaType::QVariantMap) {
    profile.banner = banner.toMap();
  }
  co_return profile;
}

// Passes errors on unchanged, so a refused refresh keeps its status and the caller can tell a 401
// from a transport failure.
QCoro::Task<std::expected<AccountAPIClient::TokenPair, APIError>> finishRefresh(
    QCoro::Task<std::expected<Answer, APIError>> call) {
  auto answer = co_await std::move(call);
  if (!answer) co_return std::unexpected(answer.error());
  auto object = jsonObject(answer->body);
  // Guarded because the body may not have been an object; both lookups then give nullopt and the
  // next check refuses the reply.
  auto token = object ? stringMember(*object, "token") : std::nullopt;
  auto refresh = object ? stringMember(*object, "refresh_token") : std::nullopt;
  if (!token || !refresh) co_return std::unexpected(APIError::invalidResponse());
  co_return AccountAPIClient::TokenPair{*token, *refresh};
}

// Needs no remapping of a refused status: syncUsageStats asks for Rejection::invalidResponse, so
// exchange has already done it.
QCoro::Task<std::expected<void, APIError>> finishUsageSync(QCoro::Task<std::expected<Answer, APIError>> call,
                                                           QString email) {
  auto answer = co_await std::move(call);
  if (!answer) co_return std::unexpected(answer.error());
  accountApiClientLog().debug(QStringLiteral("Usage stats synced successfully for %1").arg(LogRedaction::email(email)));
  co_return std::expected<void, APIError>{};
}

}  // namespace

QCoro::Task<std::expected<void, APIError>> AccountAPIClient::signUp(QString email) const {
  Request request;
  request.path = QStringLiteral("/zoved/signup");
  // The address goes into the body first; the return line then moves it into the wrapper for
  // logging.
  request.body = props(QStringLiteral("email"), email);
  return finishSignUp(send(std::move(request)), std::move(email));
}

QCoro::Task<std::expected<AccountAPIClient::SignInReply, APIError>> AccountAPIClient::verifyOTP(QVariantMap body,
                                                                                                QString email) const {
  Request request;
  request.path = QStringLiteral("/zoved/verify-otp");
  request.body = std::move(body);
  return finishVerifyOTP(send(std::move(request)), std::move(email));
}

QCoro::Task<std::expected<AccountAPIClient::SignInReply, APIError>> AccountAPIClient::activate(QString token) const {
  Request request;
  request.path = AppConfig::activateURL();
  // The configured address is a whole URL, so send must not put the API base in front of it.
  request.absolute = true;
  request.body = props(QStringLiteral("token"), token);
  return finishActivate(send(std::move(request)));
}

QCoro::Task<std::expected<void, APIError>> AccountAPIClient::updateProfile(QVariantMap body, QString email) const {
  Request request;
  request.path = QStringLiteral("/zoved/update-profile");
  request.body = std::move(body);
  // Without a stored token the update is still sent, just without Authorization, where
  // Credential::bearer would fail it beforehand.
  request.credential = Credential::bearerWhenStored;
  return finishProfileUpdate(send(std::move(request)), std::move(email));
}

QCoro::Task<std::expected<void, APIError>> AccountAPIClient::submitSupportRequest(QVariantMap body) const {
  Request request;
  request.path = AppConfig::supportURL();
  request.absolute = true;
  request.body = std::move(body);
  // Narrower than the default: a 201 or 204 comes back as serverError with that status.
  request.accepted = Accepted::only200;
  return withoutAnswer(send(std::move(request)));
}

QCoro::Task<std::expected<AccountAPIClient::Profile, APIError>> AccountAPIClient::fetchProfile() const {
  Request request;
  // Replaces the POST default; the body stays unset, so no Content-Type is sent.
  request.method = "GET";
  request.path = QStringLiteral("/zoved/me");
  request.credential = Credential::bearer;
  return finishFetchProfile(send(std::move(request)));
}

QCoro::Task<std::expected<AccountAPIClient::TokenPair, APIError>> AccountAPIClient::refresh(QString refreshToken,
                                                                                            QString reason) const {
  Request request;
  request.path = QStringLiteral("/zoved/refresh");
  request.body = props(QStringLiteral("refresh_token"), refreshToken);
  // The credential stays none, so send neither reads the access token nor adds the version header;
  // it is added here instead, and left out when the bundle has no version.
  if (const QString version = Bundle::main().shortVersion(); !version.isEmpty()) {
    request.extraHeaders.append({"X-App-Version", version.toUtf8()});
  }
  request.extraHeaders.append({"X-Refresh-Reason", reason.toUtf8()});
  return finishRefresh(send(std::move(request)));
}

QCoro::Task<std::expected<QVariantMap, APIError>> AccountAPIClient::fetchSupportChatKey() const {
  const QString path = QStringLiteral("/zoved/support/chat-key");
  // The path is copied into both the request and the wrapper, which needs it for its log line
  // after the request is gone. A 2xx without a JSON object succeeds with an empty map, so callers
  // must check for the members they need.
  return authorized(send(authorizedRequest("GET", path, std::nullopt)), path);
}

QCoro::Task<std::expected<void, APIError>> AccountAPIClient::setEmailSubscription(bool subscribed) const {
  const QString path = QStringLiteral("/zoved/email-preferences");
  // authorized logs a refusal first, then withoutAnswer discards the reply object; any 2xx is a
  // success whatever its body holds.
  return withoutAnswer(authorized(send(authorizedRequest("POST", path, props(QStringLiteral("subscribed"), subscribed))), path));
}

// The address is sent for the service to judge; nothing is compared here. Without a token the call
// fails before sending.
QCoro::Task<std::expected<void, APIError>> AccountAPIClient::deleteAccount(QString confirmEmail) const {
  const QString path = QStringLiteral("/zoved/delete-account");
  return withoutAnswer(
      authorized(send(authorizedRequest("POST", path, props(QStringLiteral("confirm_email"), confirmEmail))), path));
}

// Works with no one signed in, since identity credentials are optional. A refusal is returned with
// its status but not logged here.
QCoro::Task<std::expected<void, APIError>> AccountAPIClient::trackEvent(QVariantMap payload) const {
  return withoutAnswer(send(identifiedPost(QStringLiteral("/zoved/track-event"), std::move(payload),
                                           Rejection::serverError)));
}

QCoro::Task<std::expected<void, APIError>> AccountAPIClient::recordSession(QVariantMap payload) const {
  return withoutAnswer(send(identifiedPost(QStringLiteral("/zoved/record-session"), std::move(payload),
                                           Rejection::serverError)));
}

// A 500 reaches the caller as invalidResponse with no status, unlike the two calls above, which
// keep it as serverError(500).
QCoro::Task<std::expected<void, APIError>> AccountAPIClient::syncUsageStats(QVariantMap body, QString email) const {
  return finishUsageSync(
      send(identifiedPost(QStringLiteral("/zoved/sync-stats"), std::move(body), Rejection::invalidResponse)),
      std::move(email));
}
