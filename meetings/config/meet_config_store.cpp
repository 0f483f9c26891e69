/*
 * Resolves the built-in document at construction, then lays the cached or the fetched document
 * over it. loadCache() and fetch() take the same path: decode, overlay on defaults_, then apply(),
 * which updates current_ and the mirror before it tells listeners. start() loads the cache ahead
 * of the first refresh(), and each remote configuration update leads to another one. The members
 * belong to the main thread; the mirror has its own mutex for readers elsewhere.
 */
#include "meetings/config/meet_config_store.h"

#include "core/diagnostics_log.h"
#include "core/notification_names.h"
#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_payload.h"
#include "meetings/config/meet_config_resolver.h"
#include "meetings/config/meet_config_settings.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/shared_instances.h"
#include "platform/net/http_client.h"

#include <QFile>

#include <chrono>
#include <mutex>

namespace {

const Log& meetConfigStoreLog() {
  static const Log l(QStringLiteral("meet.config"));
  return l;
}

constexpr std::chrono::seconds fetchTimeout{10};

// The copy of the published snapshot that other threads read. It starts
// from its own run of the loader (silently) and follows every apply.
struct Mirror {
  // A thread that calls snapshot() before the first apply() gets the built-in values, without a
  // store having to exist.
  Mirror() : value(MeetConfigLoader::bundledSnapshot().value_or(MeetConfigSnapshot::unavailable())) {}
  std::mutex mutex;
  MeetConfigSnapshot value;
};

Mirror& mirror() { return SharedInstances::get<Mirror>(); }

}  // namespace

std::optional<MeetConfigSnapshot> MeetConfigLoader::bundledSnapshot() {
  const std::optional<QString> path = Bundle::main().pathForResource(resourceName, QStringLiteral("json"));
  if (!path) return std::nullopt;
  QFile file(*path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // readAll() has no failure result of its own, so a read error can be told from a short or empty
  // file only by asking afterwards.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  const std::expected<MeetConfigPayload, QString> payload = MeetConfigPayload::decode(bytes);
  if (!payload) return std::nullopt;
  return MeetConfigResolver::snapshot(*payload);
}

MeetConfigStore::MeetConfigStore() {
  if (std::optional<MeetConfigSnapshot> bundled = MeetConfigLoader::bundledSnapshot()) {
    defaults_ = std::move(*bundled);
  } else {
    meetConfigStoreLog().error(QStringLiteral("meet config: bundled defaults missing or incomplete"));
    DiagnosticsLog::event(QStringLiteral("MEET_CONFIG_BUNDLED_INVALID"), DiagnosticsLog::Level::error);
    defaults_ = MeetConfigSnapshot::unavailable();
  }
  // Set directly and not through apply(), so construction sends no signal or notification.
  current_ = defaults_;
}

MeetConfigStore::~MeetConfigStore() {
  // The coroutine holds its own share of the cancellation object and only a QPointer to the store,
  // so it can still resume after this and end without touching the store.
  if (fetchCancellation_) fetchCancellation_->cancel();
}

MeetConfigStore& MeetConfigStore::shared() { return SharedInstances::get<MeetConfigStore>(); }

MeetConfigSnapshot MeetConfigStore::snapshot() {
  Mirror& m = mirror();
  std::lock_guard lock(m.mutex);
  return m.value;
}

void MeetConfigStore::loadCache() {
  if (didLoadCache_) return;
  // Set before the work: a listener woken by apply() below may call loadCache() again and must
  // return at once.
  didLoadCache_ = true;

  QString source = QStringLiteral("bundled");
  if (const std::optional<QByteArray> cached = MeetConfigSettings::shared().cachedPayload()) {
    // Bytes that no longer decode stay stored; the built-in values rule.
    if (const std::expected<MeetConfigPayload, QString> payload = MeetConfigPayload::decode(*cached)) {
      apply(MeetConfigResolver::overlay(defaults_, *payload));
      source = QStringLiteral("cache");
    }
  }
  // The source stays "bundled" both when nothing is cached and when the cached bytes do not
  // decode; enabled is the switch as it stands after the overlay.
  DiagnosticsLog::event(QStringLiteral("MEET_CONFIG_LOADED source=%1 enabled=%2")
                            .arg(source)
                            .arg(current_.feature.enabled ? 1 : 0));
}

void MeetConfigStore::start() {
  if (didStart_) return;
  didStart_ = true;
  // Comes before the fetch, so the last served values are in force while the request runs and stay
  // in force if it fails.
  loadCache();

  QPointer<MeetConfigStore> self(this);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  configObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::remoteConfigUpdated, NotificationCenter::Delivery::MainQueue,
                                 [self](const Notification&) {
                                   // The refresh is queued and not run inside the delivery, and
                                   // self is tested when its turn comes, as the store may be gone
                                   // by then.
                                   MainQueue::async([self] {
                                     if (self) self->refresh();
                                   });
                                 }));
  refresh();
}

