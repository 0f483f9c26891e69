/*
 * Checks the rules that turn status codes, transport errors and counters into the next step for a
 * meeting job. The mappers and the transport policy first reduce a raw code to a MeetAPIError; the
 * retry policy then turns such an error into retry, wait, drop or fail. The upload plan and the
 * poll policy decide from an item's own state and from a count. The functions are called with all
 * their inputs, policy sets included, so the tests need no network or clock.
 */
#include "meetings/service/meet_service_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Ranges default to none, so a set of single codes needs only its list.
MeetStatusSet policyStatusSet(std::initializer_list<qint64> codes, QList<MeetStatusSet::Range> ranges = {}) {
  MeetStatusSet set;
  for (qint64 code : codes) set.codes.insert(code);
  set.ranges = std::move(ranges);
  return set;
}

// Overlapping sets, so that the order of the rules shows.
MeetStatusPolicy policyTestPolicy() {
  // Neighbouring sets share a code: 402 is in the first and second, 403 in the second and third.
  // Swapping two rules in a mapper would therefore change the outcome for that code.
  MeetStatusPolicy policy;
  policy.ticket.notSignedIn = policyStatusSet({401, 402});
  policy.ticket.noMinutes = policyStatusSet({402, 403});
  policy.ticket.transient = policyStatusSet({403, 429}, {{500, 502}});
  policy.job.ticketExpired = policyStatusSet({401, 402});
  policy.job.noMinutes = policyStatusSet({402, 403});
  policy.job.transient = policyStatusSet({403, 429}, {{500, 502}});
  policy.upload.ticketExpired = policyStatusSet({403});
  return policy;
}

MeetAPIError policyRefused(const char* reason) { return MeetAPIError::refused(QString::fromLatin1(reason)); }

// Comparisons with NaN are false, so a clamp built from plain comparisons can let it through; it
// needs rows of its own, as do the infinities.
const double policyNaN = std::numeric_limits<double>::quiet_NaN();
const double policyInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(MeetReasonCodeTest, Normalized) {
  EXPECT_EQ(MeetReasonCode::normalized(std::nullopt), QStringLiteral("default"));
  EXPECT_EQ(MeetReasonCode::normalized(QString()), QStringLiteral("default"));
  EXPECT_EQ(MeetReasonCode::normalized(QStringLiteral(" \n\t \r\n")), QStringLiteral("default"));
  // Only the ends are trimmed. Case and inner blanks stay, so codes that differ in case remain
  // different codes.
  EXPECT_EQ(MeetReasonCode::normalized(QStringLiteral("  Quota_Hit\n")), QStringLiteral("Quota_Hit"));
  EXPECT_EQ(MeetReasonCode::normalized(QStringLiteral("a b")), QStringLiteral("a b"));
}

TEST(MeetStatusMapperTest, TicketAndJobRulesInOrder) {
  const MeetStatusPolicy policy = policyTestPolicy();
  struct Case {
    qint64 status;
    std::optional<QString> reason;
    MeetAPIError ticket;
    MeetAPIError job;
  };
  // An explicit "default" gives the same outcome as no reason, because a missing reason normalizes
  // to that word. In a transient set the reason is ignored, as 429 with "whatever" shows.
  const Case cases[] = {
      // 402 is in the first two sets of each group: the first wins.
      {402, std::nullopt, MeetAPIError::notSignedIn(), MeetAPIError::ticketExpired()},
      // 403 is in noMinutes and transient: noMinutes wins; no reason or a
      // blank one names the lack of minutes, another is kept, trimmed.
      {403, std::nullopt, policyRefused("transcription_no_minutes"), policyRefused("transcription_no_minutes")},
      {403, QStringLiteral("  "), policyRefused("transcription_no_minutes"), policyRefused("transcription_no_minutes")},
      {403, QStringLiteral(" plan_limit "), policyRefused("plan_limit"), policyRefused("plan_limit")},
      {403, QStringLiteral("default"), policyRefused("transcription_no_minutes"), policyRefused("transcription_no_minutes")},
      // Transient by code and by range, bounds included.
      {429, QStringLiteral("whatever"), MeetAPIError::transient(), MeetAPIError::transient()},
      {500, std::nullopt, MeetAPIError::transient(), MeetAPIError::transient()},
      {502, std::nullopt, MeetAPIError::transient(), MeetAPIError::transient()},
      // In no set: only the ticket endpoint knows "unavailable", after trimming.
      {503, QStringLiteral(" transcription_unavailable\n"), MeetAPIError::transient(),
       policyRefused("transcription_unavailable")},
      {503, QStringLiteral("Transcription_Unavailable"), policyRefused("Transcription_Unavailable"),
       policyRefused("Transcription_Unavailable")},
      {503, std::nullopt, policyRefused("default"), policyRefused("default")},
      {404, QStringLiteral("job_unknown"), policyRefused("job_unknown"), policyRefused("job_unknown")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.reason.value_or("<none>").toStdString());
    // Both mappers get the same input. They part at 402, where each group's first set means
    // something else, and at 503 with the trimmed "unavailable" reason, which the job mapper keeps
    // as a refusal.
    EXPECT_EQ(MeetStatusMapper::ticketError(c.status, c.reason, policy), c.ticket);
    EXPECT_EQ(MeetStatusMapper::jobError(c.status, c.reason, policy), c.job);
  }
}

