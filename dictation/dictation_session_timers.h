#pragma once

#include "dictation/hold_to_talk_threshold.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Timer;

// The clocks of a push-to-talk or hands-free session: the hold threshold
// after a press, the release tail after a release, and the tick that checks
// a recording session against its two limits (length and silence). All run
// on Clock, so tests drive them. Main thread.
class DictationSessionTimers {
 public:
  static constexpr double releaseTailSeconds = 0.3;
  static constexpr double idleSessionTimeoutSeconds = 60;
  static constexpr std::chrono::milliseconds limitTickInterval{100};

  DictationSessionTimers();
  ~DictationSessionTimers();
  DictationSessionTimers(const DictationSessionTimers&) = delete;
  DictationSessionTimers& operator=(const DictationSessionTimers&) = delete;

  // Reads this press's threshold from remote configuration; `reached`
  // runs once the key was held that long.
  void startHoldWait(std::function<void()> reached);
  void cancelHoldWait();
  // The threshold of the latest press.
  double holdThreshold() const { return holdThreshold_; }

  // A press within the tail continues the session.
  void startReleaseTail(std::function<void()> ended);
  void cancelReleaseTail();
  // For a stop that may run inside the tail's own callback: the timer goes
  // once that returns.
  void dropReleaseTailLater();

  // Every tick interval until stopped; a new session may report its
  // length limit again.
  void startLimitTicks(std::function<void()> tick);
  // Stops the ticks from inside one (the timer stays until dropped).
  void pauseLimitTicks();
  void dropLimitTicksLater();
  void cancelLimitTicks();

  enum class Limit { none, length, silence };
  // Which limit a session recording since `recordingStart`, last voiced at
  // `lastVoice`, has reached at `now`; the length limit first.
  static Limit limitReached(const QDateTime& recordingStart, const std::optional<QDateTime>& lastVoice,
                            const QDateTime& now, double maxLengthSeconds);
  // True the first time a session reaches its length limit.
  bool noteLengthLimitReported();

 private:
  static void dropLater(std::unique_ptr<Timer>& timer);

  std::unique_ptr<Timer> holdWait_;
  std::unique_ptr<Timer> releaseTail_;
  std::unique_ptr<Timer> limitTicks_;
  double holdThreshold_ = HoldToTalkThreshold::defaultSeconds;
  bool lengthLimitReported_ = false;
};
