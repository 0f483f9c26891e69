#pragma once

#include "meetings/store/meet_raw_value.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

// The chat records about one item that the meetings database keeps: a thread
// per conversation, its messages in order.

// One turn of a conversation with the language model: who speaks and what.
// The role's raw value is both the wire role and the stored one.
struct MeetChatTurn {
  enum class Role { user, assistant };

  Role role = Role::user;
  QString content;

  static MeetChatTurn user(QString content) { return MeetChatTurn{Role::user, std::move(content)}; }
  static MeetChatTurn assistant(QString content) { return MeetChatTurn{Role::assistant, std::move(content)}; }

  bool operator==(const MeetChatTurn&) const = default;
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
