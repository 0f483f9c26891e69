#pragma once

#include <QString>

#include <optional>

// The shell's wiring of meeting recording: the session controller's windows,
// its live road and the notice of a finished live meeting, the tray, the
// store's retry and deletion, the audio janitor's protected folders, the
// floating indicator and the offer to take notes.
namespace MeetingSessions {

// Right after the upload queue's seams, before anything can record.
void connectSeams();

// The launch's meetings task calls these in this order, after the
// configuration store started: the floating indicator; the recovery of
// interrupted recordings when started work may finish (before the upload
// queue resumes, so no item is taken twice); the offer to take notes when
// the meeting feature is on.
void showIndicator();
// The audio janitor, which leaves the running or parked recording alone.
void startJanitor();
void recoverAtLaunch();
void startSuggestions();

// The name of the watched call application holding the microphone now;
// callable from any thread (a dictation asks off the main thread).
std::optional<QString> currentMeetingAppName();

// First in the termination order: a running recording is parked.
void handleAppTermination();

}  // namespace MeetingSessions
