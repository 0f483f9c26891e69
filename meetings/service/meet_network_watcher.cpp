/*
 * Turns path updates, wake-ups and activations into calls of onWorthTrying. A path update is
 * written to the mirror on the source's thread, then queued to the main thread for handlePath;
 * wake and activation go straight to fire(). There, triggers meant only for parked work are
 * dropped when none is parked, and the rest are logged and reported.
 */
#include "meetings/service/meet_network_watcher.h"

#include "core/diagnostics_log.h"
#include "meetings/service/meet_path_mirror.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/desktop/application.h"
#include "platform/desktop/session_events.h"

namespace {

const Log& networkWatcherLog() {
  static const Log log(QStringLiteral("meet.network"));
  return log;
}

}  // namespace

MeetNetworkWatcher::MeetNetworkWatcher(std::unique_ptr<NetworkPathSource> source)
    : source_(source ? std::move(source) : NetworkPathSource::system()),
      self_(std::make_shared<MeetNetworkWatcher*>(this)) {}

// The source goes first, so no update arrives for a watcher half gone.
MeetNetworkWatcher::~MeetNetworkWatcher() { source_.reset(); }

MeetPathState MeetNetworkWatcher::pathState() { return MeetPathMirror::read(); }

QString MeetNetworkWatcher::triggerLine(const QString& trigger, MeetPathState path, int interfaces) {
  // Unknown is written as 0 too, so the line does not tell it from unsatisfied.
  const QString satisfied = path == MeetPathState::satisfied ? QStringLiteral("1") : QStringLiteral("0");
  return QStringLiteral("MEET_NETWORK_TRIGGER trigger=") + trigger + QStringLiteral(" satisfied=") + satisfied +
         QStringLiteral(" ifaces=") + QString::number(interfaces);
}

void MeetNetworkWatcher::start() {
  if (isStarted_) return;
  isStarted_ = true;

  // self_ owns a small cell holding the watcher's address, not the watcher itself. Capturing it
  // strongly would keep the cell alive after the watcher is destroyed, and lock() would then yield
  // a dangling address.
  std::weak_ptr<MeetNetworkWatcher*> weak = self_;
  source_->start([weak](const NetworkPathUpdate& update) {
    // Written here, on the source's thread, so that readers anywhere see
    // the new path before the main thread gets to it.
    MeetPathMirror::write(update.satisfied ? MeetPathState::satisfied : MeetPathState::unsatisfied);
    MainQueue::async([weak, update] {
      if (std::shared_ptr<MeetNetworkWatcher*> alive = weak.lock()) {
        (*alive)->handlePath(update.satisfied, update.interfaceCount);
      }
    });
  });

  NotificationCenter& center = NotificationCenter::defaultCenter();
  const auto observe = [&](const QString& name, const QString& trigger) {
    // Wake and activation bring no interface count, so their diagnostics line shows ifaces=-1.
    // Both matter only to parked work.
    observers_.emplace_back(center, center.addObserver(name, NotificationCenter::Delivery::MainQueue,
                                                       [weak, trigger](const Notification&) {
                                                         if (std::shared_ptr<MeetNetworkWatcher*> alive = weak.lock()) {
                                                           (*alive)->fire(trigger, true, -1);
                                                         }
                                                       }));
  };
  observe(SessionEvents::didWakeNotification, QStringLiteral("wake"));
  observe(Application::didBecomeActiveNotification, QStringLiteral("active"));
  SessionEvents::shared().start();
  Application::shared().watchActivation();
}

void MeetNetworkWatcher::handlePath(bool satisfied, int interfaces) {
  networkWatcherLog().info(QStringLiteral("meet network path satisfied=%1 interfaces=%2")
                               .arg(satisfied ? 1 : 0)
                               .arg(interfaces));
  // Losing the network fires nothing; it is only remembered for the next update.
  if (satisfied) {
    // The first satisfied update after start is no return of the network.
    if (!wasSatisfied_) {
      // Fires even when nothing is parked, unlike the other triggers.
      fire(QStringLiteral("network_back"), false, interfaces);
    } else {
      fire(QStringLiteral("path_change"), true, interfaces);
    }
  }
  // Updated last, because the choice above needs the previous state. Updates of true, false, true,
  // true give path_change, nothing, network_back, path_change.
  wasSatisfied_ = satisfied;
}

void MeetNetworkWatcher::fire(const QString& trigger, bool onlyIfParked, int interfaces) {
  if (onlyIfParked && !hasParkedWork_) return;
  networkWatcherLog().info(QStringLiteral("meet network worth a try: ") + trigger);
  DiagnosticsLog::verbose([trigger, interfaces] { return triggerLine(trigger, pathState(), interfaces); });
  // A copy: the callback may replace itself.
  if (const std::function<void(QString)> callback = onWorthTrying) callback(trigger);
}
