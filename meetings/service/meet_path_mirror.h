#pragma once

#include "meetings/service/meet_api_error.h"

// The device's network path as the network watcher last saw it: one value
// for the whole process, readable and writable from any thread (a mutex held
// only for the copy). It reads unknown until the first write.
namespace MeetPathMirror {

MeetPathState read();
void write(MeetPathState state);

}  // namespace MeetPathMirror
