/*
 * Holds at most one activity token between begin and end, and logs only when the hold really
 * changes.
 */
#include "meetings/policy/meet_power_guard.h"

#include "core/diagnostics_log.h"

void MeetPowerGuard::begin() {
  if (activity_) return;
  activity_ = Activity::shared().begin(QStringLiteral("Zoved is recording a meeting"));
  DiagnosticsLog::event(QStringLiteral("MEET_POWER hold=1"));
}

void MeetPowerGuard::end() {
  if (!activity_) return;
  activity_.reset();
  DiagnosticsLog::event(QStringLiteral("MEET_POWER hold=0"));
}
