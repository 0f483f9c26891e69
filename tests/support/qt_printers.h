/*
 * Prints Qt values as text for gtest, with strings and byte arrays in quotes so that empty ones
 * and outer spaces show.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <ostream>

// Readable gtest failure messages for Qt values (found through ADL).
inline void PrintTo(const QString& value, std::ostream* out) { *out << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QByteArray& value, std::ostream* out) { *out << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QUrl& value, std::ostream* out) { *out << value.toString().toStdString(); }
// The type name tells apart values with equal text: int(1) and QString(1).
inline void PrintTo(const QVariant& value, std::ostream* out) {
  *out << value.typeName() << '(' << value.toString().toStdString() << ')';
}
