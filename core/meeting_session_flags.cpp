/*
 * Keeps two process-wide atomic flags, both false until set() stores other values, so readers on
 * any thread load them without a lock.
 */
#include "core/meeting_session_flags.h"

#include <atomic>

namespace {

std::atomic_bool meetingActiveFlag{false};
std::atomic_bool meetingCapturingFlag{false};

}  // namespace

namespace MeetingSessionFlags {

bool isMeetingActive() { return meetingActiveFlag.load(); }
bool isCapturingMeeting() { return meetingCapturingFlag.load(); }

void set(bool active, bool capturing) {
  meetingActiveFlag.store(active);
  meetingCapturingFlag.store(capturing);
}

}  // namespace MeetingSessionFlags
