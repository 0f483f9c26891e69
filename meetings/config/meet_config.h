#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The static front of the meeting configuration: the feature switches and
// the meeting service's addresses. Every call reads the snapshot in force at
// that moment (MeetConfigStore::snapshot), so any thread may call.
namespace MeetConfig {

inline const QString ticketPath = QStringLiteral("/zoved/transcription/ticket");
inline const QString balancePath = QStringLiteral("/zoved/transcription/balance");
inline const QString createJobPath = QStringLiteral("/pass/transcripts");
inline const QString jobResultPathPrefix = QStringLiteral("/pass/transcripts/");
inline const QString configPath = QStringLiteral("/zoved/meet-config");
inline const QString liveMeetingsPath = QStringLiteral("/pass/v2/meetings");

bool isFeatureEnabled();      // meeting notes
bool isTranscriberEnabled();  // the audio-file transcriber
// MCP access to meetings needs the meeting feature as well.
bool isMeetingMCPEnabled();
// Queued or interrupted meeting work may still finish.
bool mayFinishStartedWork();
// An administrator, or in a debug build whoever set a meeting debug switch.
bool mayPlayBackAudio();

// Each is none when the text does not make a valid URL.
std::optional<QUrl> ticketURL();
std::optional<QUrl> balanceURL();
std::optional<QUrl> createJobURL();
// The id percent-encoded for a path ("/" stays); none for an empty id or
// one holding "..", "?" or "#".
std::optional<QUrl> jobResultURL(const QString& jobID);
// The meetings collection followed by `suffix` as given.
std::optional<QUrl> liveMeetingURL(const QString& suffix);
std::optional<QUrl> configURL();
// The served router override when it is an absolute https URL with a host
// (or http to a loopback host), else the configured router.
std::optional<QUrl> llmRouterURL();

}  // namespace MeetConfig
