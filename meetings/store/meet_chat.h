#pragma once

#include "meetings/store/meet_raw_value.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// The chat records about one item that the meetings database keeps: a thread
// per conversation, its messages in order.

// One turn of a chat; for now only who speaks in it.
struct MeetChatTurn {
  enum class Role { user, assistant };
};

QString rawValue(MeetChatTurn::Role role);
template <>
std::optional<MeetChatTurn::Role> fromRawValue<MeetChatTurn::Role>(const QString& raw);

struct MeetChatThread {
  QUuid id;
  QUuid itemID;
  QDateTime createdAt;
  QString title;

  bool operator==(const MeetChatThread&) const = default;
};

struct MeetChatMessage {
  QUuid id;
  QUuid threadID;
  MeetChatTurn::Role role = MeetChatTurn::Role::user;
  QString content;
  QDateTime createdAt;
  bool isPersisted = false;  // not stored; true for every message read back

  bool operator==(const MeetChatMessage&) const = default;
};
