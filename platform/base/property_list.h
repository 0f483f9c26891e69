#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// XML property lists (the format of Info.plist and Config.plist).
// Values map to QVariant: dict -> QVariantMap, array -> QVariantList,
// string -> QString, integer -> qint64, real -> double, true/false -> bool,
// data -> QByteArray, date -> QDateTime.
namespace PropertyList {

// The root value of the document, or none when it is not a well-formed plist.
std::optional<QVariant> parse(const QByteArray& xml);
std::optional<QVariant> readFile(const QString& path);

// Serialises a value of the types above as an XML property list.
QByteArray write(const QVariant& root);

}  // namespace PropertyList
