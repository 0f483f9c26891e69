#pragma once

#include "platform/desktop/activity.h"

#include <memory>

// Keeps the computer from idle sleep while a meeting records. Main thread
// only. Dropping the guard gives the hold back without a diagnostics line;
// its owner calls end() when the recording's services stop.
class MeetPowerGuard {
 public:
  MeetPowerGuard() = default;
  MeetPowerGuard(const MeetPowerGuard&) = delete;
  MeetPowerGuard& operator=(const MeetPowerGuard&) = delete;

  // Takes the hold once; again while holding does nothing.
  void begin();
  // Gives it back; without a hold does nothing.
  void end();

  bool isHolding() const { return activity_ != nullptr; }

 private:
  std::unique_ptr<Activity::Token> activity_;
};
