#pragma once

#include "meetings/service/meet_balance.h"
#include "meetings/service/meet_network_watcher.h"
#include "meetings/service/meet_ticket.h"
#include "meetings/service/meet_transcription_api.h"
#include "meetings/service/meet_upload_queue.h"
#include "platform/base/shared_instances.h"
#include "tests/support/scripted_network_path.h"

#include <QString>

#include <memory>
#include <optional>

// The process's balance store and upload queue as the application makes
// them, talking to the test service with the given account token (none: the
// account session's), over a scripted network path.
struct InstalledUploadQueue {
  MeetUploadQueue* queue = nullptr;
  ScriptedNetworkPath* path = nullptr;
};

inline InstalledUploadQueue installUploadQueue(std::optional<QString> token = QStringLiteral("account-token")) {
  MeetTokenSource tokens;
  if (token) tokens = [token] { return token; };
  SharedInstances::install(std::make_unique<MeetBalanceStore>(std::make_shared<ZovedBalanceProvider>(nullptr, tokens)));
  auto source = std::make_unique<ScriptedNetworkPath>();
  InstalledUploadQueue installed;
  installed.path = source.get();
  installed.queue = &SharedInstances::install(
      std::make_unique<MeetUploadQueue>(std::make_shared<ZovedTicketProvider>(nullptr, tokens),
                                        std::make_shared<LiveTranscriptionAPI>(),
                                        std::make_unique<MeetNetworkWatcher>(std::move(source))));
  return installed;
}
