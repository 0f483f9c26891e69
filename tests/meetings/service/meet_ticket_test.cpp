/*
 * Fetches meeting tickets from a local scripted service, through the provider directly and through
 * a keeper that holds the last good ticket, and checks which answers become tickets, which become
 * errors and when a request is sent at all. The fixture tests run each coroutine to its end on the
 * event loop, then compare the result and the number of ticket requests the service recorded. That
 * number grows through a test, so a step that leaves it unchanged was served without a request.
 * Expected expiry times are reckoned from the manual clock installed in SetUp, which lets them be
 * compared exactly.
 */
#include "meetings/service/meet_ticket.h"

#include "meetings/service/meet_path_mirror.h"

#include "tests/meetings/service/meet_service_test_support.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <gtest/gtest.h>

namespace {

class MeetTicketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    clock = &installManualClock();
  }

  // An optional without a value stands for having no account token. The default token is the one
  // the request test expects back as "Bearer access-1".
  std::shared_ptr<ZovedTicketProvider> provider(std::optional<QString> token = QStringLiteral("access-1")) {
    return std::make_shared<ZovedTicketProvider>(nullptr, [token] { return token; });
  }

  // Builds a new provider for each call, so a loop over many answers carries no provider state
  // from one case to the next. The keeper tests hold on to one keeper instead, because there the
  // state is the point.
  MeetAPIResult<MeetTicket> fetch() { return runTask(provider()->fetchTicket()); }

  void answerTicket(int status, const QByteArray& body) {
    service.script(QStringLiteral("POST"), TestService::ticketPath, ScriptedAnswer::json(status, body));
  }

  std::size_t ticketRequests() const { return service.requestCount(TestService::ticketPath); }

  TestService service;
  // Set in SetUp from the reference that installManualClock returns; the fixture does not own it.
  ManualClock* clock = nullptr;
};

}  // namespace

// A ticket counts as expired once the time left is no more than the margin. With 40 s left,
// margins of 40 and 60 expire it, while 30 and 39.9 do not.
TEST(MeetTicketExpiryTest, MarginCountsAsExpired) {
  const QDateTime now = QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);
  const MeetTicket ticket{QStringLiteral("t"), now.addSecs(40)};
  EXPECT_FALSE(ticket.isExpired(now));  // default margin 30
  EXPECT_TRUE(ticket.isExpired(now.addSecs(10)));  // exactly the margin away
  EXPECT_TRUE(ticket.isExpired(now, 40));
  EXPECT_FALSE(ticket.isExpired(now, 39.9));
  EXPECT_TRUE(ticket.isExpired(now, 60));
}

// The account token travels in the authorization header alone. The body stays empty even though
// the content type says JSON.
TEST_F(MeetTicketTest, RequestCarriesOnlyTheAccountToken) {
  const MeetAPIResult<MeetTicket> ticket = fetch();

  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->value, QStringLiteral("ticket-1"));
  const auto requests = service.requests(TestService::ticketPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, QStringLiteral("POST"));
  EXPECT_EQ(requests[0].header("authorization"), QByteArray("Bearer access-1"));
  EXPECT_EQ(requests[0].header("content-type"), QByteArray("application/json"));
  EXPECT_FALSE(requests[0].hasHeader("x-app-version"));
  EXPECT_TRUE(requests[0].body.isEmpty());
}

// A missing or null expires_in means 900 s. Zero and negative lifetimes are accepted as they are,
// giving a ticket that is already expired, and neither "success":false nor unknown fields reject
// an answer that has a ticket.
TEST_F(MeetTicketTest, SuccessfulAnswers) {
  const QDateTime now = clock->now();
  struct Case {
    const char* body;
    QString value;
    QDateTime expiresAt;
  };
  // Fractions of a second are kept: 120.5 becomes 120500 ms after now, where whole seconds would
  // lose the half. A lifetime of -5 puts the expiry five seconds before now.
  const Case cases[] = {
      {R"({"ticket":"t1"})", QStringLiteral("t1"), now.addSecs(900)},
      {R"({"ticket":"t2","expires_in":null,"other":[1]})", QStringLiteral("t2"), now.addSecs(900)},
      {R"({"success":false,"ticket":"t3","expires_in":120.5})", QStringLiteral("t3"), now.addMSecs(120500)},
      {R"({"ticket":"t4","expires_in":-5,"reason_code":"ignored"})", QStringLiteral("t4"), now.addSecs(-5)},
      {R"({"ticket":"t5","expires_in":0})", QStringLiteral("t5"), now},
  };
  for (const Case& c : cases) {
    answerTicket(200, c.body);
    const MeetAPIResult<MeetTicket> ticket = fetch();
    ASSERT_TRUE(ticket) << c.body;
    EXPECT_EQ(*ticket, (MeetTicket{c.value, c.expiresAt})) << c.body;
  }
  // 201 is a success like 200. A lifetime of 1e300 s cannot be held by a date, so the expiry is
  // limited to about a hundred years ahead and stays valid; the bounds of 99 and 101 years leave
  // room for how that limit is counted.
  answerTicket(201, R"({"ticket":"t6","expires_in":1e300})");
  const MeetAPIResult<MeetTicket> huge = fetch();
  ASSERT_TRUE(huge);
  EXPECT_TRUE(huge->expiresAt.isValid());
  EXPECT_GT(huge->expiresAt, now.addYears(99));
  EXPECT_LT(huge->expiresAt, now.addYears(101));
}

