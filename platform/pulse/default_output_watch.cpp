/*
 * Remembers the name of the default sink and calls back when it differs. start() connects, asks
 * for the server's details once as a baseline and subscribes to server events; each event makes
 * onEvent ask again, and onServerInfo compares the answer with the remembered name. The callbacks
 * hold a raw pointer to the state, so stop() ends the connection before it lets the state go.
 */
#include "platform/pulse/default_output_watch.h"

#include "platform/base/log.h"
#include "platform/pulse/pulse_context.h"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>

namespace {

constexpr std::chrono::seconds kWatchTimeout{5};

const Log& outputWatchLog() {
  static const Log log(QStringLiteral("audio-output"));
  return log;
}

}  // namespace

// Touched only on the loop thread (or under the loop lock).
struct DefaultOutputWatch::State {
  std::function<void(QByteArray)> onChanged;
  // Tells "no answer yet" from "no default sink", since an empty name is a valid answer.
  bool known = false;
  QByteArray current;

  static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    const QByteArray name = info && info->default_sink_name ? QByteArray(info->default_sink_name) : QByteArray();
    // With answers A, A, B only B is reported: the first is the baseline and the second changes
    // nothing.
    const bool changed = state->known && name != state->current;
    state->known = true;
    state->current = name;
    if (changed && state->onChanged) state->onChanged(name);
  }

  static void onEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t, void* userdata) {
    // Server events carry no detail: ask which sink is the default now.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    if (pa_operation* op = pa_context_get_server_info(c, &State::onServerInfo, userdata)) pa_operation_unref(op);
  }
};

DefaultOutputWatch::DefaultOutputWatch() = default;

DefaultOutputWatch::~DefaultOutputWatch() { stop(); }

std::expected<void, QString> DefaultOutputWatch::start(std::function<void(QByteArray)> onChanged) {
  stop();
  context_ = std::make_unique<PulseContext>("Zoved output watch");
  state_ = std::make_shared<State>();
  state_->onChanged = std::move(onChanged);
  // Doubles as the outcome: still empty after the block means the watch is running.
  QString error;
  {
    PulseContext::Locker lock(*context_);
    pa_context* context = context_->readyContextLocked(kWatchTimeout, &error);
    if (context) {
      pa_context_set_subscribe_callback(context, &State::onEvent, state_.get());
      // Requests are answered in order: the baseline arrives before any
      // change that the subscription reports.
      if (pa_operation* info = pa_context_get_server_info(context, &State::onServerInfo, state_.get())) {
        pa_operation_unref(info);
      }
      if (!context_->waitLocked(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr),
                                kWatchTimeout)) {
        error = QStringLiteral("Subscribing to server changes failed");
      }
    }
  }
  // Handled after the block, because stop() destroys the context that the lock refers to.
  if (!error.isEmpty()) {
    outputWatchLog().error(QStringLiteral("Default output watch failed: %1").arg(error));
    stop();
    return std::unexpected(error);
  }
  return {};
}

void DefaultOutputWatch::stop() {
  if (!context_) return;
  {
    // Held only for the disconnect; it must be released before the context is destroyed.
    PulseContext::Locker lock(*context_);
    context_->disconnectLocked();
  }
  // Joins PulseAudio's thread: no callback runs after this.
  context_.reset();
  // Last, since callbacks could use it until the thread was joined.
  state_.reset();
}
