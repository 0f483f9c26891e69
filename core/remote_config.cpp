/*
 * Holds one decoded configuration document, answers typed lookups from it and replaces it by
 * fetching. The constructor starts from the built-in document and prefers a cached body that
 * decodes. refresh() makes a Fetch, which links the coroutine in runFetch to a waiter in
 * awaitRefresh(), and the periodic timer leads to the same refresh(). A successful response goes
 * through applyFetched, which swaps payload_, stores the raw body for the next start and tells
 * listeners; a failed one leaves the current document in place.
 */
#include "core/remote_config.h"

#include "core/app_config.h"
#include "core/notification_names.h"
#include "platform/base/clock.h"
#include "platform/net/http_client.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "core/core_settings.h"
#include "core/english_variant.h"

#include <qcoro/qcorosignal.h>

#include <cmath>

namespace {

const Log& remoteConfigLog() {
  static const Log l(QStringLiteral("RemoteConfig"));
  return l;
}

constexpr std::chrono::seconds fetchTimeout{10};
constexpr std::chrono::seconds refreshInterval{3600};
constexpr std::chrono::seconds refreshTolerance{120};

}  // namespace

// One fetch: its cancellation and, once done, its result.
class RemoteConfig::Fetch : public QObject {
  Q_OBJECT

 public:
  std::shared_ptr<HttpCancellation> cancellation = std::make_shared<HttpCancellation>();
  std::optional<bool> result;

  // The result is set before the signal, since a waiter resumed by the signal reads it, and a
  // later caller finds it without any signal.
  void finish(bool ok) {
    result = ok;
    Q_EMIT finished(ok);
  }

 Q_SIGNALS:
  void finished(bool ok);
};

RemoteConfig::RemoteConfig() : payload_(RemoteConfigPayload::defaultValue()) {
  CoreSettings& settings = CoreSettings::shared();
  if (auto cached = settings.remoteConfigPayload()) {
    auto decoded = RemoteConfigPayload::decode(*cached);
    if (decoded) {
      payload_ = std::move(*decoded);
      hasCachedPayload_ = true;
    } else {
      settings.clearRemoteConfigPayload();
    }
  } else if (settings.hasRemoteConfigEntry()) {
    settings.clearRemoteConfigPayload();  // not bytes at all
  }
}

RemoteConfig::~RemoteConfig() {
  // The running coroutine holds its own reference to the Fetch, so it can still call finish()
  // after this object is gone.
  if (refreshTask_) refreshTask_->cancellation->cancel();
}

RemoteConfig& RemoteConfig::shared() { return SharedInstances::get<RemoteConfig>(); }

std::optional<bool> RemoteConfig::flag(const QString& name) const {
  auto it = payload_.flags.constFind(name);
  if (it == payload_.flags.constEnd()) return std::nullopt;
  return *it;
}

std::optional<JSONValue> RemoteConfig::setting(const QString& name) const {
  auto it = payload_.settings.constFind(name);
  if (it == payload_.settings.constEnd()) return std::nullopt;
  return *it;
}

std::optional<QString> RemoteConfig::settingString(const QString& name) const {
  auto value = setting(name);
  if (!value) return std::nullopt;
  auto text = value->stringValue();
  if (!text) return std::nullopt;
  // Text of only white space comes back as an empty string, not as none.
  return text->trimmed();
}

std::optional<qint64> RemoteConfig::settingInt(const QString& name) const {
  auto value = setting(name);
  if (!value) return std::nullopt;
  if (auto i = value->intValue()) return i;
  // 2.5 gives 3 and -2.5 gives -3, while a string such as "5" is not converted and gives none.
  if (auto d = value->doubleValue()) return roundedInteger(*d);
  return std::nullopt;
}

std::optional<double> RemoteConfig::settingDouble(const QString& name) const {
  auto value = setting(name);
  if (!value) return std::nullopt;
  if (auto d = value->doubleValue()) return std::isfinite(*d) ? d : std::nullopt;
  // Integers beyond 2^53 can lose precision: 9007199254740993 becomes 9007199254740992.
  if (auto i = value->intValue()) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<qint64> RemoteConfig::roundedInteger(double value) {
  // NaN has to leave here, because both range tests below are false for it and the cast would be
  // undefined.
  if (!std::isfinite(value)) return std::nullopt;
  const double rounded = std::round(value);  // halves away from zero
  // 2^63 is exactly representable; anything at or past it does not fit.
  if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) return std::nullopt;
  return static_cast<qint64>(rounded);
}

const SmartFormattingPromptConfig& RemoteConfig::smartFormattingPrompts() const { return payload_.smartFormatting; }

const WebAppLabel::KeywordTable& RemoteConfig::webAppLabelKeywords() const { return payload_.webAppLabels.keywords; }

QString RemoteConfig::webLinkRawValue(WebLink link) {
  switch (link) {
    case WebLink::cloudFormatting: return QStringLiteral("links.cloud_formatting");
  }
  return {};
}

QUrl RemoteConfig::webLinkPlaceholder(WebLink link) {
  switch (link) {
    case WebLink::cloudFormatting:
      return QUrl(QStringLiteral("https://www.zoved-deployment.invalid/REPLACE_WITH_CLOUD_FORMATTING_PAGE"));
  }
  return {};
}

