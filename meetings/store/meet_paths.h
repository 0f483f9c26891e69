#pragma once

#include <QString>
#include <QUuid>

#include <expected>
#include <utility>

// Where a meeting item's audio lives: one folder per item, named by the
// item id's upper-case text, under the meeting audio root. Every path
// getter only computes: none touches the disk.
namespace MeetPaths {

// The user's data folder ($XDG_DATA_HOME) that holds <application support>;
// its volume is the one whose free space recordings watch.
QString volumeAnchor();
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
// The live-upload pieces: "chunks/" in the session folder, piece n named
// "chunk_%03d.m4a" (chunk_007.m4a, chunk_1000.m4a).
QString liveChunkDirectory(const QUuid& itemID);
QString liveChunk(const QUuid& itemID, int number);
// The mix of both tracks, and its name while it is being written.
QString merged(const QUuid& itemID);
QString mergedTemp(const QUuid& itemID);

}  // namespace MeetPaths
