/*
 * Builds a small configuration document as JSON text, and puts a document in force by caching it
 * before a new store starts.
 */
#include "tests/support/meet_config_documents.h"

#include "meetings/config/meet_config_settings.h"
#include "meetings/config/meet_config_store.h"
#include "platform/base/shared_instances.h"

#include <memory>

namespace MeetConfigDocuments {

// switches(true, false) gives
// {"feature":{"enabled":true,"transcriber_enabled":false,"meeting_mcp_enabled":false}}.
QByteArray switches(bool meetings, bool transcriber, bool meetingMcp) {
  const auto text = [](bool on) { return on ? QByteArray("true") : QByteArray("false"); };
  return R"({"feature":{"enabled":)" + text(meetings) + R"(,"transcriber_enabled":)" + text(transcriber) +
         R"(,"meeting_mcp_enabled":)" + text(meetingMcp) + "}}";
}

void useCached(const QByteArray& document) {
  // The payload has to be in the cache before start(), or the new store would begin without it.
  MeetConfigSettings::shared().setCachedPayload(document);
  SharedInstances::install(std::make_unique<MeetConfigStore>()).start();
}

}  // namespace MeetConfigDocuments
