#pragma once

// The shell's wiring of the meeting upload queue: the store's seams lead to
// it, and the launch resumes the work left unfinished.
namespace MeetingUploads {

// Imports and deletions reach the queue (retries go through the session
// controller, which remixes or asks the queue). Set right after the
// meeting configuration's cache is loaded, before anything can import.
void connectSeams();

// In the launch's meetings task, after the configuration store started: a
// finished item posts its notification, and when unfinished work may go on,
// the queue takes back what it owned and what waits for the network.
void startAtLaunch();

}  // namespace MeetingUploads
