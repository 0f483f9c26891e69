#pragma once

class MeetUploadQueue;

// Where the meeting service client's long-lived parts are made, once each,
// on first use: the whole-file upload queue (and with it the network
// watching it starts).
namespace MeetComposition {

// The one upload queue of the process (a shared instance: tests install
// their own before first use).
MeetUploadQueue& uploadQueue();

}  // namespace MeetComposition
