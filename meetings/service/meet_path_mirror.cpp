#include "meetings/service/meet_path_mirror.h"

#include "platform/base/shared_instances.h"

#include <mutex>

namespace {

// Kept with the shared services so that every test starts from unknown.
struct MeetPathMirrorValue {
  std::mutex mutex;
  MeetPathState state = MeetPathState::unknown;
};

MeetPathMirrorValue& meetPathMirrorValue() { return SharedInstances::get<MeetPathMirrorValue>(); }

}  // namespace

namespace MeetPathMirror {

MeetPathState read() {
  MeetPathMirrorValue& value = meetPathMirrorValue();
  std::lock_guard lock(value.mutex);
  return value.state;
}

void write(MeetPathState state) {
  MeetPathMirrorValue& value = meetPathMirrorValue();
  std::lock_guard lock(value.mutex);
  value.state = state;
}

}  // namespace MeetPathMirror
