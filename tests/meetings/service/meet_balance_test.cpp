/*
 * Runs the balance provider and the store on top of it against a scripted test service, with a
 * clock that moves only when a test advances it. A test scripts an answer, runs a refresh to its
 * end, then checks the value, the number of requests and the log lines. Where nothing is scripted,
 * the service reports 3600 seconds.
 */
#include "meetings/service/meet_balance.h"

#include "tests/meetings/service/meet_service_test_support.h"
#include "tests/support/manual_clock.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <gtest/gtest.h>

namespace {

class MeetBalanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    clock = &installManualClock();
  }

  // The token is captured by value, so the provider doesn't depend on this call's argument staying
  // alive.
  std::shared_ptr<ZovedBalanceProvider> provider(std::optional<QString> token = QStringLiteral("access-1")) {
    return std::make_shared<ZovedBalanceProvider>(nullptr, [token] { return token; });
  }

  // One scripted answer can serve several requests: the staleness test reads 100 twice from a
  // single call.
  void answerBalance(int status, const QByteArray& body, std::chrono::milliseconds delay = {}) {
    ScriptedAnswer answer = ScriptedAnswer::json(status, body);
    answer.delay = delay;
    service.script(QStringLiteral("GET"), TestService::balancePath, answer);
  }

  std::size_t balanceRequests() const { return service.requestCount(TestService::balancePath); }

  int linesWith(const QString& text) const {
    int n = 0;
    for (const auto& record : logs.records()) n += record.message.contains(text) ? 1 : 0;
    return n;
  }

  TestService service;
  ManualClock* clock = nullptr;
  LogCapture logs;
};

}  // namespace

TEST_F(MeetBalanceTest, RequestCarriesOnlyTheAccountToken) {
  // The temporary provider lives until the full expression ends, so it outlasts the task that
  // runTask() waits for.
  const MeetAPIResult<double> balance = runTask(provider()->fetchBalanceSeconds());
  ASSERT_TRUE(balance);
  EXPECT_EQ(*balance, 3600);
  const auto requests = service.requests(TestService::balancePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, QStringLiteral("GET"));
  EXPECT_EQ(requests[0].header("authorization"), QByteArray("Bearer access-1"));
  EXPECT_FALSE(requests[0].hasHeader("x-app-version"));
  EXPECT_FALSE(requests[0].hasHeader("content-type"));
}

TEST_F(MeetBalanceTest, Answers) {
  struct Case {
    int status;
    const char* body;
    MeetAPIResult<double> expected;
  };
  // The number decides, not the success flag: false with 0 is a balance, true without a number is
  // a transient error. A quoted "60" isn't converted, a 402 without a reason_code gets the default
  // reason, and a 502 fails even with a usable body.
  const Case cases[] = {
      {200, R"({"success":false,"balance_seconds":0})", 0.0},
      {200, R"({"balance_seconds":-12.5,"reason_code":"ignored"})", -12.5},
      {200, R"({"success":true})", std::unexpected(MeetAPIError::transient())},
      {200, R"({"balance_seconds":"60"})", std::unexpected(MeetAPIError::transient())},
      {200, "[]", std::unexpected(MeetAPIError::transient())},
      {401, "", std::unexpected(MeetAPIError::notSignedIn())},
      {402, "{}", std::unexpected(MeetAPIError::refused(QStringLiteral("transcription_no_minutes")))},
      {402, R"({"reason_code":"plan_ended"})", std::unexpected(MeetAPIError::refused(QStringLiteral("plan_ended")))},
      {502, R"({"balance_seconds":10})", std::unexpected(MeetAPIError::transient())},
  };
  for (const Case& c : cases) {
    answerBalance(c.status, c.body);
    EXPECT_EQ(runTask(provider()->fetchBalanceSeconds()), c.expected) << c.status << " " << c.body;
  }
}

