/*
 * Turns chat roles into text and back, so both functions must keep the same spellings.
 */
#include "meetstore/meet_chat.h"

QString rawValue(MeetChatRole role) {
  switch (role) {
    case MeetChatRole::user: return QStringLiteral("user");
    case MeetChatRole::assistant: return QStringLiteral("assistant");
  }
  return {};
}

template <>
std::optional<MeetChatRole> fromRawValue<MeetChatRole>(const QString& raw) {
  if (raw == QLatin1String("user")) return MeetChatRole::user;
  if (raw == QLatin1String("assistant")) return MeetChatRole::assistant;
  // Matching is case-sensitive: "User" gives none.
  return std::nullopt;
}