QUrl RemoteConfig::webLink(WebLink link) const {
  // A missing setting, a value that is not a string, blank text or an http address falls through
  // to the built-in link.
  auto value = setting(webLinkRawValue(link));
  if (auto raw = value ? value->stringValue() : std::nullopt) {
    const QString text = raw->trimmed();
    if (!text.isEmpty()) {
      // Opened in the browser on a click: only an https address from the
      // service replaces the built-in one.
      auto url = HttpClient::urlFromString(text);
      if (url && url->scheme() == QLatin1String("https") && !url->host().isEmpty()) return *url;
    }
  }
  return webLinkPlaceholder(link);
}

void RemoteConfig::refresh() {
  if (refreshTask_) refreshTask_->cancellation->cancel();
  auto fetch = std::make_shared<Fetch>();
  // Stored before runFetch starts, because runFetch can finish before it returns, and
  // awaitRefresh() picks the fetch up from here.
  refreshTask_ = fetch;
  // Sent now, not from a queued call: a quit drops queued calls unrun, which
  // would leave awaitRefresh() waiting for good. A request in flight is
  // finished by the HTTP client even as it goes away.
  runFetch(QPointer<RemoteConfig>(this), fetch);
}

QCoro::Task<bool> RemoteConfig::awaitRefresh() {
  refresh();
  // A reference of its own, because another refresh() may replace refreshTask_ during the wait;
  // the answer belongs to the fetch started here.
  std::shared_ptr<Fetch> fetch = refreshTask_;
  // An invalid URL ends the fetch before refresh() returns. Its signal has then already fired, and
  // waiting for it would never end.
  if (!fetch->result) co_await qCoro(fetch.get(), &Fetch::finished);
  co_return fetch->result.value_or(false);
}

void RemoteConfig::startPeriodicRefresh() {
  if (refreshTimer_) return;
  refreshTimer_ = Clock::shared().makeTimer();
  refreshTimer_->setTolerance(refreshTolerance);
  QPointer<RemoteConfig> self(this);
  refreshTimer_->onTimeout = [self] {
    // The callback only queues the work, and self is tested when the queued call runs, just before
    // use.
    MainQueue::async([self] {
      if (self) self->refresh();
    });
  };
  refreshTimer_->start(refreshInterval, true);
}

// Static, with its arguments by value, so the coroutine frame owns what it needs across the
// suspension. Each way out calls finish(), which is what releases a waiter.
QCoro::Task<> RemoteConfig::runFetch(QPointer<RemoteConfig> self, std::shared_ptr<Fetch> fetch) {
  if (!self) {
    fetch->finish(false);
    co_return;
  }
  // The spelling variant can come from server data, so it is encoded.
  const QString text = AppConfig::apiBaseURL() + QStringLiteral("/zoved/config?variant=") +
                       HttpClient::percentEncode(EnglishVariant::effectiveId()) + QStringLiteral("&dictionary=1");
  auto url = HttpClient::urlFromString(text);
  if (!url) {
    remoteConfigLog().error(QStringLiteral("RemoteConfig: invalid URL %1").arg(text));
    fetch->finish(false);
    co_return;
  }

  HttpRequest request;
  request.url = *url;
  request.timeout = fetchTimeout;
  request.maxBodyBytes = maxPayloadBytes;
  request.cancellation = fetch->cancellation;
  HttpResponse response = co_await HttpClient::shared().send(request);

  if (!response.ok()) {
    remoteConfigLog().info(QStringLiteral("RemoteConfig fetch failed: %1").arg(response.errorDescription));
    fetch->finish(false);
    co_return;
  }
  // Strictly 200: a 204 or 304 also counts as a failure and keeps the current document.
  if (response.status != 200) {
    remoteConfigLog().info(QStringLiteral("RemoteConfig: non-200 response %1").arg(response.status));
    fetch->finish(false);
    co_return;
  }
  auto decoded = RemoteConfigPayload::decode(response.body);
  if (!decoded) {
    remoteConfigLog().info(QStringLiteral("RemoteConfig fetch failed: %1").arg(decoded.error()));
    fetch->finish(false);
    co_return;
  }
  // The object may have been destroyed while the request was awaited, so self is tested again.
  if (!self) {
    fetch->finish(false);
    co_return;
  }
  // Applied before finish(), so a waiter that resumes already reads the new document.
  fetch->finish(self->applyFetched(response.body, *decoded));
}

bool RemoteConfig::applyFetched(const QByteArray& body, const RemoteConfigPayload& decoded) {
  const bool changed = !(payload_ == decoded);
  payload_ = decoded;
  // Slots already read the new payload_ here. The body is saved and the notification posted even
  // when nothing changed.
  if (changed) Q_EMIT payloadChanged();
  CoreSettings::shared().setRemoteConfigPayload(body);
  NotificationCenter::defaultCenter().post(NotificationName::remoteConfigUpdated);
  remoteConfigLog().debug(QStringLiteral("RemoteConfig: updated from server"));
  return true;
}

#include "remote_config.moc"
