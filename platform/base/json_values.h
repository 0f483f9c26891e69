#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace JsonValues {

// Why `value` cannot be written as JSON: NaN and infinity, and types JSON
// has no form for. Qt would quietly write them as null or as text, where a
// strict serialiser refuses the whole document; callers refuse it too.
// None when the value (with everything nested in it) can be written.
std::optional<QString> unsupportedValue(const QVariant& value);

// Whether a stored or decoded value is a number of any width, integer or
// floating point (not text that spells one, nor a boolean).
bool isNumber(const QVariant& value);

}  // namespace JsonValues
