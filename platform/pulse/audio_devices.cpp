/*
 * Turns asynchronous PulseAudio introspection into blocking answers about sources and defaults,
 * and reports source changes on the main queue. One connection, made on first need and replaced
 * once it is no longer ready, serves an instance's queries. These take the state mutex first and
 * the loop lock second, then wait while a callback on the loop thread fills in a Query on their
 * stack. Changes travel the other way: a server event reaches postChange, which queues a
 * main-thread task that runs the stored callback.
 */
#include "platform/pulse/audio_devices.h"

#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/shared_instances.h"
#include "platform/pulse/pulse_context.h"
#include "platform/pulse/pulse_source_info.h"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <atomic>
#include <mutex>

namespace {

// Handed to each wait separately, not to a query as a whole: a first query can spend it on
// connecting, again on subscribing and again on its own answer.
constexpr std::chrono::seconds kTimeout{5};

const Log& audioLog() {
  static const Log log(QStringLiteral("audio.devices"));
  return log;
}

// A missing list and a missing key both read as an empty string, so callers can compare without a
// null check.
QString proplistValue(pa_proplist* props, const char* key) {
  const char* value = props ? pa_proplist_gets(props, key) : nullptr;
  return value ? QString::fromUtf8(value) : QString();
}

}  // namespace

struct AudioDevices::State {
  std::mutex mutex;  // guards context and onChanged
  std::unique_ptr<PulseContext> context;
  pa_context* subscribed = nullptr;  // loop lock; the context that reports changes
  std::function<void()> onChanged;
  // Weak, because a shared_ptr to itself would keep the state alive for good.
  std::weak_ptr<State> self;
  std::atomic<bool> changePending{false};
  // Loop thread only.
  bool defaultKnown = false;
  QString lastDefaultSource;

  // Loop thread: never takes `mutex` (a caller may hold it while it waits
  // for the loop); the main thread reads the callback.
  void postChange() {
    // Three events before the main queue gets its turn give one task: the first exchange returns
    // false and posts, the other two return true and leave.
    if (changePending.exchange(true)) return;
    std::weak_ptr<State> weak = self;
    MainQueue::async([weak] {
      auto state = weak.lock();
      if (!state) return;
      // Cleared before the callback is read and run, so a change that arrives meanwhile queues
      // another call instead of being lost.
      state->changePending = false;
      std::function<void()> callback;
      {
        std::lock_guard lock(state->mutex);
        // Copied so that it runs without the mutex; the callback may then call inputDevices() or
        // setOnDevicesChanged(), which lock it themselves.
        callback = state->onChanged;
      }
      if (callback) callback();
    });
  }

  static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    const QString current =
        info && info->default_source_name ? QString::fromUtf8(info->default_source_name) : QString();
    // The first answer only sets the baseline; after it, "a" then "a" reports nothing and "a" then
    // "b" reports a change. The baseline outlives a reconnect, so a default that changed while the
    // connection was down is reported by the first answer on the new one.
    const bool changed = state->defaultKnown && current != state->lastDefaultSource;
    state->defaultKnown = true;
    state->lastDefaultSource = current;
    if (changed) state->postChange();
  }

  static void onEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    // The type also carries whether the object is new, changed or removed; masking that off treats
    // the three alike.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
      state->postChange();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      // Server events cover the default sink too; only a new default source counts.
      if (pa_operation* op = pa_context_get_server_info(c, &State::onServerInfo, state)) pa_operation_unref(op);
    }
  }
};

// The context (and with it every callback that points at the state) goes
// before the state does.
AudioDevices::AudioDevices() : state_(std::make_shared<State>()) { state_->self = state_; }

AudioDevices::~AudioDevices() {
  std::unique_ptr<PulseContext> context;
  {
    std::lock_guard lock(state_->mutex);
    context = std::move(state_->context);
  }
  context.reset();
}

AudioDevices& AudioDevices::shared() { return SharedInstances::get<AudioDevices>(); }

// The callback is stored before connecting, so the first reported change already finds it. The
// lock ends before ensureConnected(), which takes the same mutex. If connecting fails, the
// callback stays stored and the next query's attempt sets up the reports.
void AudioDevices::setOnDevicesChanged(std::function<void()> callback) {
  {
    std::lock_guard lock(state_->mutex);
    state_->onChanged = std::move(callback);
  }
  ensureConnected();
}

// The loop lock taken here ends with the call, so callers lock again before using the connection.
// The mutex they hold keeps state_->subscribed from being replaced in between.
PulseContext* AudioDevices::connectedContext() {
  // Called with state_->mutex held.
  if (!state_->context) state_->context = std::make_unique<PulseContext>("Zoved devices");
  PulseContext& client = *state_->context;
  // The loop thread cannot wait for an answer that it has to deliver itself.
  if (client.inLoopThread()) return nullptr;
  PulseContext::Locker loopLock(client);
  // The pointer stays set when the server drops the connection, so the context's state is asked as
  // well.
  if (state_->subscribed && pa_context_get_state(state_->subscribed) == PA_CONTEXT_READY) return &client;
  // The server went away since (or never answered): start over.
  client.disconnectLocked();
  // Cleared before the wait below, so that a failed reconnect leaves no pointer to the old
  // context.
  state_->subscribed = nullptr;
  QString error;
  pa_context* context = client.readyContextLocked(kTimeout, &error);
  if (!context) {
    audioLog().error(QStringLiteral("PulseAudio connection failed: %1").arg(error));
    return nullptr;
  }
  pa_context_set_subscribe_callback(context, &State::onEvent, state_.get());
  // Learns the current default, so that only later changes are reported.
  if (pa_operation* info = pa_context_get_server_info(context, &State::onServerInfo, state_.get())) {
    pa_operation_unref(info);
  }
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
  // Once subscribed, no change after this call goes unreported.
  if (!client.waitLocked(pa_context_subscribe(context, mask, nullptr, nullptr), kTimeout)) {
    audioLog().error(QStringLiteral("Subscribing to source changes failed"));
  }
  state_->subscribed = context;
  return &client;
}