// An optional field of the wrong type spoils the whole answer, even beside a good ticket: "900" as
// text is not read as a number, and "yes" is not read as true.
TEST_F(MeetTicketTest, UnusableSuccessIsTransient) {
  const char* bodies[] = {
      R"({"ticket":""})",
      R"({"success":true})",
      R"({"ticket":"t","expires_in":"900"})",
      R"({"ticket":7})",
      R"({"ticket":"t","success":"yes"})",
      "not json",
      "",
  };
  for (const char* body : bodies) {
    answerTicket(200, body);
    EXPECT_EQ(errorOf(fetch()), MeetAPIError::transient()) << body;
  }
}

// The status is judged together with the reason. A given reason is trimmed, so " plan_ended "
// refuses as plan_ended, while 402 without a readable one falls back to transcription_no_minutes.
// A ticket in a 503 body is ignored. For 418, transcription_unavailable is transient here,
// although the same code refuses a job in the create call's rules.
TEST_F(MeetTicketTest, RefusalsGoThroughTheTicketStatusRules) {
  struct Case {
    int status;
    const char* body;
    MeetAPIError expected;
  };
  // The built-in status sets: 401 not signed in, 402 no minutes, 5xx transient.
  const Case cases[] = {
      {401, R"({"reason_code":"whatever"})", MeetAPIError::notSignedIn()},
      {402, "", MeetAPIError::refused(QStringLiteral("transcription_no_minutes"))},
      {402, R"({"reason_code":" plan_ended "})", MeetAPIError::refused(QStringLiteral("plan_ended"))},
      // A reason of the wrong type makes the answer unreadable: no reason.
      {402, R"({"reason_code":5})", MeetAPIError::refused(QStringLiteral("transcription_no_minutes"))},
      {503, R"({"ticket":"t"})", MeetAPIError::transient()},
      {418, R"({"reason_code":" transcription_unavailable "})", MeetAPIError::transient()},
      {418, "", MeetAPIError::refused(QStringLiteral("default"))},
  };
  for (const Case& c : cases) {
    answerTicket(c.status, c.body);
    EXPECT_EQ(errorOf(fetch()), c.expected) << c.status << " " << c.body;
  }
}

// A missing token and an empty one are treated alike: the provider answers notSignedIn before it
// contacts the service, as the count of zero shows.
TEST_F(MeetTicketTest, WithoutATokenNothingIsSent) {
  for (const std::optional<QString>& token : {std::optional<QString>(), std::optional<QString>(QString())}) {
    EXPECT_EQ(errorOf(runTask(provider(token)->fetchTicket())), MeetAPIError::notSignedIn());
  }
  EXPECT_EQ(ticketRequests(), 0u);
}

TEST_F(MeetTicketTest, KeeperSharesOneFetchBetweenConcurrentCallers) {
  // The 200 ms delay keeps the first fetch in flight while the second caller arrives. With an
  // immediate answer the second could be served from the held ticket, and sharing would go
  // untested.
  service.script(QStringLiteral("POST"), TestService::ticketPath,
                 [] {
                   ScriptedAnswer a = ScriptedAnswer::json(200, R"({"ticket":"shared","expires_in":600})");
                   a.delay = std::chrono::milliseconds(200);
                   return a;
                 }());
  MeetTicketKeeper keeper(provider());

  auto [first, second] = runBoth(keeper.current(30), keeper.current(30));

  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->value, QStringLiteral("shared"));
  EXPECT_EQ(ticketRequests(), 1u);
  EXPECT_EQ(keeper.held(), *first);
}

