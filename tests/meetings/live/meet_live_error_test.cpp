#include "meetings/live/meet_live_error.h"

#include "tests/meetings/live/meet_live_test_support.h"

#include <gtest/gtest.h>

namespace {

// 401 expires the ticket, 503 is transient and 429 sits in no set, unless a
// case puts it there.
MeetStatusPolicy livePolicy(bool tooManyExpiresTheTicket = false) {
  MeetStatusPolicy policy;
  policy.job.ticketExpired.codes = {401};
  if (tooManyExpiresTheTicket) policy.job.ticketExpired.codes.insert(429);
  policy.job.ticketExpired.codes.insert(507);
  policy.job.transient.codes = {408, 503};
  return policy;
}

struct MapperCase {
  qint64 status;
  std::optional<QString> code;
  MeetLiveError expected;
};

}  // namespace

TEST(MeetLiveStatusMapperTest, OpeningAMeeting) {
  const MapperCase cases[] = {
      {404, QStringLiteral("rate_limited"), MeetLiveError::unavailable()},  // the status rule comes first
      {404, std::nullopt, MeetLiveError::unavailable()},
      {400, QStringLiteral("v2_unavailable"), MeetLiveError::unavailable()},
      {400, QStringLiteral("rate_limited"), MeetLiveError::rateLimited()},
      {429, std::nullopt, MeetLiveError::rateLimited()},
      {401, std::nullopt, MeetLiveError::ticketExpired()},
      {507, std::nullopt, MeetLiveError::ticketExpired()},  // in ticketExpired although 500 or above
      {503, std::nullopt, MeetLiveError::transient()},
      {599, std::nullopt, MeetLiveError::transient()},  // in no set, but 500 or above
      {408, QStringLiteral("whatever"), MeetLiveError::transient()},
      {402, QStringLiteral(" transcription_no_minutes\n"), MeetLiveError::refused("transcription_no_minutes")},
      {400, QStringLiteral("meeting_closed"), MeetLiveError::refused("meeting_closed")},  // a meeting code
      {400, std::nullopt, MeetLiveError::refused("default")},
      {400, QStringLiteral("  "), MeetLiveError::refused("default")},
  };
  for (const MapperCase& c : cases) {
    EXPECT_EQ(MeetLiveStatusMapper::openError(c.status, c.code, livePolicy()), c.expected)
        << c.status << " " << c.code.value_or("-").toStdString();
  }
}

TEST(MeetLiveStatusMapperTest, CallsOnAnOpenMeeting) {
  const MapperCase cases[] = {
      {404, QStringLiteral("chunk_refused"), MeetLiveError::chunkRefused()},  // code rules come first
      {404, std::nullopt, MeetLiveError::meetingGone()},
      {200, QStringLiteral("meeting_closed"), MeetLiveError::meetingGone()},
      {401, QStringLiteral("already_done"), MeetLiveError::alreadyClosing()},
      {503, QStringLiteral("already_closing"), MeetLiveError::alreadyClosing()},
      {401, std::nullopt, MeetLiveError::ticketExpired()},
      {429, std::nullopt, MeetLiveError::transient()},
      {408, std::nullopt, MeetLiveError::transient()},
      {500, QStringLiteral("rate_limited"), MeetLiveError::transient()},
      {400, QStringLiteral("v2_unavailable"), MeetLiveError::refused("v2_unavailable")},
      // Codes are compared as received; only the refusal trims.
      {400, QStringLiteral(" meeting_closed"), MeetLiveError::refused("meeting_closed")},
      {400, QStringLiteral("Meeting_Closed"), MeetLiveError::refused("Meeting_Closed")},
      {400, std::nullopt, MeetLiveError::refused("default")},
  };
  for (const MapperCase& c : cases) {
    EXPECT_EQ(MeetLiveStatusMapper::meetingError(c.status, c.code, livePolicy()), c.expected)
        << c.status << " " << c.code.value_or("-").toStdString();
  }
  // A 429 in ticketExpired is that first.
  EXPECT_EQ(MeetLiveStatusMapper::meetingError(429, std::nullopt, livePolicy(true)), MeetLiveError::ticketExpired());
  EXPECT_EQ(MeetLiveStatusMapper::openError(429, std::nullopt, livePolicy(true)), MeetLiveError::rateLimited());
}

TEST(MeetLiveErrorTest, LogCodesAndEquality) {
  const std::pair<MeetLiveError, const char*> cases[] = {
      {MeetLiveError::refused("piece_unreadable"), "piece_unreadable"},
      {MeetLiveError::offline(), "offline"},
      {MeetLiveError::transient(), "transient"},
      {MeetLiveError::ticketExpired(), "ticket_expired"},
      {MeetLiveError::unavailable(), "v2_unavailable"},
      {MeetLiveError::rateLimited(), "rate_limited"},
      {MeetLiveError::meetingGone(), "meeting_closed"},
      {MeetLiveError::chunkRefused(), "chunk_refused"},
      {MeetLiveError::alreadyClosing(), "already_closing"},
  };
  for (const auto& [error, code] : cases) EXPECT_EQ(error.logCode(), QLatin1String(code));
  EXPECT_NE(MeetLiveError::refused("a"), MeetLiveError::refused("b"));
  EXPECT_NE(MeetLiveError::refused("transient"), MeetLiveError::transient());
}

TEST(MeetLiveErrorTest, RefusalBodiesAreReadLeniently) {
  EXPECT_EQ(MeetLiveErrorDTO::codeOf(R"({"code":"meeting_closed","detail":5})"), QStringLiteral("meeting_closed"));
  EXPECT_EQ(MeetLiveErrorDTO::codeOf(R"({"code":null})"), std::nullopt);
  EXPECT_EQ(MeetLiveErrorDTO::codeOf(R"({"code":7})"), std::nullopt);
  EXPECT_EQ(MeetLiveErrorDTO::codeOf("<html>busy</html>"), std::nullopt);
  EXPECT_EQ(MeetLiveErrorDTO::codeOf(""), std::nullopt);
}
