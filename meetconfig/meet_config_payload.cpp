/*
 * Gives a default-constructed payload for any input, without reading the bytes.
 */
#include "meetconfig/meet_config_payload.h"

std::expected<MeetConfigPayload, QString> MeetConfigPayload::decode(const QByteArray& json) {
  Q_UNUSED(json);
  return MeetConfigPayload{};
}
