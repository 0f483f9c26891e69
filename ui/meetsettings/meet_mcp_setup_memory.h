#pragma once

#include <QString>
#include <QStringList>

// For each AI application the connection card set up, the helper path it
// was handed then, so that a moved copy of the program can name the
// applications to connect again. One dictionary in the user defaults, read
// and written whole; entries are added and replaced, never removed. Main
// thread.
namespace MeetMCPSetupMemory {

inline const QString key = QStringLiteral("zoved.meetingMcp.setupPaths");

// Records `helperPath` for the row `rowID`.
void remember(const QString& rowID, const QString& helperPath);

// The row ids whose remembered path is not `helperPath`, sorted ascending.
QStringList movedRows(const QString& helperPath);

}  // namespace MeetMCPSetupMemory
