#include "meetings/store/meet_json.h"

#include <QVariant>

#include <cmath>

std::optional<qint64> MeetJson::wholeNumber(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  // The parser keeps integers that fit apart from doubles.
  const QVariant number = value.toVariant();
  if (number.typeId() == QMetaType::LongLong || number.typeId() == QMetaType::Int) return number.toLongLong();
  const double d = value.toDouble();
  // 2^63 is the first double beyond the range.
  if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<qint64>(d);
}
