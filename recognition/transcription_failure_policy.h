#pragma once

#include "recognition/cloud_whisper_error.h"

#include <QSet>
#include <QString>

#include <optional>

// Which cloud failures fall back to the device, refresh the token or retry
// once. The two status sets can be changed by remote configuration and are
// read from any thread.
namespace TranscriptionFailurePolicy {
inline const QString settingKey = QStringLiteral("stt.fallback_statuses");
inline const QString retryNoRefreshSettingKey = QStringLiteral("stt.retry_no_refresh_statuses");
const QSet<int>& bakedFallbackStatuses();
const QSet<int>& bakedRetryNoRefreshStatuses();

bool shouldFallBackToLocal(const CloudWhisperError& error);
bool shouldRefreshTokenFor(const CloudWhisperError& error);
bool shouldRetryWithoutRefresh(const CloudWhisperError& error);

// Re-reads both sets from remote configuration. Main thread.
void refreshFromConfig();
// A comma-separated status list; `fallback` when missing or without any
// valid integer.
QSet<int> parse(const std::optional<QString>& text, const QSet<int>& fallback = bakedFallbackStatuses());
}  // namespace TranscriptionFailurePolicy
