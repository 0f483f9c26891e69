/*
 * Maps chat roles to their stored strings and back by exact, case-sensitive match; text that names
 * neither role gives nullopt, which callers must handle.
 */
#include "meetings/store/meet_chat.h"

QString rawValue(MeetChatTurn::Role role) {
  switch (role) {
    case MeetChatTurn::Role::user: return QStringLiteral("user");
    case MeetChatTurn::Role::assistant: return QStringLiteral("assistant");
  }
  return {};
}

template <>
std::optional<MeetChatTurn::Role> fromRawValue<MeetChatTurn::Role>(const QString& raw) {
  if (raw == QLatin1String("user")) return MeetChatTurn::Role::user;
  if (raw == QLatin1String("assistant")) return MeetChatTurn::Role::assistant;
  return std::nullopt;
}