TEST(MeetStatusMapperTest, UploadIsTicketExpiredOrTransient) {
  const MeetStatusPolicy policy = policyTestPolicy();
  EXPECT_EQ(MeetStatusMapper::uploadError(403, policy), MeetAPIError::ticketExpired());
  // 401 is in the job group's ticketExpired set but not in the upload group's, so it is transient
  // here: the upload mapper does not borrow from the other groups.
  EXPECT_EQ(MeetStatusMapper::uploadError(401, policy), MeetAPIError::transient());
  EXPECT_EQ(MeetStatusMapper::uploadError(418, policy), MeetAPIError::transient());
}

// With every set empty nothing is classified: the last rule of each mapper.
TEST(MeetStatusMapperTest, EmptyPolicyFallsToTheLastRule) {
  const MeetStatusPolicy& empty = MeetStatusPolicy::conservative();
  EXPECT_EQ(MeetStatusMapper::ticketError(401, std::nullopt, empty), policyRefused("default"));
  EXPECT_EQ(MeetStatusMapper::jobError(401, QStringLiteral("x"), empty), policyRefused("x"));
  EXPECT_EQ(MeetStatusMapper::uploadError(401, empty), MeetAPIError::transient());
}

TEST(MeetTransportPolicyTest, OfflineOrTransientByCodeAndPath) {
  MeetTransportSets sets;
  // A code in offlineCodes means offline whatever the path says. One in unreachableCodes means
  // offline unless the path is satisfied, so an unknown path counts like a missing one.
  sets.offlineCodes = {-1009, -1020, -1004};
  sets.unreachableCodes = {-1003, -1004};
  using P = MeetPathState;
  struct Case {
    qint64 code;
    P path;
    MeetAPIError expected;
  };
  const Case cases[] = {
      {-1009, P::satisfied, MeetAPIError::offline()},
      {-1004, P::satisfied, MeetAPIError::offline()},  // in both sets: offline wins
      {-1003, P::unknown, MeetAPIError::offline()},
      {-1003, P::unsatisfied, MeetAPIError::offline()},
      {-1003, P::satisfied, MeetAPIError::transient()},
      {-1001, P::unknown, MeetAPIError::transient()},
      {-1001, P::unsatisfied, MeetAPIError::transient()},
      {-1, P::satisfied, MeetAPIError::transient()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << rawValue(c.path).toStdString());
    EXPECT_EQ(MeetTransportPolicy::classify(c.code, c.path, sets), c.expected);
  }
  // An unsatisfied path alone does not make an error offline: the code must be in one of the sets,
  // and the conservative ones do not list -1009.
  EXPECT_EQ(MeetTransportPolicy::classify(-1009, P::unsatisfied, MeetTransportSets::conservative()),
            MeetAPIError::transient());
}

TEST(MeetWaitTest, ClampedSeconds) {
  // Negative values and NaN become 0, and anything above 86400 is cut to 86400, infinity included.
  const std::pair<double, double> cases[] = {
      {5, 5}, {0, 0}, {-2, 0}, {-policyInf, 0}, {policyNaN, 0}, {86400, 86400}, {86400.5, 86400}, {1e300, 86400}, {policyInf, 86400},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MeetWait::clampedSeconds(in), out) << in;
}

