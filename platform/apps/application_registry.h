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

// The command of a desktop entry's Exec line, program first, split into
// arguments by the entry format's quoting rules, with `file` as one
// argument in place of %f %F %u %U and the other field codes dropped; none
// when the entry has no Exec line or it does not split.
std::optional<QStringList> execArguments(const QString& entryPath, const QString& file);

// Starts the entry's command with `file`, detached and without a shell;
// false when it has no command or the program does not start.
bool launchDesktopEntry(const QString& entryPath, const QString& file);

}  // namespace ApplicationRegistry
