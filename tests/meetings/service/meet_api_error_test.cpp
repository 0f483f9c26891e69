/*
 * Checks the strings that errors, transport lanes and path states turn into, and which errors
 * compare equal.
 */
#include "meetings/service/meet_api_error.h"

#include <gtest/gtest.h>

// The codes end up in stored rows and log lines that other tools read.
TEST(MeetAPIErrorTest, LogCodesAndRawValues) {
  // A refusal's code is the reason it was built with. The others have fixed codes, not always
  // close to the factory's name: ticketRefreshLoop() gives meet_auth.
  const std::pair<MeetAPIError, const char*> errors[] = {
      {MeetAPIError::refused(QStringLiteral("transcription_no_minutes")), "transcription_no_minutes"},
      {MeetAPIError::offline(), "offline"},
      {MeetAPIError::transient(), "transient"},
      {MeetAPIError::ticketExpired(), "ticket_expired"},
      {MeetAPIError::notSignedIn(), "not_signed_in"},
      {MeetAPIError::itemGone(), "item_gone"},
      {MeetAPIError::pollTimedOut(), "meet_poll_timeout"},
      {MeetAPIError::ticketRefreshLoop(), "meet_auth"},
  };
  for (const auto& [error, code] : errors) EXPECT_EQ(error.logCode(), QString::fromLatin1(code));

  EXPECT_EQ(rawValue(MeetTransportLane::livePiece), QStringLiteral("live_piece"));
  EXPECT_EQ(rawValue(MeetTransportLane::create), QStringLiteral("create"));
  // Path states log as up and down, not under their enumerators' names.
  EXPECT_EQ(logValue(MeetPathState::unsatisfied), QStringLiteral("down"));
  EXPECT_EQ(logValue(MeetPathState::satisfied), QStringLiteral("up"));
}

TEST(MeetAPIErrorTest, RefusalsAreEqualOnlyWithTheSameReason) {
  EXPECT_EQ(MeetAPIError::refused(QStringLiteral("a")), MeetAPIError::refused(QStringLiteral("a")));
  // The reason takes part in equality, so a test comparing whole results can tell two refusals
  // apart.
  EXPECT_NE(MeetAPIError::refused(QStringLiteral("a")), MeetAPIError::refused(QStringLiteral("b")));
  EXPECT_NE(MeetAPIError::offline(), MeetAPIError::transient());
}
