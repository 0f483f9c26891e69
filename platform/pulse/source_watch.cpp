/*
 * Watches one PulseAudio source over a private connection and forwards its change events to a
 * callback. The watch method resolves the name to the server's index, registers State::onEvent and
 * subscribes; the loop thread then filters events by kind and index. State is shared with that
 * thread, so it is written under the loop lock and must outlive the connection.
 */
#include "platform/pulse/source_watch.h"

#include "platform/base/log.h"
#include "platform/pulse/pulse_context.h"
#include "platform/pulse/pulse_source_info.h"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>

namespace {

// Given to connecting, lookup and subscribing separately, so a watch may block for longer than
// this in all.
constexpr std::chrono::seconds kSourceWatchTimeout{5};

const Log& sourceWatchLog() {
  static const Log log(QStringLiteral("audio.sourcewatch"));
  return log;
}

}  // namespace

struct SourceChangeWatch::State {
  uint32_t sourceIndex = PA_INVALID_INDEX;
  std::function<void()> onChange;  // loop lock

  static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    // The type packs what was affected and what happened into one value, so each part is masked
    // out before comparing.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE) return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE) return;
    if (index != state->sourceIndex || !state->onChange) return;
    state->onChange();
  }
};

SourceChangeWatch::SourceChangeWatch(QString sourceName, std::unique_ptr<PulseContext> context,
                                     std::unique_ptr<State> state)
    : sourceName_(std::move(sourceName)), context_(std::move(context)), state_(std::move(state)) {}

std::unique_ptr<SourceChangeWatch> SourceChangeWatch::watch(const QString& sourceName,
                                                            std::function<void()> onChange) {
  if (sourceName.isEmpty()) return nullptr;
  auto context = std::make_unique<PulseContext>("Zoved source watch");
  auto state = std::make_unique<State>();
  {
    PulseContext::Locker lock(*context);
    QString error;
    pa_context* c = context->readyContextLocked(kSourceWatchTimeout, &error);
    if (!c) {
      sourceWatchLog().error(QStringLiteral("PulseAudio connection failed: %1").arg(error));
      return nullptr;
    }
    const std::optional<PulseSourceInfo> source = sourceInfoLocked(*context, c, sourceName.toUtf8(), kSourceWatchTimeout);
    if (!source) return nullptr;
    // Events carry an index and no name, so this is what onEvent compares.
    state->sourceIndex = source->index;
    state->onChange = std::move(onChange);
    // Registered before subscribing, so the first event already finds its handler.
    pa_context_set_subscribe_callback(c, &State::onEvent, state.get());
    if (!context->waitLocked(pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr),
                             kSourceWatchTimeout)) {
      sourceWatchLog().error(QStringLiteral("Subscribing to changes of %1 failed").arg(sourceName));
      // On return the state is freed before the context, so the callback must not keep pointing at
      // it.
      pa_context_set_subscribe_callback(c, nullptr, nullptr);
      return nullptr;
    }
  }
  return std::unique_ptr<SourceChangeWatch>(
      new SourceChangeWatch(sourceName, std::move(context), std::move(state)));
}

SourceChangeWatch::~SourceChangeWatch() {
  {
    // Under the loop lock no callback is running; after it none can start.
    PulseContext::Locker lock(*context_);
    state_->onChange = nullptr;
  }
  // Reset explicitly because state_, declared last, would otherwise be destroyed while the
  // connection could still call into it.
  context_.reset();
}
