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

// The remote setting (blank switches the cloud off), else Config.plist.
// A URL that is not https (plain http only for loopback) counts as absent:
// the request would carry the access token.
std::optional<QUrl> resolvedEndpoint();
double resolvedTimeoutSeconds();
}  // namespace CloudWhisperConfig
