#pragma once

#include "meetings/policy/meet_detection_policy.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class AudioProcesses;
class Timer;

// One change of a watched call application's microphone use.
struct MeetAppMicEvent {
  QString bundleID;  // the watched identifier as configured, also for a helper process
  bool isUsingMicrophone = false;
  bool operator==(const MeetAppMicEvent&) const = default;
};

// What the offer's owner holds of a detector.
class MeetingAppDetecting {
 public:
  virtual ~MeetingAppDetecting() = default;
  // Called on the main thread for every reported change.
  std::function<void(const MeetAppMicEvent&)> onChange;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void poll() = 0;
};

// Notices when a watched call application starts or stops taking microphone
// input, from the recording streams (source outputs) of other processes on
// the PulseAudio server: a stream counts as input while it is not corked.
// The server's stream events drive a scan at once and one trailing scan a
// second after the last event of a burst. Main thread only, except
// currentMeetingApp.
class MeetingAppDetector : public MeetingAppDetecting {
 public:
  explicit MeetingAppDetector(QList<DetectionApp> watching);
  // Tests pass their own connection to the server.
  MeetingAppDetector(QList<DetectionApp> watching, AudioProcesses& processes);
  ~MeetingAppDetector() override;
  MeetingAppDetector(const MeetingAppDetector&) = delete;
  MeetingAppDetector& operator=(const MeetingAppDetector&) = delete;

  // Does nothing when already running or when nothing is watched.
  void start() override;
  // Forgets all state; does nothing when not running.
  void stop() override;
  // One scan now.
  void poll() override;
  bool isRunning() const { return isRunning_; }

  // The first application of `among`, in its order, with a process (itself
  // or a helper) taking microphone input now, ours left out. Keeps no state;
  // callable from any thread.
  static std::optional<DetectionApp> currentMeetingApp(const QList<DetectionApp>& among,
                                                       const std::optional<QString>& ownBundleID);
  static std::optional<DetectionApp> currentMeetingApp(const QList<DetectionApp>& among,
                                                       const std::optional<QString>& ownBundleID,
                                                       AudioProcesses& processes);

 private:
  void streamsChanged();
  void scan();

  QList<DetectionApp> watchedApps_;
  AudioProcesses& processes_;
  std::map<uint32_t, QString> appIDs_;  // recognised stream -> watched bundleID
  std::map<QString, bool> lastState_;   // last reported use per watched bundleID
  std::unique_ptr<Timer> followUp_;     // the trailing scan
  bool isRunning_ = false;
  // Work queued from PulseAudio's thread runs only while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
