/*
 * Inspects variants before they are written as JSON or after they are read. unsupportedValue walks
 * a value depth first and returns the first problem it meets; isNumber looks at the top type
 * alone.
 */
#include "platform/base/json_values.h"

#include <cmath>

namespace JsonValues {

std::optional<QString> unsupportedValue(const QVariant& value) {
  switch (value.typeId()) {
    // An invalid variant and a null pointer both stand for JSON's null.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::QString:
    case QMetaType::QStringList:
      return std::nullopt;
    case QMetaType::Double:
    case QMetaType::Float:
      // The type alone does not settle it for floating point. In the list [1, {"a": NaN}], the 1
      // passes, the map is entered and the NaN's message comes back up through both levels.
      if (std::isfinite(value.toDouble())) return std::nullopt;
      return QStringLiteral("Invalid number value (%1) in JSON write").arg(value.toDouble());
    case QMetaType::QVariantList:
      for (const QVariant& item : value.toList()) {
        if (auto problem = unsupportedValue(item)) return problem;
      }
      return std::nullopt;
    case QMetaType::QVariantMap:
      for (const QVariant& item : value.toMap()) {
        if (auto problem = unsupportedValue(item)) return problem;
      }
      return std::nullopt;
    case QMetaType::QVariantHash:
      for (const QVariant& item : value.toHash()) {
        if (auto problem = unsupportedValue(item)) return problem;
      }
      return std::nullopt;
    // Only the types listed above pass. A QDateTime or a QByteArray ends here, so the caller has
    // to turn it into text first.
    default:
      return QStringLiteral("Invalid type in JSON write (%1)").arg(QString::fromLatin1(value.typeName()));
  }
}

bool isNumber(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      // The same numeric types that unsupportedValue knows; NaN and infinity count as numbers
      // here.
      return true;
    default:
      return false;
  }
}

}  // namespace JsonValues
