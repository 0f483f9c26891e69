/*
 * Gives fixed answers whatever the payload holds: snapshot and the converters of single parts
 * yield none, extensionSet an empty set, and overlay its base unchanged. Callers must therefore
 * handle an absent snapshot, and laying a remote payload over a base changes no setting.
 */
#include "meetconfig/meet_config_resolver.h"

namespace MeetConfigResolver {

std::optional<MeetConfigSnapshot> snapshot(const MeetConfigPayload& bundled) {
  Q_UNUSED(bundled);
  return std::nullopt;
}

MeetConfigSnapshot overlay(const MeetConfigSnapshot& base, const MeetConfigPayload& remote) {
  Q_UNUSED(remote);
  return base;
}

std::optional<MeetStatusSet> statusSet(const std::optional<MeetConfigPayload::StatusSet>&) { return std::nullopt; }
std::optional<MeetStatusPolicy> statusPolicy(const std::optional<MeetConfigPayload::Statuses>&) { return std::nullopt; }
std::optional<MeetTransportSets> transportSets(const std::optional<MeetConfigPayload::Transport>&) { return std::nullopt; }
std::optional<MeetConfigSnapshot::DetectionApp> detectionApp(const MeetConfigPayload::Detection::App&) { return std::nullopt; }
std::optional<MeetConfigSnapshot::BuiltinTemplate> builtinTemplate(const MeetConfigPayload::Templates::Template&) { return std::nullopt; }
QSet<QString> extensionSet(const QStringList&) { return {}; }

}  // namespace MeetConfigResolver
