#pragma once

#include "meetings/service/meet_api_error.h"

#include <mutex>

// The latest network path, one value for the whole process, readable from
// any thread. `unknown` until the first path update.
namespace MeetPathMirror {

namespace detail {
inline std::mutex& mutex() {
  static std::mutex instance;
  return instance;
}
inline MeetPathState& value() {
  static MeetPathState state = MeetPathState::unknown;
  return state;
}
}  // namespace detail

inline MeetPathState read() {
  std::lock_guard lock(detail::mutex());
  return detail::value();
}

inline void write(MeetPathState state) {
  std::lock_guard lock(detail::mutex());
  detail::value() = state;
}

}  // namespace MeetPathMirror