TEST_F(MeetBalanceTest, ConcurrentRefreshesShareOneRead) {
  // The delay keeps the first read under way while the second caller arrives, which then joins it
  // although it forces a refresh.
  answerBalance(200, R"({"balance_seconds":1234.9})", std::chrono::milliseconds(200));
  MeetBalanceStore store(provider());

  auto [first, second] = runBoth(store.refresh(false), store.refresh(true));

  EXPECT_EQ(first, 1234.9);
  EXPECT_EQ(second, 1234.9);
  EXPECT_EQ(balanceRequests(), 1u);
  EXPECT_EQ(linesWith(QStringLiteral("MEET_BALANCE seconds=")), 1);
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_BALANCE seconds=1234")));
  // The check above would also match 1234.9, so this one proves the fraction is dropped; rounding
  // would have logged 1235.
  EXPECT_FALSE(logs.contains(QStringLiteral("seconds=1234.9")));
  EXPECT_EQ(store.balanceSeconds(), 1234.9);
  EXPECT_EQ(store.fetchedAt(), clock->now());
}

TEST_F(MeetBalanceTest, StoredBalanceServesUntilStale) {
  MeetConfigDocuments::useCached(R"({"balance":{"stale_after_seconds":60,"low_threshold_seconds":600}})");
  MeetBalanceStore store(provider());
  ASSERT_EQ(runTask(store.refresh(false)), 3600.0);

  answerBalance(200, R"({"balance_seconds":100})");
  clock->advance(std::chrono::seconds(10));
  EXPECT_EQ(runTask(store.refresh(false)), 3600.0);
  clock->advance(std::chrono::seconds(50));  // exactly the staleness age
  EXPECT_EQ(runTask(store.refresh(false)), 3600.0);
  EXPECT_EQ(balanceRequests(), 1u);

  // Now 60.001 seconds old, the balance is past the limit and is read again. The forced refresh
  // after it reads even though the value is fresh, which makes three requests.
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(runTask(store.refresh(false)), 100.0);
  EXPECT_EQ(runTask(store.refresh(true)), 100.0);
  EXPECT_EQ(balanceRequests(), 3u);
}

TEST_F(MeetBalanceTest, FailedRefreshKeepsTheLastBalance) {
  MeetBalanceStore store(provider());
  ASSERT_EQ(runTask(store.refresh(false)), 3600.0);
  const auto readAt = store.fetchedAt();
  clock->advance(std::chrono::minutes(30));

  answerBalance(200, R"({"success":true})");
  EXPECT_EQ(runTask(store.refresh(false)), std::nullopt);
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_BALANCE_FAIL reason=transient")));
  // A failure returns nothing to its caller but leaves both the value and its read time alone, so
  // the old balance doesn't pass for a fresh one.
  EXPECT_EQ(store.balanceSeconds(), 3600.0);
  EXPECT_EQ(store.fetchedAt(), readAt);

  // The read ended, so the next refresh reads again.
  answerBalance(200, R"({"balance_seconds":5})");
  EXPECT_EQ(runTask(store.refresh(false)), 5.0);
  EXPECT_EQ(balanceRequests(), 3u);
}

TEST_F(MeetBalanceTest, WithoutATokenNothingIsSent) {
  // The optional holds a null string here rather than being empty, and that too counts as not
  // signed in.
  MeetBalanceStore store(provider(QString()));
  EXPECT_EQ(runTask(store.refresh(true)), std::nullopt);
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_BALANCE_FAIL reason=not_signed_in")));
  EXPECT_EQ(balanceRequests(), 0u);
}

TEST_F(MeetBalanceTest, HugeBalanceIsLoggedWithoutTrouble) {
  answerBalance(200, R"({"balance_seconds":1e300})");
  MeetBalanceStore store(provider());
  EXPECT_EQ(runTask(store.refresh(true)), 1e300);
  // 1e300 doesn't fit a 64-bit integer, and converting it directly would be undefined behaviour.
  // The log shows the largest such integer, while the caller gets the value unchanged.
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_BALANCE seconds=9223372036854775807")));
}

TEST_F(MeetBalanceTest, BackgroundRefreshStoresWithoutAWaitingCaller) {
  MeetBalanceStore store(provider());
  store.refreshInBackground(true);
  // There is no task to wait for, so the test polls the store until the balance appears.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return store.balanceSeconds().has_value(); }));
  EXPECT_EQ(store.balanceSeconds(), 3600.0);
}
