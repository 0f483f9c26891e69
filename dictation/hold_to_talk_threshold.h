#pragma once

#include <QString>

#include <optional>

// How long the push-to-talk key must be held before a press becomes a
// dictation; shorter presses are taps and are thrown away.
namespace HoldToTalkThreshold {

inline const QString settingKey = QStringLiteral("dictation.min_hold_to_start_seconds");
inline constexpr double defaultSeconds = 0.6;
inline constexpr double minimumSeconds = 0.4;
inline constexpr double maximumSeconds = 1.2;

// Missing or not finite gives the default; otherwise clamped to the range.
double seconds(std::optional<double> remote);

}  // namespace HoldToTalkThreshold
