#pragma once

#include <QString>

// The meeting rules: pure functions of their arguments. None reads the
// clock, the configuration or the disk, so each may run on any thread.

namespace MeetURL {

// `base` with one trailing "/" dropped, then `path` with a "/" put in front
// when it has none. Nothing else is normalised.
QString joined(const QString& base, const QString& path);

}  // namespace MeetURL

namespace MeetPlaybackPolicy {

// Recorded meeting audio plays back for an administrator, and in a debug
// build also for whoever set a debug switch.
bool mayPlayBack(bool isDebugBuild, bool debugFlagSet, bool isAdmin);

}  // namespace MeetPlaybackPolicy

namespace MeetDuration {

// Whole seconds (rounded toward zero, a negative value as 0) as "mm:ss"
// below an hour and "h:mm:ss" from an hour on.
QString clock(double seconds);

}  // namespace MeetDuration