// The margin belongs to the call, not to the ticket. A 40 s ticket satisfies a margin of 30
// without a request, but a margin of 60 makes the keeper fetch again although the clock has not
// moved.
TEST_F(MeetTicketTest, KeeperRenewsWithinTheMargin) {
  answerTicket(200, R"({"ticket":"short","expires_in":40})");
  MeetTicketKeeper keeper(provider());
  ASSERT_TRUE(runTask(keeper.current(30)));
  ASSERT_EQ(ticketRequests(), 1u);

  const MeetAPIResult<MeetTicket> kept = runTask(keeper.current(30));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->value, QStringLiteral("short"));
  EXPECT_EQ(ticketRequests(), 1u);

  answerTicket(200, R"({"ticket":"long","expires_in":900})");
  const MeetAPIResult<MeetTicket> renewed = runTask(keeper.current(60));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->value, QStringLiteral("long"));
  EXPECT_EQ(ticketRequests(), 2u);

  keeper.invalidate();
  ASSERT_TRUE(runTask(keeper.current(30)));
  EXPECT_EQ(ticketRequests(), 3u);  // the forgotten ticket was still good
}

TEST_F(MeetTicketTest, FreshAlwaysFetchesAndIsNotJoined) {
  MeetTicketKeeper keeper(provider());
  ASSERT_TRUE(runTask(keeper.current(30)));  // ticket-1, good for 900 s

  const MeetAPIResult<MeetTicket> fresh = runTask(keeper.fresh());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->value, QStringLiteral("ticket-2"));
  EXPECT_EQ(keeper.held(), *fresh);

  // Forgetting ticket-2 forces current to fetch. Otherwise the held ticket would satisfy its
  // margin of 30 and the total would be 3, not 4: one for the first current, one for the first
  // fresh, then one for each of this pair.
  keeper.invalidate();
  auto [fromFresh, fromCurrent] = runBoth(keeper.fresh(), keeper.current(30));
  ASSERT_TRUE(fromFresh);
  ASSERT_TRUE(fromCurrent);
  EXPECT_NE(fromFresh->value, fromCurrent->value);
  EXPECT_EQ(ticketRequests(), 4u);
}

TEST_F(MeetTicketTest, FailedFetchKeepsTheHeldTicketAndClearsTheFlight) {
  answerTicket(200, R"({"ticket":"old","expires_in":40})");
  MeetTicketKeeper keeper(provider());
  ASSERT_TRUE(runTask(keeper.current(30)));

  answerTicket(503, "{}");
  // The margin of 60 is more than the 40 s left, so both callers need a fetch. They share one,
  // which brings the total to 2, and both receive its error.
  auto [first, second] = runBoth(keeper.current(60), keeper.current(60));
  EXPECT_EQ(errorOf(first), MeetAPIError::transient());
  EXPECT_EQ(errorOf(second), MeetAPIError::transient());
  // The old ticket stays held because it can still serve a caller with a smaller margin.
  EXPECT_EQ(keeper.held()->value, QStringLiteral("old"));
  EXPECT_EQ(ticketRequests(), 2u);

  // A third request proves that the failed fetch was let go. If it were still joined, later
  // callers would get the old error again.
  answerTicket(200, R"({"ticket":"new"})");
  const MeetAPIResult<MeetTicket> next = runTask(keeper.current(60));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->value, QStringLiteral("new"));
  EXPECT_EQ(ticketRequests(), 3u);
}

// A service nobody answers at: the failure is judged by the network path.
TEST(MeetTicketTransportTest, UnreachableServiceIsOfflineUntilThePathIsKnownUp) {
  // Held in an optional so that the service can be destroyed halfway through, after its address
  // has been set for the provider.
  std::optional<TestService> gone(std::in_place);
  TestEnvironment::useTestService(*gone);
  gone.reset();  // the port now refuses connections
  LogCapture logs;
  ZovedTicketProvider provider(nullptr, [] { return std::optional<QString>(QStringLiteral("access-1")); });

  EXPECT_EQ(errorOf(runTask(provider.fetchTicket())), MeetAPIError::offline());
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_TRANSPORT lane=ticket code=-1004 host=127.0.0.1 path=unknown "
                                           "result=offline")))
      << logs.allText().toStdString();

  // Nothing but the recorded path changes. The connection is refused as before, but with the path
  // known to be up the service is to blame, so the error is transient.
  MeetPathMirror::write(MeetPathState::satisfied);
  EXPECT_EQ(errorOf(runTask(provider.fetchTicket())), MeetAPIError::transient());
}
