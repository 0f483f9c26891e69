#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Which applications are installed, by canonical identifier: an application
// counts as installed when a desktop entry for it exists. The entry's file
// name (without ".desktop", any letter case) is the canonical identifier
// itself or one of its names in the alias table of ApplicationIdentity.
namespace ApplicationRegistry {

// $XDG_DATA_HOME/applications, then <dir>/applications for each folder of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share), in that order; read
// at each call.
QStringList applicationDirs();

// The path of the first desktop entry found for `bundleID`, or none.
std::optional<QString> desktopEntryPath(const QString& bundleID);

}  // namespace ApplicationRegistry
