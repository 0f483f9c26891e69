#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The speech-to-text router's endpoint and time-out. Main thread (they read
// the remote configuration).
namespace CloudWhisperConfig {
inline const QString proxyURLSettingKey = QStringLiteral("router.stt_router_url");
inline const QString model = QStringLiteral("whisper-large-v3-turbo");
inline const QString timeoutSettingKey = QStringLiteral("cloud.request_timeout_seconds");
inline constexpr double bakedTimeoutSeconds = 30;
// Longer settings are held here: a day outlasts any real request and stays
// far inside what the time-out's integer milliseconds can hold.
inline constexpr double maxTimeoutSeconds = 24 * 60 * 60;

// The remote setting (blank switches the cloud off), else Config.plist.
// A URL that is not https (plain http only for loopback) counts as absent:
// the request would carry the access token.
std::optional<QUrl> resolvedEndpoint();
// The setting when it is a finite number of at least 1 (at most
// maxTimeoutSeconds), else bakedTimeoutSeconds.
double resolvedTimeoutSeconds();
}  // namespace CloudWhisperConfig
