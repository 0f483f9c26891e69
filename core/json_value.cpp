#include "core/json_value.h"

#include <QCborValue>

std::expected<JSONValue, QString> JSONValue::decode(const QJsonValue& json) {
  if (json.isNull()) return null();
  if (json.isBool()) return fromBool(json.toBool());
  if (json.isDouble()) {
    // Qt keeps a number as an integer when it is whole and fits 64 bits
    // (so 5.0 and 1e3 are integers too); everything else is a double.
    const QCborValue number = QCborValue::fromJsonValue(json);
    if (number.isInteger()) return fromInt(number.toInteger());
    return fromDouble(json.toDouble());
  }
  if (json.isString()) return fromString(json.toString());
  return std::unexpected(QStringLiteral("Unsupported JSON scalar"));
}

std::optional<QString> JSONValue::stringValue() const {
  if (const auto* v = std::get_if<QString>(&storage_)) return *v;
  return std::nullopt;
}

std::optional<qint64> JSONValue::intValue() const {
  if (const auto* v = std::get_if<qint64>(&storage_)) return *v;
  return std::nullopt;
}

std::optional<double> JSONValue::doubleValue() const {
  if (const auto* v = std::get_if<double>(&storage_)) return *v;
  return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const {
  if (const auto* v = std::get_if<bool>(&storage_)) return *v;
  return std::nullopt;
}
