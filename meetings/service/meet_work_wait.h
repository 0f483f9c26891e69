#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class HttpCancellation;

// Stops the work on one item: the requests that carry `http()` end, and the
// waits given this handle return early. Main thread only.
class MeetWorkCancellation {
 public:
  MeetWorkCancellation();
  ~MeetWorkCancellation();
  MeetWorkCancellation(const MeetWorkCancellation&) = delete;
  MeetWorkCancellation& operator=(const MeetWorkCancellation&) = delete;

  void cancel();
  bool isCancelled() const { return cancelled_; }
  // Handed to every request of the work.
  const std::shared_ptr<HttpCancellation>& http() const { return http_; }

  // `fn` runs once at cancel() (at once when already cancelled); the id
  // takes it back.
  std::uint64_t onCancel(std::function<void()> fn);
  void removeOnCancel(std::uint64_t id);

 private:
  bool cancelled_ = false;
  std::shared_ptr<HttpCancellation> http_;
  std::uint64_t nextID_ = 1;
  std::map<std::uint64_t, std::function<void()>> hooks_;
};

namespace MeetWorkWait {

// Waits `delay` on the process clock (Clock::shared(), so tests move it by
// hand); a cancellation cuts it short, which is no error. Resumes on the main
// thread's event loop, never inside the clock's own call.
QCoro::Task<> sleep(std::chrono::milliseconds delay, std::shared_ptr<MeetWorkCancellation> cancellation = {});

// The longest wait fromSeconds makes: a day, beyond any recording or poll.
inline constexpr double longestWaitSeconds = 86400;

// Seconds already clamped to a sane range, as whole milliseconds; 0 for
// what is not positive, at most longestWaitSeconds.
std::chrono::milliseconds fromSeconds(double clampedSeconds);

}  // namespace MeetWorkWait
