#pragma once

#include <QJsonValue>
#include <QString>

#include <expected>
#include <optional>
#include <variant>

// One scalar setting value of the remote configuration document.
// Equality needs the same case and equal contents: int 1 and double 1.0 differ.
class JSONValue {
 public:
  enum class Kind { String, Int, Double, Bool, Null };

  JSONValue() = default;  // null

  static JSONValue fromString(QString value) { return JSONValue(Storage(std::move(value))); }
  static JSONValue fromInt(qint64 value) { return JSONValue(Storage(value)); }
  static JSONValue fromDouble(double value) { return JSONValue(Storage(value)); }
  static JSONValue fromBool(bool value) { return JSONValue(Storage(value)); }
  static JSONValue null() { return JSONValue(); }

  // Tries null, bool, 64-bit integer, double and string in that order.
  // Arrays and objects fail with "Unsupported JSON scalar".
  static std::expected<JSONValue, QString> decode(const QJsonValue& json);

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  bool isNull() const { return kind() == Kind::Null; }

  // The contents when the value is of that case; none otherwise.
  std::optional<QString> stringValue() const;
  std::optional<qint64> intValue() const;
  std::optional<double> doubleValue() const;
  std::optional<bool> boolValue() const;

  bool operator==(const JSONValue&) const = default;

 private:
  // Alternatives in the order of Kind.
  using Storage = std::variant<QString, qint64, double, bool, std::monostate>;
  explicit JSONValue(Storage storage) : storage_(std::move(storage)) {}

  Storage storage_ = std::monostate{};
};
