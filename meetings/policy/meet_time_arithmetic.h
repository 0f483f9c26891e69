#pragma once

#include <QDateTime>

namespace MeetTime {

// `from` moved later by `seconds`: negative or NaN seconds count as 0, and a
// huge or infinite span stops at a far-future date instead of overflowing.
QDateTime plusSeconds(const QDateTime& from, double seconds);

// Seconds from `from` to `to` (negative when `to` is earlier).
double secondsBetween(const QDateTime& from, const QDateTime& to);

}  // namespace MeetTime
