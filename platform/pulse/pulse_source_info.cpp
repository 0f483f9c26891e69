/*
 * Makes libpulse's asynchronous source lookup a blocking call: the callback copies the answer into
 * a query on the caller's stack and signals the loop the caller waits on.
 */
#include "platform/pulse/pulse_source_info.h"

std::optional<PulseSourceInfo> sourceInfoLocked(PulseContext& client, pa_context* context, const QByteArray& name,
                                                std::chrono::milliseconds timeout) {
  struct Query {
    PulseLoop* loop;
    std::optional<PulseSourceInfo> info;
  } query{client.loop(), std::nullopt};
  const bool answered = client.waitLocked(
      pa_context_get_source_info_by_name(
          context, name.constData(),
          [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            auto* query = static_cast<Query*>(userdata);
            // A source found comes with eol 0, then a closing call ends the wait; an unknown name
            // brings only a negative eol, so info stays empty.
            if (eol) {
              PulseContext::signal(query->loop);
              return;
            }
            if (!info) return;
            query->info = PulseSourceInfo{info->index, info->sample_spec, info->channel_map, info->state};
          },
          &query),
      timeout);
  if (!answered) return std::nullopt;
  return query.info;
}
