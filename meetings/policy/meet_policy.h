#pragma once

#include <QString>
#include <QtGlobal>

// The meeting rules: pure functions of their arguments. None reads the
// clock, the configuration or the disk, so each may run on any thread. The
// rules by theme: meet_status_policy.h (delete, rename, queue, retention),
// meet_detection_policy.h, meet_auto_stop_policy.h; meet_power_guard.h
// holds the one with state. The microphone mode rule lives with the
// capture units it chooses between (audio/meet_mic_mode_policy.h).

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

// Whole seconds (rounded toward zero, a negative value or NaN as 0) as
// "mm:ss" below an hour and "h:mm:ss" from an hour on. Beyond 10^15 seconds
// (infinity too) the text stops growing.
QString clock(double seconds);

// Seconds rounded to the nearest whole one, halves away from zero: "45s"
// below a minute, else "3m 5s"; no hour unit. A negative value keeps its
// sign ("-5s"). NaN gives "0s"; values beyond ±10^15 seconds (infinities
// too) are held there.
QString compact(double seconds);

}  // namespace MeetDuration

// The summary-writing progress bar: it fills evenly to 0.85 at the expected
// time, then creeps toward 0.95 without reaching it.
namespace MeetSummaryProgress {

inline constexpr double evenShare = 0.85;
inline constexpr double ceiling = 0.95;
inline constexpr double slowAfter = 1.5;

// An expected time below 1 s (or NaN) counts as 1 s; a negative or NaN
// elapsed time gives 0.
double fraction(double elapsed, double expected);
// The wait passed 1.5 times the expected time (at least 1 s).
bool isSlow(double elapsed, double expected);

}  // namespace MeetSummaryProgress

// Free disk space against a floor, in decimal megabytes. A NaN floor allows
// neither.
namespace MeetDiskPolicy {

// At the floor a recording may start...
bool canStart(qint64 freeMegabytes, double floorMegabytes);
// ...and does not stop: only below it.
bool mustStop(qint64 freeMegabytes, double floorMegabytes);
// A stopped recording's mix may be written: `neededBytes` (its tracks'
// size, which the mix of the two does not exceed) fit above the floor. Here
// a NaN or negative floor counts as none.
bool hasRoomToFinish(qint64 freeBytes, double floorMegabytes, qint64 neededBytes);

}  // namespace MeetDiskPolicy

namespace MeetMixPolicy {

// The mix is long enough to replace both tracks: every length above 0 and
// the mix at least `minRatio` (clamped to 0...1, NaN as 0) of each track.
bool mayDeleteTracks(double mergedSeconds, double micSeconds, double systemSeconds, double minRatio);

}  // namespace MeetMixPolicy
