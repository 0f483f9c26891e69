#pragma once

#include "meetings/live/meet_live_error.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const MeetLiveError& error, std::ostream* os) { *os << error.logCode().toStdString(); }

// The error of a failed live call, or a test failure when it succeeded.
template <class T>
MeetLiveError liveErrorOf(const MeetLiveResult<T>& result) {
  if (result) {
    ADD_FAILURE() << "expected a failure";
    return MeetLiveError::refused(QStringLiteral("succeeded"));
  }
  return result.error();
}
