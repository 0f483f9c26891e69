#pragma once

#include <QString>

// The support chat's timing, tunable from the remote configuration: each
// value is read at the moment it is used, falls back to its built-in value
// when the setting is missing (or not a number), and is clamped into a fixed
// range. Results are in seconds. Main thread (the remote configuration's).
namespace SupportChatPolicy {

// Remote configuration keys.
namespace Key {
inline const QString liveHours = QStringLiteral("support_chat.live_hours");
inline const QString checkMinutes = QStringLiteral("support_chat.check_minutes");
inline const QString checkGiveUpSeconds = QStringLiteral("support_chat.check_give_up_seconds");
inline const QString wakeCheckDelaySeconds = QStringLiteral("support_chat.wake_check_delay_seconds");
inline const QString ringOnceSeconds = QStringLiteral("support_chat.ring_once_seconds");
}  // namespace Key

struct ClosedRange {
  double lower;
  double upper;
  constexpr double clamp(double value) const { return value <= lower ? lower : value > upper ? upper : value; }
};

// Built-in values, each in the unit of its setting.
inline constexpr double defaultLiveHours = 24;
inline constexpr double defaultCheckMinutes = 60;
inline constexpr double defaultCheckGiveUpSeconds = 30;
inline constexpr double defaultWakeCheckDelaySeconds = 15;
inline constexpr double defaultRingOnceSeconds = 1.5;

inline constexpr ClosedRange liveHoursRange{0, 720};
inline constexpr ClosedRange checkMinutesRange{5, 1440};
inline constexpr ClosedRange checkGiveUpSecondsRange{5, 120};
inline constexpr ClosedRange wakeCheckDelaySecondsRange{0, 300};
inline constexpr ClosedRange ringOnceSecondsRange{0, 10};

// The user default of the record of the last time the chat was opened
// (a dictionary: "email", "opened_at").
inline const QString startedKey = QStringLiteral("zoved.support_chat.started");

// How long the chat stays loaded after it was last opened.
double liveFor();
// The period of the background unread check.
double checkEvery();
// How long one background check waits for the page's unread count.
double checkGiveUp();
// The delay of the extra check after the computer wakes.
double wakeCheckDelay();
// The window within which the reply sound rings at most once.
double ringOnce();

// Whether a started record is stored (any value), for the app-state report.
bool hasStartedRecord();

}  // namespace SupportChatPolicy
