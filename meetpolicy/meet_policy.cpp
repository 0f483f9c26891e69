/*
 * Joins URL parts by plain string work and grants playback from three flags.
 */
#include "meetpolicy/meet_policy.h"

QString MeetURL::joined(const QString& base, const QString& path) {
  QString result = base;
  // One slash goes: "a/" with "/b" gives "a/b".
  if (result.endsWith(QLatin1Char('/'))) result.chop(1);
  if (!path.startsWith(QLatin1Char('/'))) result += QLatin1Char('/');
  return result + path;
}

bool MeetPlaybackPolicy::mayPlayBack(bool isDebugBuild, bool debugFlagSet, bool isAdmin) {
  return isAdmin || (isDebugBuild && debugFlagSet);
}
