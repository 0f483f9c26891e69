/*
 * Connects the meeting upload queue to the code around it. connectSeams gives the transcriber
 * controller and the store callbacks that look the queue up when they run, while startAtLaunch
 * takes the queue at once, sets its finish callback and resumes pending work.
 */
#include "app/meeting_uploads.h"

#include "meetings/config/meet_config.h"
#include "meetings/service/meet_composition.h"
#include "meetings/service/meet_upload_queue.h"
#include "messaging/notifications/notification_manager.h"
#include "meetings/store/meeting_store.h"
#include "meetings/store/transcriber_controller.h"

namespace MeetingUploads {

void connectSeams() {
  // Each reaches the queue at call time, so it is made on first use.
  TranscriberController::shared().onItemQueued = [](QUuid id) { MeetComposition::uploadQueue().enqueue(id); };
  MeetingStore& store = MeetingStore::shared();
  store.cancelQueuedWork = [](QUuid id) { MeetComposition::uploadQueue().cancel(id); };
}

void startAtLaunch() {
  MeetUploadQueue& queue = MeetComposition::uploadQueue();
  // Set before the permission check and the resumes, so an item that finishes during a resume
  // already has its notification handler.
  queue.onItemFinished = [](const MeetItem& item) {
    NotificationManager::shared().postMeetingResultNotification(rawValue(item.kind),
                                                                item.status == MeetItemStatus::ready, item.title,
                                                                item.id);
  };
  if (!MeetConfig::mayFinishStartedWork()) return;
  queue.resumePendingAtLaunch();
  queue.resumeWaitingForNetwork();
}

}  // namespace MeetingUploads