void AudioDevices::ensureConnected() {
  std::lock_guard lock(state_->mutex);
  connectedContext();
}

std::vector<AudioInputDevice> AudioDevices::inputDevices() {
  // The callback is a plain C function pointer and can capture nothing, so all it touches travels
  // in here through userdata.
  struct Query {
    PulseLoop* loop;
    std::vector<AudioInputDevice> devices;
  };
  // Held for the whole query: queries from several threads run one after another, and none
  // replaces the context under another.
  std::lock_guard lock(state_->mutex);
  PulseContext* client = connectedContext();
  if (!client) return {};
  Query query{client->loop(), {}};
  PulseContext::Locker loopLock(*client);
  const bool listed = client->waitLocked(
      pa_context_get_source_info_list(
          state_->subscribed,
          [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            auto* query = static_cast<Query*>(userdata);
            // Each source comes in a call of its own, and a last call with eol set ends the list
            // without one. Three sources make four calls, and only the fourth signals.
            if (eol) {
              PulseContext::signal(query->loop);
              return;
            }
            if (!info || info->monitor_of_sink != PA_INVALID_INDEX) return;
            AudioInputDevice device;
            device.uid = QString::fromUtf8(info->name);
            device.name = QString::fromUtf8(info->description ? info->description : info->name);
            // Either sign is enough. A headset with form factor "headset" on bus "usb" matches
            // neither, and absent properties count as no match.
            device.builtIn = proplistValue(info->proplist, PA_PROP_DEVICE_FORM_FACTOR) == QLatin1String("internal") ||
                             proplistValue(info->proplist, PA_PROP_DEVICE_BUS) == QLatin1String("pci");
            query->devices.push_back(std::move(device));
          },
          &query),
      kTimeout);
  // The caller gets an empty list both for a failure and for a machine without inputs; only the
  // log tells them apart.
  if (!listed) {
    audioLog().error(QStringLiteral("Listing sources failed"));
    return {};
  }
  return std::move(query.devices);
}

std::optional<QString> AudioDevices::defaultInputUid() {
  struct Query {
    PulseLoop* loop;
    QString name;
  };
  std::lock_guard lock(state_->mutex);
  PulseContext* client = connectedContext();
  if (!client) return std::nullopt;
  Query query{client->loop(), {}};
  PulseContext::Locker loopLock(*client);
  const bool answered = client->waitLocked(
      pa_context_get_server_info(
          state_->subscribed,
          [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* query = static_cast<Query*>(userdata);
            if (info && info->default_source_name) query->name = QString::fromUtf8(info->default_source_name);
            // Signalled even without info, so that a failed request wakes the caller too.
            PulseContext::signal(query->loop);
          },
          &query),
      kTimeout);
  if (!answered || query.name.isEmpty()) return std::nullopt;
  return query.name;
}

std::optional<AudioSourceFacts> AudioDevices::sourceFacts(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  PulseContext* client = connectedContext();
  if (!client) return std::nullopt;
  PulseContext::Locker loopLock(*client);
  const std::optional<PulseSourceInfo> source = sourceInfoLocked(*client, state_->subscribed, name.toUtf8(), kTimeout);
  if (!source) return std::nullopt;
  AudioSourceFacts facts;
  facts.channels = source->spec.channels;
  // PA_SOURCE_IS_OPENED covers running and idle only. Suspended is added because the server
  // resumes such a source when a recording stream connects to it.
  facts.usable = PA_SOURCE_IS_OPENED(source->state) || source->state == PA_SOURCE_SUSPENDED;
  return facts;
}

// Touches no instance state, so it needs no mutex and can run beside an instance's queries.
std::optional<AudioServerDefaults> AudioDevices::queryServerDefaults() {
  struct Query {
    PulseLoop* loop;
    bool answered = false;
    AudioServerDefaults defaults;
  };
  PulseContext client("Zoved devices");
  // Declared after client, so the lock is released before the connection it belongs to is
  // destroyed.
  PulseContext::Locker loopLock(client);
  QString error;
  pa_context* context = client.readyContextLocked(kTimeout, &error);
  if (!context) {
    audioLog().error(QStringLiteral("PulseAudio connection failed: %1").arg(error));
    return std::nullopt;
  }
  Query query{client.loop()};
  // The wait's result is not needed: only a reply with info sets answered. That also tells a
  // server with no defaults, which gives two empty fields, from one that gave no answer.
  client.waitLocked(pa_context_get_server_info(
                        context,
                        [](pa_context*, const pa_server_info* info, void* userdata) {
                          auto* query = static_cast<Query*>(userdata);
                          if (info) {
                            query->answered = true;
                            // An unset default reads as null or empty, depending on the server.
                            if (info->default_source_name && *info->default_source_name) {
                              query->defaults.source = QString::fromUtf8(info->default_source_name);
                            }
                            if (info->default_sink_name && *info->default_sink_name) {
                              query->defaults.sink = QString::fromUtf8(info->default_sink_name);
                            }
                          }
                          PulseContext::signal(query->loop);
                        },
                        &query),
                    kTimeout);
  client.disconnectLocked();
  if (!query.answered) return std::nullopt;
  return query.defaults;
}
