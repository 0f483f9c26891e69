#pragma once

#include <QString>

// Mirrors the meeting feature switches into the user defaults
// (MeetCacheSettings), where the tray menu, the hotkey listener and the
// app-state report read them without waiting for the meeting configuration,
// and answers whether the meetings database may be opened at all, so that a
// user who never used meetings never gets one. Main thread.
namespace MeetSnapshotCache {

// Once: follows meetConfigDidChange and meetingHistoryDidChange and mirrors
// now. Later calls do nothing.
void start();

// Meeting notes or the transcriber on, or else a meetings database already
// there. Creates nothing.
bool mayTouchDatabase();

// Where the meetings database lives.
QString databasePath();

}  // namespace MeetSnapshotCache
