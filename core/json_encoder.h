#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <optional>

// Compact JSON whose bytes depend only on the value: no white space, the keys
// of every object at every depth in ascending UTF-16 order, strings as UTF-8
// with only quote, backslash and control characters escaped, integers in
// decimal. Qt's own writer keeps no documented key order, so bodies that are
// compared byte for byte go through here.
namespace JsonEncoder {

// None when the value holds a number JSON cannot write (NaN, infinity).
std::optional<QByteArray> encodeSorted(const QJsonValue& value);

}  // namespace JsonEncoder
