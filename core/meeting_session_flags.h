#pragma once

// Whether a meeting recording runs, readable from any thread: the dictation
// input asks before it mutes or pauses other audio, the sounds and the tray
// before they play or label. Only the meeting session controller writes them.
namespace MeetingSessionFlags {

// A session is recording or finishing its tracks.
bool isMeetingActive();
// A session's recorders capture audio.
bool isCapturingMeeting();
// Active first, then capturing, as one change.
void set(bool active, bool capturing);

}  // namespace MeetingSessionFlags
