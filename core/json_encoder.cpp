/*
 * Turns a JSON value into bytes by walking it depth first and appending to one shared buffer.
 * appendValue chooses the form by type and calls itself for array elements and object members,
 * while appendString writes both string values and member keys, so both are escaped alike. A
 * number that cannot be written stops the walk at any depth, and encodeSorted then drops the
 * partial buffer.
 */
#include "core/json_encoder.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <cmath>

namespace {

void appendString(QByteArray& out, const QString& text) {
  static const char hex[] = "0123456789abcdef";
  out.append('"');
  const QByteArray utf8 = text.toUtf8();
  for (const char c : utf8) {
    // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and pass the
    // control character test below.
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (byte < 0x20) {
          // Below 0x20 two hex digits are enough: byte 0x1f gives 1 and f after the fixed 00.
          out.append("\\u00");
          out.append(hex[byte >> 4]);
          out.append(hex[byte & 0xf]);
        } else {
          out.append(c);
        }
    }
  }
  out.append('"');
}

bool appendValue(QByteArray& out, const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      out.append("null");
      return true;
    case QJsonValue::Bool:
      out.append(value.toBool() ? "true" : "false");
      return true;
    case QJsonValue::Double: {
      // Qt keeps integers apart from doubles internally; the variant tells which.
      const QVariant number = value.toVariant();
      // Integers do not pass through double, which would turn 9007199254740993 into
      // 9007199254740992.
      if (number.typeId() == QMetaType::LongLong || number.typeId() == QMetaType::Int) {
        out.append(QByteArray::number(number.toLongLong()));
        return true;
      }
      const double d = value.toDouble();
      if (!std::isfinite(d)) return false;
      out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
      return true;
    }
    case QJsonValue::String:
      appendString(out, value.toString());
      return true;
    case QJsonValue::Array: {
      out.append('[');
      const QJsonArray array = value.toArray();
      for (qsizetype i = 0; i < array.size(); ++i) {
        if (i > 0) out.append(',');
        // On failure the buffer keeps what was already appended, such as an open bracket, so the
        // caller must discard it.
        if (!appendValue(out, array.at(i))) return false;
      }
      out.append(']');
      return true;
    }
    case QJsonValue::Object: {
      const QJsonObject object = value.toObject();
      QStringList keys = object.keys();
      // Plain QString comparison ignores the locale, so Z sorts before a whatever the system
      // language.
      std::sort(keys.begin(), keys.end());
      out.append('{');
      bool first = true;
      for (const QString& key : keys) {
        if (!first) out.append(',');
        first = false;
        appendString(out, key);
        out.append(':');
        if (!appendValue(out, object.value(key))) return false;
      }
      out.append('}');
      return true;
    }
  }
  return false;
}

}  // namespace

namespace JsonEncoder {

std::optional<QByteArray> encodeSorted(const QJsonValue& value) {
  QByteArray out;
  if (!appendValue(out, value)) return std::nullopt;
  return out;
}

}  // namespace JsonEncoder
