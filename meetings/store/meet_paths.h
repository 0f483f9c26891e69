#pragma once

#include <QString>
#include <QUuid>

#include <expected>
#include <utility>

// Where a meeting item's audio lives: one folder per item, named by the
// item id's upper-case text, under the meeting audio root.
namespace MeetPaths {

// <application support>/meetnotetaker/audio
QString audioRoot();
QString sessionDirectory(const QUuid& itemID);
// Creates the item's folder with its parents, owner-only; an existing one is
// no error. The folder, or the reason it could not be made.
std::expected<QString, QString> createSessionDirectory(const QUuid& itemID);
// Removes the folder with everything in it; a missing folder or a failed
// removal is ignored.
void removeSessionDirectory(const QUuid& itemID);
// The microphone and system-audio track files of the item's folder. Only
// path arithmetic: creates nothing.
std::pair<QString, QString> trackURLs(const QUuid& itemID);

}  // namespace MeetPaths