void MeetConfigStore::refresh() {
  if (fetchCancellation_) fetchCancellation_->cancel();
  // Each fetch gets a new object. The old one stays cancelled for the coroutine that holds it,
  // while sharing a single object would cancel the new fetch along with the old.
  auto cancellation = std::make_shared<HttpCancellation>();
  fetchCancellation_ = cancellation;
  QPointer<MeetConfigStore> self(this);
  MainQueue::async([self, cancellation] {
    if (self) fetch(self, cancellation);
  });
}

// Static, with both arguments by value: they live in the coroutine's frame across the co_await,
// where a plain this pointer could dangle.
QCoro::Task<> MeetConfigStore::fetch(QPointer<MeetConfigStore> self, std::shared_ptr<HttpCancellation> cancellation) {
  const std::optional<QUrl> url = MeetConfig::configURL();
  if (!url) co_return;

  HttpRequest request;
  request.url = *url;
  request.timeout = fetchTimeout;
  request.cancellation = cancellation;
  const HttpResponse response = co_await HttpClient::shared().send(request);

  // Replaced by a newer fetch, or the store is gone: nothing to apply.
  if (!self || cancellation->isCancelled()) co_return;
  if (response.error == HttpResponse::Error::TooLarge) {
    // Not read whole: no document of ours is that large.
    meetConfigStoreLog().error(QStringLiteral("meet config: answer refused: %1").arg(response.errorDescription));
    DiagnosticsLog::event(QStringLiteral("MEET_CONFIG_FETCH result=too_large"), DiagnosticsLog::Level::error);
    co_return;
  }
  if (!response.ok()) {
    // A cancelled request ends quietly; other transport failures that reach this point are
    // recorded as offline, and the configuration stays as it was.
    if (response.error != HttpResponse::Error::Cancelled) {
      DiagnosticsLog::event(QStringLiteral("MEET_CONFIG_FETCH result=offline"));
    }
    co_return;
  }
  if (response.status < 0) co_return;  // not an HTTP answer
  if (response.status != 200) {
    // The flag lasts as long as the store, so repeated 404 answers give one info line but an event
    // each time.
    if (response.status == 404 && !self->didLogMissingRoute_) {
      self->didLogMissingRoute_ = true;
      meetConfigStoreLog().info(QString::fromUtf8("meet config: endpoint not deployed yet (404) — running on bundled defaults"));
    }
    DiagnosticsLog::event(QStringLiteral("MEET_CONFIG_FETCH status=%1 result=http_error").arg(response.status));
    co_return;
  }

  const std::expected<MeetConfigPayload, QString> payload = MeetConfigPayload::decode(response.body);
  if (!payload) {
    meetConfigStoreLog().error(QStringLiteral("meet config: decode failed: %1").arg(payload.error()));
    DiagnosticsLog::event(QStringLiteral("MEET_CONFIG_FETCH result=decode_error"), DiagnosticsLog::Level::error);
    co_return;
  }
  // Always the built-in values plus this one document, never an
  // accumulation of earlier ones.
  const MeetConfigSnapshot next = MeetConfigResolver::overlay(self->defaults_, *payload);
  // Compared before apply(), which overwrites current_; afterwards the comparison would say
  // nothing about a change.
  const bool unchanged = next == self->current_;
  self->apply(next);
  // Reached only after a successful decode, so a bad answer leaves the earlier cached document in
  // place. The bytes are handed over even when the result is unchanged, since different documents
  // can resolve to equal snapshots.
  MeetConfigSettings::shared().setCachedPayload(response.body);
  DiagnosticsLog::event(QStringLiteral("MEET_CONFIG_FETCH status=200 result=%1")
                            .arg(unchanged ? QStringLiteral("unchanged") : QStringLiteral("applied")));
  meetConfigStoreLog().debug(QStringLiteral("meet config: updated from server (changed=%1)").arg(unchanged ? 0 : 1));
}

void MeetConfigStore::apply(const MeetConfigSnapshot& next) {
  const bool changed = !(next == current_);
  current_ = next;
  {
    Mirror& m = mirror();
    // The inner scope releases the lock before listeners run. One that calls snapshot() would
    // otherwise lock the same non-recursive mutex twice on one thread.
    std::lock_guard lock(m.mutex);
    m.value = next;
  }
  // Returns only after the mirror is written: the mirror loaded its value separately, so a match
  // with current_ does not prove that the mirror matches too.
  if (!changed) return;
  Q_EMIT currentChanged();
  NotificationCenter::defaultCenter().post(NotificationName::meetConfigDidChange);
}
