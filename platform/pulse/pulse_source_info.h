#pragma once

#include "platform/pulse/pulse_context.h"

#include <pulse/introspect.h>

#include <QByteArray>

#include <chrono>
#include <optional>

// What the server says of one source, looked up by its name.
struct PulseSourceInfo {
  uint32_t index = PA_INVALID_INDEX;
  pa_sample_spec spec{};
  pa_channel_map map{};
  pa_source_state_t state = PA_SOURCE_INVALID_STATE;
};

// Lock held. None when the server has no source of that name or did not
// answer within `timeout`.
std::optional<PulseSourceInfo> sourceInfoLocked(PulseContext& client, pa_context* context, const QByteArray& name,
                                                std::chrono::milliseconds timeout);