TEST(MeetRetryPolicyTest, Decide) {
  using D = MeetRetryDecision;
  struct Case {
    MeetAPIError error;
    qint64 used;
    qint64 max;
    double delay;
    // Once the attempts are spent, this flag picks the failure code for transient and
    // expired-ticket errors: meet_poll_failed when the audio is uploaded, meet_upload_failed when
    // it is not. notSignedIn gives meet_auth either way.
    bool uploaded;
    D expected;
  };
  // A retry is granted while used is below max: 2 of 3 retries, 3 of 3 fails. The delay is clamped
  // on the way into the decision, so NaN becomes 0 and infinity 86400.
  const Case cases[] = {
      {MeetAPIError::transient(), 2, 3, 5, false, D::retry(5)},
      {MeetAPIError::transient(), 3, 3, 5, false, D::fail(QStringLiteral("meet_upload_failed"))},
      {MeetAPIError::transient(), 3, 3, 5, true, D::fail(QStringLiteral("meet_poll_failed"))},
      {MeetAPIError::ticketExpired(), 1, 3, 5, true, D::retry(5)},
      {MeetAPIError::ticketExpired(), 3, 3, 5, true, D::fail(QStringLiteral("meet_poll_failed"))},
      {MeetAPIError::ticketExpired(), 3, 3, 5, false, D::fail(QStringLiteral("meet_upload_failed"))},
      {MeetAPIError::notSignedIn(), 0, 3, 5, false, D::retry(5)},
      {MeetAPIError::notSignedIn(), 3, 3, 5, false, D::fail(QStringLiteral("meet_auth"))},
      {MeetAPIError::notSignedIn(), 3, 3, 5, true, D::fail(QStringLiteral("meet_auth"))},
      // Odd delays never become odd sleeps.
      {MeetAPIError::transient(), 0, 3, -2, false, D::retry(0)},
      {MeetAPIError::transient(), 0, 3, policyNaN, false, D::retry(0)},
      {MeetAPIError::transient(), 0, 3, policyInf, false, D::retry(86400)},
      // No automatic attempts at all.
      {MeetAPIError::transient(), 0, 0, 5, false, D::fail(QStringLiteral("meet_upload_failed"))},
      {MeetAPIError::transient(), -1, -1, 5, false, D::fail(QStringLiteral("meet_upload_failed"))},
      {MeetAPIError::transient(), -5, 0, 5, false, D::retry(5)},  // compared as signed numbers
      // The count does not matter for the rest.
      {MeetAPIError::offline(), 0, 3, 5, false, D::waitForNetwork()},
      {MeetAPIError::offline(), 10, 3, 5, true, D::waitForNetwork()},
      {MeetAPIError::itemGone(), 0, 3, 5, false, D::drop()},
      {MeetAPIError::itemGone(), 9, 3, 5, true, D::drop()},
      {MeetAPIError::pollTimedOut(), 0, 3, 5, true, D::fail(QStringLiteral("meet_poll_timeout"))},
      {MeetAPIError::ticketRefreshLoop(), 0, 3, 5, true, D::fail(QStringLiteral("meet_auth"))},
      {policyRefused("transcription_no_minutes"), 0, 3, 5, false, D::fail(QStringLiteral("transcription_no_minutes"))},
      {policyRefused("default"), 7, 3, 5, true, D::fail(QStringLiteral("default"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.error.logCode().toStdString() << " " << c.used << "/" << c.max << " d="
                                    << c.delay << " uploaded=" << c.uploaded);
    const D decision = MeetRetryPolicy::decide(c.error, c.used, c.max, c.delay, c.uploaded);
    EXPECT_EQ(decision, c.expected);
  }
}

TEST(MeetRetryPolicyTest, ThreeAttemptsGiveThreeRetries) {
  // 0, 1 and 2 used are below 3, so three retries are granted and the next question, with 3 used,
  // fails. Letting used equal max would add a fourth.
  for (qint64 used = 0; used < 3; ++used) {
    EXPECT_EQ(MeetRetryPolicy::decide(MeetAPIError::transient(), used, 3, 1, false).kind(),
              MeetRetryDecision::Kind::retry);
  }
  EXPECT_EQ(MeetRetryPolicy::decide(MeetAPIError::transient(), 3, 3, 1, false).kind(), MeetRetryDecision::Kind::fail);
}

TEST(MeetUploadPlanTest, Next) {
  using S = MeetUploadStep;
  struct Case {
    std::optional<QString> jobID;
    bool uploaded;
    bool onDisk;
    S expected;
  };
  // Collecting needs both a non-empty job ID and uploaded audio, and then the file on disk no
  // longer matters. In the other rows the file decides: present means upload, gone means fail with
  // meet_missing_audio.
  const Case cases[] = {
      {QStringLiteral("job-1"), true, false, S::collect(QStringLiteral("job-1"))},
      {QStringLiteral("job-1"), true, true, S::collect(QStringLiteral("job-1"))},
      {QString(), true, true, S::upload()},
      {std::nullopt, true, true, S::upload()},
      {QStringLiteral("job-1"), false, true, S::upload()},  // a job whose audio never arrived starts over
      {QStringLiteral("job-1"), false, false, S::fail(QStringLiteral("meet_missing_audio"))},
      {std::nullopt, false, false, S::fail(QStringLiteral("meet_missing_audio"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.jobID.value_or("<none>").toStdString() << " " << c.uploaded << c.onDisk);
    EXPECT_EQ(MeetUploadPlan::next(c.jobID, c.uploaded, c.onDisk), c.expected);
  }
  // collect and fail carry different things in the same place.
  EXPECT_NE(S::collect(QStringLiteral("x")), S::fail(QStringLiteral("x")));
}

TEST(MeetPollPolicyTest, AfterTicketRefresh) {
  using R = MeetPollAfterRefresh;
  struct Case {
    qint64 refreshes;
    qint64 max;
    R expected;
  };
  // The count may reach the limit but not pass it: 3 of 3 continues, 4 of 3 gives up. With a limit
  // of 0 or below, the first refresh already ends the polling.
  const Case cases[] = {
      {1, 0, R::giveUp},          {1, -5, R::giveUp}, {1, 3, R::pauseThenContinue},
      {3, 3, R::pauseThenContinue}, {4, 3, R::giveUp}, {0, 0, R::pauseThenContinue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeetPollPolicy::afterTicketRefresh(c.refreshes, c.max), c.expected) << c.refreshes << " of " << c.max;
  }
}
