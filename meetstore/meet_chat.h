#pragma once

#include "meetstore/meet_raw_value.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// The chat records about one item that the meetings database keeps: a thread
// per conversation, its messages in order.

enum class MeetChatRole { user, assistant };

QString rawValue(MeetChatRole role);
template <>
std::optional<MeetChatRole> fromRawValue<MeetChatRole>(const QString& raw);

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
  MeetChatRole role = MeetChatRole::user;
  QString content;
  QDateTime createdAt;
  bool isPersisted = false;  // not stored; true for every message read back

  bool operator==(const MeetChatMessage&) const = default;
};
