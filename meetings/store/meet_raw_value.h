#pragma once

#include <QString>

#include <optional>

// The meeting model's enumerations are stored and sent as raw strings. Each
// type specialises this: an exact, case-sensitive match of one of its raw
// values, none for any other text. `rawValue(value)` is the other direction.
template <typename T>
std::optional<T> fromRawValue(const QString& raw);
