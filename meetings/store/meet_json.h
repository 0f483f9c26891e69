#pragma once

#include <QJsonValue>
#include <QtGlobal>

#include <optional>

// Reading rules shared by the meeting model's stored JSON forms.
namespace MeetJson {

// A JSON number with no fraction within the 64-bit range ("3" or "3.0").
std::optional<qint64> wholeNumber(const QJsonValue& value);
// Missing or null.
inline bool isAbsent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

}  // namespace MeetJson
