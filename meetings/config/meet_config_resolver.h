#pragma once

#include "meetings/config/meet_config_payload.h"
#include "meetings/config/meet_config_snapshot.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// Turns configuration documents into snapshots. The built-in document is
// trusted but must be complete; a served document is laid over a snapshot one
// value at a time, each checked against the bounds below.
namespace MeetConfigResolver {

// Closed ranges of the MCP numbers, applied to both kinds of document.
namespace MCPLimits {
struct Bounds {
  qint64 lower;
  qint64 upper;
};
inline constexpr Bounds rows{1, 1000};
inline constexpr Bounds responseChars{4000, 1000000};
inline constexpr Bounds queryChars{1, 10000};
inline constexpr Bounds callsPerMinute{1, 10000};
inline constexpr Bounds timeoutMs{1000, 600000};
}  // namespace MCPLimits

// The snapshot of a complete document: every section and key present, all
// seven status sets, at least one offline code, one allowed extension and one
// built-in template, every watched application and template with its texts.
// None otherwise.
std::optional<MeetConfigSnapshot> snapshot(const MeetConfigPayload& bundled);

// The base with each usable served value laid over it; an absent or unusable
// value keeps the base's. Never fails.
MeetConfigSnapshot overlay(const MeetConfigSnapshot& base, const MeetConfigPayload& remote);

// Building blocks of both.
std::optional<MeetStatusSet> statusSet(const std::optional<MeetConfigPayload::StatusSet>& set);
std::optional<MeetStatusPolicy> statusPolicy(const std::optional<MeetConfigPayload::Statuses>& statuses);
std::optional<MeetTransportSets> transportSets(const std::optional<MeetConfigPayload::Transport>& transport);
std::optional<MeetConfigSnapshot::DetectionApp> detectionApp(const MeetConfigPayload::Detection::App& app);
std::optional<MeetConfigSnapshot::BuiltinTemplate> builtinTemplate(const MeetConfigPayload::Templates::Template& item);
QSet<QString> extensionSet(const QStringList& extensions);

}  // namespace MeetConfigResolver
