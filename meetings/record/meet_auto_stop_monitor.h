#pragma once

#include "meetings/policy/meet_auto_stop_policy.h"
#include "meetings/store/meet_item.h"
#include "platform/base/notification_center.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Timer;

// Ends a recording by itself when the call is over (every watched call
// application that held the microphone let it go and stayed off it for
// `afterCallSeconds`) or when neither track heard sound for
// `silenceMinutes`. It learns of microphone use from `meetAppMicUsageChanged`
// and decides through MeetAutoStopPolicy. Every moment it compares is a
// Clock::monotonicNow() reading (the start, the last sound, the release),
// so a wall clock set meanwhile moves none of them. Main thread only; the
// owner calls stop() when the recording ends for another reason.
class MeetAutoStopMonitor {
 public:
  using Reading = MeetAutoStopPolicy::Reading;

  MeetAutoStopMonitor(MeetAutoStopRules rules, Reading startedAt, std::optional<QString> callApp,
                      std::function<std::optional<Reading>()> lastSound, std::function<void()> pollMicUsage,
                      double pollSeconds, std::function<void(MeetStopReason)> onStop);
  ~MeetAutoStopMonitor();
  MeetAutoStopMonitor(const MeetAutoStopMonitor&) = delete;
  MeetAutoStopMonitor& operator=(const MeetAutoStopMonitor&) = delete;

  void start();
  // Ends watching without stopping the recording.
  void stop();

  double pollSeconds() const { return pollSeconds_; }
  std::size_t holderCount() const { return static_cast<std::size_t>(holders_.size()); }

 private:
  void handle(const QString& app, bool using_);
  void armSilence();
  void evaluate();
  void logStateIfDue();
  void fire(MeetStopReason reason);

  MeetAutoStopRules rules_;
  Reading startedAt_;
  std::function<std::optional<Reading>()> lastSound_;
  std::function<void()> pollMicUsage_;
  double pollSeconds_;
  std::function<void(MeetStopReason)> onStop_;
  QSet<QString> holders_;
  std::optional<Reading> holdersEmptySince_;
  std::unique_ptr<Timer> callTimer_;
  std::unique_ptr<Timer> silenceTimer_;
  std::unique_ptr<Timer> pollTimer_;
  ObserverToken observer_;
  bool didStop_ = false;
  std::optional<Reading> lastStateLog_;
  // Queued work runs only while the monitor lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
