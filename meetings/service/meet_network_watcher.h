#pragma once

#include "meetings/service/meet_api_error.h"
#include "platform/base/notification_center.h"
#include "platform/net/network_path.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Follows the device's network path for work that waits for the network:
// keeps the process-wide path mirror current and tells its owner when trying
// again is worthwhile ("network_back", "path_change", "wake", "active").
// Main thread, except the path mirror, which any thread reads. There is no
// stop: the watcher lives as long as its owner.
class MeetNetworkWatcher {
 public:
  // Without a source, the desktop's own (NetworkPathSource::system()).
  explicit MeetNetworkWatcher(std::unique_ptr<NetworkPathSource> source = nullptr);
  ~MeetNetworkWatcher();
  MeetNetworkWatcher(const MeetNetworkWatcher&) = delete;
  MeetNetworkWatcher& operator=(const MeetNetworkWatcher&) = delete;

  // Called on the main thread with the trigger name, synchronously when a
  // trigger fires; set by the owner.
  std::function<void(QString)> onWorthTrying;

  // True while the owner has items waiting for the network; the triggers
  // that only matter to parked work stay silent otherwise.
  void setHasParkedWork(bool parked) { hasParkedWork_ = parked; }
  bool hasParkedWork() const { return hasParkedWork_; }

  // Starts the path source and watches wake and activation. A second call
  // does nothing.
  void start();

  // The latest path, from any thread.
  static MeetPathState pathState();

  // The verbose diagnostics line of one fired trigger.
  static QString triggerLine(const QString& trigger, MeetPathState path, int interfaces);

 private:
  void handlePath(bool satisfied, int interfaces);
  void fire(const QString& trigger, bool onlyIfParked, int interfaces);

  std::unique_ptr<NetworkPathSource> source_;
  bool hasParkedWork_ = false;
  bool isStarted_ = false;
  bool wasSatisfied_ = true;
  std::vector<ObserverToken> observers_;
  // Work queued for the main thread checks this before touching the watcher.
  std::shared_ptr<MeetNetworkWatcher*> self_;
};
