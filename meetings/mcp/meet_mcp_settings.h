#pragma once

#include <QDateTime>
#include <QString>

#include <mutex>
#include <optional>

// The user's switch for serving AI applications, the time of the last
// answered tool call and the answered calls per local day, in the user
// defaults. Callable from any thread: tool calls are counted on the socket
// server's workers.
namespace MeetMCPSettings {

inline const QString enabledKey = QStringLiteral("zoved.meetingMcp.enabled");
inline const QString lastUsedKey = QStringLiteral("zoved.meetingMcp.lastUsedAt");
inline const QString dailyCallsKey = QStringLiteral("zoved.meetingMcp.dailyCalls");

// The stored switch; `defaultOn` while the user never set it (or something
// other than a Boolean is stored).
bool isEnabled(bool defaultOn);
// The same with the meeting configuration's default.
bool isEnabled();
// Stores the switch and posts meetingSettingsDidChange.
void setEnabled(bool enabled);

// None when never stored, or stored as 0 or less.
std::optional<QDateTime> lastUsedAt();

// Counts one answered call on the local day of `now`, keeping only the last
// seven days; rewrites the last-use time at most once a minute and then
// posts appSettingsDidChange on the main thread.
void recordCall(const QDateTime& now);
// The calls of the local day of `now` and the six days before it.
qint64 callsLast7Days(const QDateTime& now);

// "yyyy-MM-dd" of the local calendar day; "0000-00-00" for an invalid time.
QString dayKey(const QDateTime& date);

// Held around the read-modify-write of the usage keys.
std::mutex& countLock();

}  // namespace MeetMCPSettings
