/*
 * Assembles the upload queue from the ticket provider and the transcription API in makeShared(),
 * and gives access to the one instance that SharedInstances holds. Callers get a reference and own
 * nothing.
 */
#include "meetings/service/meet_composition.h"

#include "meetings/service/meet_network_watcher.h"
#include "meetings/service/meet_ticket.h"
#include "meetings/service/meet_transcription_api.h"
#include "meetings/service/meet_upload_queue.h"
#include "platform/base/shared_instances.h"

std::unique_ptr<MeetUploadQueue> MeetUploadQueue::makeShared() {
  // The ticket provider reads the account's access token at each request.
  return std::make_unique<MeetUploadQueue>(std::make_shared<ZovedTicketProvider>(),
                                           std::make_shared<LiveTranscriptionAPI>());
}

namespace MeetComposition {

MeetUploadQueue& uploadQueue() { return SharedInstances::get<MeetUploadQueue>(); }

}  // namespace MeetComposition
