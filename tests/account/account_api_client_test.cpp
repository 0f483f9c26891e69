/*
 * Checks the account client against a scripted local HTTP service: how failures are reported,
 * which credentials a request carries and what is refused before sending. A table describes the
 * endpoints, with a callable for each that reduces its differently typed result to an optional
 * error, so one loop can drive them all. The fixture points the configuration at the service
 * before a client is made, and holds the token that the client reads through a callback. Tests
 * script an answer, run the call to its end and then inspect the recorded requests.
 */
#include "account/account_api_client.h"

#include "core/app_config.h"
#include "platform/net/http_client.h"
#include "tests/support/coro.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Every endpoint's outcome reduced to its failure, if any.
template <class T>
QCoro::Task<std::optional<APIError>> failureOf(QCoro::Task<std::expected<T, APIError>> call) {
  // The task is taken by value and so lives in this coroutine's frame while it is awaited; a
  // reference could dangle once the calling lambda has returned.
  auto result = co_await std::move(call);
  if (result) co_return std::nullopt;
  co_return result.error();
}

using Call = std::function<QCoro::Task<std::optional<APIError>>(const AccountAPIClient&)>;

// What a status the endpoint does not accept turns into.
enum class Refusal { serverError, invalidResponse };

// One row of the table: how to make the call, where the service should see it, and the two ways in
// which endpoints differ when they report a failure. A new endpoint in the table is covered by
// both tests that loop over it.
struct Endpoint {
  const char* name;
  QString method;
  QString path;
  Call call;
  Refusal refusal;
  // Whether a 200 with a body that is not JSON fails the call.
  bool needsJson;
};

// The arguments are just enough to get a request built; the tests script the answers by method and
// path, so those two must match what the client sends.
std::vector<Endpoint> endpoints() {
  return {
      {"sign-up", "POST", "/zoved/signup",
       [](const AccountAPIClient& c) { return failureOf(c.signUp("user@example.com")); }, Refusal::invalidResponse,
       false},
      {"code check", "POST", "/zoved/verify-otp",
       [](const AccountAPIClient& c) {
         return failureOf(c.verifyOTP({{"email", "user@example.com"}, {"otp", "123456"}}, "user@example.com"));
       },
       Refusal::invalidResponse, true},
      {"activation", "POST", "/zoved/activate",
       [](const AccountAPIClient& c) { return failureOf(c.activate("link-token")); }, Refusal::invalidResponse, true},
      {"profile update", "POST", "/zoved/update-profile",
       [](const AccountAPIClient& c) {
         return failureOf(c.updateProfile({{"email", "user@example.com"}}, "user@example.com"));
       },
       Refusal::invalidResponse, false},
      {"profile", "GET", "/zoved/me", [](const AccountAPIClient& c) { return failureOf(c.fetchProfile()); },
       Refusal::serverError, true},
      {"refresh", "POST", "/zoved/refresh",
       [](const AccountAPIClient& c) { return failureOf(c.refresh("refresh-1", "test")); }, Refusal::serverError,
       true},
      {"chat key", "GET", "/zoved/support/chat-key",
       [](const AccountAPIClient& c) { return failureOf(c.fetchSupportChatKey()); }, Refusal::serverError, false},
      {"account deletion", "POST", "/zoved/delete-account",
       [](const AccountAPIClient& c) { return failureOf(c.deleteAccount("user@example.com")); },
       Refusal::serverError, false},
      {"event", "POST", "/zoved/track-event",
       [](const AccountAPIClient& c) { return failureOf(c.trackEvent({{"event_type", "app_launch"}})); },
       Refusal::serverError, false},
      {"statistics", "POST", "/zoved/sync-stats",
       [](const AccountAPIClient& c) {
         return failureOf(c.syncUsageStats({{"email", "user@example.com"}}, "user@example.com"));
       },
       Refusal::invalidResponse, false},
      {"support request", "POST", "/zoved/support",
       [](const AccountAPIClient& c) { return failureOf(c.submitSupportRequest({{"message", "help"}})); },
       Refusal::serverError, false},
  };
}

class AccountAPIClientTest : public ::testing::Test {
 protected:
  // Has to run before client(), which reads the base address from the configuration when it is
  // called.
  void SetUp() override { TestEnvironment::useTestService(testService); }

  AccountAPIClient client() const {
    // The callback reads the fixture's token when it is invoked instead of copying it, so a test
    // can change the token under an existing client. The client must not outlive the fixture.
    return AccountAPIClient(AppConfig::apiBaseURL(), [this] { return token; });
  }

  TestService testService;
  // Three states matter: a token, an empty string and no value at all. It starts with a usable
  // token, so the failure table gets past the credential check.
  std::optional<QString> token = QStringLiteral("access-1");
};

}  // namespace

