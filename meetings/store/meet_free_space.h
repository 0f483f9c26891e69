#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// The free space of the volume that holds the meeting audio (the one of
// MeetPaths::volumeAnchor()): what the recording's start check and disk
// monitor and the transcriber import all measure against their floors.
namespace MeetFreeSpace {

// Bytes this user may still write there; none when the volume cannot be
// read.
std::optional<qint64> bytes();
// bytes() in decimal megabytes (1 MB = 1,000,000 bytes), truncated.
std::optional<qint64> megabytes();

// Reads the free bytes of the volume holding a folder.
using Reader = std::function<std::optional<qint64>(const QString& folder)>;
// Tests stand in for a full or unreadable disk; an empty reader puts the
// real one back. Reset with the other shared services.
void setReaderForTesting(Reader reader);

}  // namespace MeetFreeSpace