// One path, so one table: the transport failing, refusals and unreadable
// answers, and how each endpoint reports them.
TEST_F(AccountAPIClientTest, EveryEndpointMapsFailuresItsOwnWay) {
  const AccountAPIClient api = client();
  for (const Endpoint& endpoint : endpoints()) {
    SCOPED_TRACE(endpoint.name);
    // The status survives in one of the two forms: a 503 on "profile" is serverError(503), while
    // on "sign-up" it becomes invalidResponse and the number is lost.
    const auto refused = [&](int status) {
      return endpoint.refusal == Refusal::serverError ? APIError::serverError(status) : APIError::invalidResponse();
    };
    const struct {
      const char* name;
      ScriptedAnswer answer;
      std::optional<APIError> expected;
    } outcomes[] = {
        {"dropped", ScriptedAnswer::dropped(), APIError::networkError()},
        {"401", ScriptedAnswer::json(401, R"({"error":"expired"})"), refused(401)},
        {"503", ScriptedAnswer::json(503, "{}"), refused(503)},
        {"not JSON", ScriptedAnswer::json(200, "<html>"),
         endpoint.needsJson ? std::optional(APIError::invalidResponse()) : std::nullopt},
        // Whatever the status, never read whole; refused as a broken answer.
        {"200 over the cap", ScriptedAnswer::padded("{}", HttpRequest::defaultMaxBodyBytes), APIError::invalidResponse()},
        {"503 over the cap",
         [] {
           ScriptedAnswer a = ScriptedAnswer::padded("{}", HttpRequest::defaultMaxBodyBytes);
           // Overrides the status of the padded answer. The size wins over the status: "profile"
           // reports invalidResponse here, not serverError(503) as it does for the short body
           // above.
           a.status = 503;
           return a;
         }(),
         APIError::invalidResponse()},
    };
    for (const auto& outcome : outcomes) {
      SCOPED_TRACE(outcome.name);
      // Drops the requests of the previous outcome, so the count at the end of the loop speaks for
      // this call alone.
      testService.clearRequests();
      testService.script(endpoint.method, endpoint.path, outcome.answer);
      const std::optional<APIError> failure = runTask(endpoint.call(api));
      // Compared first because success is an expected outcome as well; the fields are looked at
      // just when both sides hold an error, so neither empty optional is read.
      EXPECT_EQ(failure.has_value(), outcome.expected.has_value());
      if (failure && outcome.expected) {
        EXPECT_EQ(failure->kind, outcome.expected->kind);
        EXPECT_EQ(failure->status, outcome.expected->status);
      }
      // At least once: Qt sends a request again by itself when the service
      // closes the connection before Qt has marked the upload done, which a
      // loaded machine can reach. Nothing of ours repeats a call.
      EXPECT_GE(testService.requestCount(endpoint.path), 1u);
    }
  }
}

// A 204 is a success in HTTP terms but is refused here as a server error that carries the 204, so
// accepting the whole 2xx range would break this.
TEST_F(AccountAPIClientTest, OnlyA200ReachesSupport) {
  testService.script("POST", "/zoved/support", ScriptedAnswer::json(204, ""));
  const auto failure = runTask(failureOf(client().submitSupportRequest({{"message", "help"}})));
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->isServerError(204));
}

// Who a request names, read when it is built: Bearer calls need a token,
// the identity headers need a non-empty one, the profile update sends
// whatever is stored.
TEST_F(AccountAPIClientTest, CredentialsFollowTheStoredTokenAtEachCall) {
  const AccountAPIClient api = client();
  const auto authorization = [&](const QString& path) {
    // Looks at the newest request to the path, so a repeated call is judged by its own header. At
    // least one request must have been recorded, since back() on an empty list is undefined.
    return testService.requests(path).back().header("authorization");
  };

  runTask(failureOf(api.fetchSupportChatKey()));
  EXPECT_EQ(authorization("/zoved/support/chat-key"), QByteArray("Bearer access-1"));
  // Changed under the same client: the next call must carry the new token, which fails if the
  // client keeps the first one it read.
  token = QStringLiteral("access-2");
  runTask(failureOf(api.fetchSupportChatKey()));
  EXPECT_EQ(authorization("/zoved/support/chat-key"), QByteArray("Bearer access-2"));
  runTask(failureOf(api.trackEvent({{"event_type", "app_launch"}})));
  EXPECT_EQ(authorization("/zoved/track-event"), QByteArray("Bearer access-2"));
  runTask(failureOf(api.signUp("user@example.com")));
  EXPECT_FALSE(testService.requests("/zoved/signup").back().hasHeader("authorization"));

  // Present but empty, which separates the two rules: the event call leaves the header out, the
  // profile update still sends one.
  token = QString();
  runTask(failureOf(api.trackEvent({{"event_type", "app_launch"}})));
  EXPECT_FALSE(testService.requests("/zoved/track-event").back().hasHeader("authorization"));
  runTask(failureOf(api.updateProfile({{"email", "user@example.com"}}, "user@example.com")));
  // "Bearer " on the wire; the service's parser trims the trailing space.
  EXPECT_EQ(authorization("/zoved/update-profile"), QByteArray("Bearer"));

  // No token at all. Account deletion then fails with invalidResponse and no request goes out,
  // while the profile update is still sent, this time without the header.
  token.reset();
  testService.clearRequests();
  const auto failure = runTask(failureOf(api.deleteAccount("user@example.com")));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, APIError::Kind::invalidResponse);
  EXPECT_EQ(testService.requestCount("/zoved/delete-account"), 0u);
  runTask(failureOf(api.updateProfile({{"email", "user@example.com"}}, "user@example.com")));
  EXPECT_FALSE(testService.requests("/zoved/update-profile").back().hasHeader("authorization"));
}

TEST_F(AccountAPIClientTest, AnUnusableAddressFailsBeforeSending) {
  // The space makes the host invalid, so no usable URL can be formed. The token is present, which
  // leaves the address as the reason for the failure.
  const AccountAPIClient api(QStringLiteral("http://bad host"), [] { return std::optional<QString>("access-1"); });
  for (const Endpoint& endpoint : endpoints()) {
    if (endpoint.path == "/zoved/activate" || endpoint.path == "/zoved/support") continue;  // from the config
    SCOPED_TRACE(endpoint.name);
    const auto failure = runTask(endpoint.call(api));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, APIError::Kind::invalidURL);
  }
  // Checked once after the loop, so a request from any of the endpoints tried would show up here.
  EXPECT_TRUE(testService.requests().empty());
}
