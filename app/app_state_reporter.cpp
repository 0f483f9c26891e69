/*
 * Turns change notifications and timer ticks into uploads of one JSON body. Each trigger hops to
 * the main thread, where runAttempt checks consent and sign-in, has the snapshot collected on a
 * queue, encodes it and passes it to send unless the stored body is the same. The dirty flag and
 * its generation counter link the two sides: a trigger sets them, and a finished attempt clears
 * the flag only if the counter has not moved. An attempt that ends early leaves the flag as it
 * was, so the hourly tick can try again.
 */
#include "app/app_state_reporter.h"

#include "core/telemetry.h"
#include <qcoro/qcorofuture.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "account/user_session_manager.h"
#include "core/app_config.h"
#include "app/app_state_snapshot.h"
#include "core/json_encoder.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "platform/base/clock.h"
#include "platform/net/http_client.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/serial_queue.h"
#include "platform/base/shared_instances.h"
#include "app/app_settings.h"

namespace {

const Log& appStateReporterLog() {
  static const Log l(QStringLiteral("AppStateReporter"));
  return l;
}

// Runs `fn` on the main thread: at once when already there.
void onMain(QPointer<AppStateReporter> self, void (*fn)(AppStateReporter&)) {
  // fn is a plain function pointer, so the lambdas passed in cannot capture; what they need
  // reaches them through the reference.
  auto run = [self, fn] {
    if (self) fn(*self);
  };
  if (MainQueue::isMainThread()) {
    run();
  } else {
    MainQueue::async(run);
  }
}

}  // namespace

AppStateReporter::AppStateReporter() : collectQueue_(std::make_unique<SerialQueue>("zoved.appState.reporter")) {}

AppStateReporter::~AppStateReporter() = default;

AppStateReporter& AppStateReporter::shared() { return SharedInstances::get<AppStateReporter>(); }

void AppStateReporter::start() {
  // Without this guard a second call would register every observer again and replace both timers.
  if (isStarted_) return;
  isStarted_ = true;

  NotificationCenter& center = NotificationCenter::defaultCenter();
  const QString names[] = {
      NotificationName::appSettingsDidChange,
      NotificationName::keyBindingDidChange,
      NotificationName::microphoneRoutingStateDidChange,
      NotificationName::transcriptHistoryPersistenceDidChange,
      NotificationName::pasteLastTranscriptShortcutDidChange,
      NotificationName::authenticationStateChanged,
      NotificationName::meetingSettingsDidChange,
  };
  QPointer<AppStateReporter> self(this);
  for (const QString& name : names) {
    // QPointer is only safe on the main thread, so the check happens there.
    const NotificationCenter::Token token = center.addObserver(
        name, NotificationCenter::Delivery::PostingThread,
        [self](const Notification&) { onMain(self, [](AppStateReporter& r) { r.handleChange(); }); });
    observers_.emplace_back(center, token);
  }

  safetyTimer_ = Clock::shared().makeTimer();
  safetyTimer_->onTimeout = [self] { onMain(self, [](AppStateReporter& r) { r.handleSafetyTick(); }); };
  safetyTimer_->start(safetyInterval, true);

  // isDirty_ starts out true, so a first attempt follows five seconds after start even if nothing
  // changes, and the tick repeats it if it fails.
  scheduleDebouncedUpload();
  appStateReporterLog().info(QStringLiteral("AppStateReporter started"));
}

void AppStateReporter::handleChange() {
  isDirty_ = true;
  // Lets an attempt already under way notice that its snapshot may be out of date.
  ++dirtyGeneration_;  // unsigned: wraps
  scheduleDebouncedUpload();
}

void AppStateReporter::handleSafetyTick() {
  // Skips the debounce: the tick is there for attempts that failed or were refused earlier.
  if (isDirty_) uploadIfNeeded();
}

// Changes at 0, 2 and 4 s replace the timer twice and lead to one attempt, at 9 s.
void AppStateReporter::scheduleDebouncedUpload() {
  QPointer<AppStateReporter> self(this);
  // Replacing the timer cancels the pending attempt.
  pendingDebounce_ =
      Clock::shared().after(debounceDelay, [self] { onMain(self, [](AppStateReporter& r) { r.uploadIfNeeded(); }); });
}

// The generation is copied now, before the coroutine can suspend, so later changes show up as a
// different number.
void AppStateReporter::uploadIfNeeded() { runAttempt(QPointer<AppStateReporter>(this), dirtyGeneration_); }

bool AppStateReporter::shouldUpload() const {
  if (RemoteConfig::shared().flag(QStringLiteral("app_state.disabled")) == true) return false;
  return Telemetry::isUsageDataSharingEnabled();
}

std::optional<QString> AppStateReporter::authenticatedEmail() const {
  const UserSessionManager& session = UserSessionManager::shared();
  if (!session.isAuthenticated() || session.userEmail().isEmpty()) return std::nullopt;
  return session.userEmail();
}

// Static, with a QPointer held in the coroutine frame, because the reporter may be destroyed while
// a co_await is pending. After each suspension self must be tested again before it is used.
QCoro::Task<> AppStateReporter::runAttempt(QPointer<AppStateReporter> self, quint64 generationAtStart) {
  if (!self || !self->shouldUpload()) co_return;
  const std::optional<QString> email = self->authenticatedEmail();
  if (!email) co_return;

  const AppStateSnapshot snapshot = co_await self->collectQueue_->submit(&AppStateSnapshot::collect);
  if (!self) co_return;

  const std::optional<QByteArray> body = encodeRequestBody(*email, snapshot);
  if (!body) {
    appStateReporterLog().error(QStringLiteral("AppStateReporter: encode failed"));
    co_return;
  }
  // Comparing bytes works because sorted keys give equal state equal text. The email is part of
  // the body, so another account uploads even when its snapshot is identical.
  if (AppSettings::shared().lastUploadedAppState() == *body) {
    self->clearDirtyIfUnchanged(generationAtStart);
    co_return;
  }
  co_await send(self, *body, generationAtStart);
}

std::optional<QByteArray> AppStateReporter::encodeRequestBody(const QString& email, const AppStateSnapshot& snapshot) {
  const std::optional<QByteArray> encoded = JsonEncoder::encodeSorted(snapshot.toJson());
  if (!encoded) return std::nullopt;
  QJsonParseError error;
  // The encoded snapshot is parsed back so that it nests as an object instead of a quoted string.
  const QJsonDocument parsed = QJsonDocument::fromJson(*encoded, &error);
  if (error.error != QJsonParseError::NoError || !parsed.isObject()) return std::nullopt;
  QJsonObject message;
  message.insert(QStringLiteral("email"), email);
  message.insert(QStringLiteral("snapshot"), parsed.object());
  return JsonEncoder::encodeSorted(message);
}

// The payload is taken by value: the frame owns it across the await, and the bytes recorded as
// accepted are exactly those sent.
QCoro::Task<> AppStateReporter::send(QPointer<AppStateReporter> self, QByteArray payload, quint64 generationAtStart) {
  const std::optional<QUrl> url =
      HttpClient::urlFromString(AppConfig::apiBaseURL() + QStringLiteral("/zoved/sync-state"));
  if (!url) {
    appStateReporterLog().error(QStringLiteral("AppStateReporter: invalid URL"));
    co_return;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = *url;
  request.setHeader("Content-Type", "application/json");
  request.body = payload;
  // The whole transfer is bounded at 30 s; no cookies, cache or credentials.
  request.timeout = std::chrono::seconds(30);
  request.ephemeral = true;

  const HttpResponse response = co_await HttpClient::shared().send(request);
  // A transport error or a non-2xx status changes neither the stored body nor the dirty flag.
  if (!response.ok()) {
    appStateReporterLog().info(QStringLiteral("AppStateReporter: upload failed: %1").arg(response.errorDescription));
    co_return;
  }
  if (response.status >= 200 && response.status <= 299) {
    // Recorded even when the reporter is gone, since the service has the body either way; only the
    // flag needs a live self.
    AppSettings::shared().setLastUploadedAppState(payload);
    if (self) self->clearDirtyIfUnchanged(generationAtStart);
    appStateReporterLog().debug(QStringLiteral("AppStateReporter: snapshot uploaded (%1 bytes)").arg(payload.size()));
    co_return;
  }
  appStateReporterLog().info(QStringLiteral("AppStateReporter: non-2xx %1").arg(response.status));
}

void AppStateReporter::clearDirtyIfUnchanged(quint64 generationAtStart) {
  // An attempt started at generation 7 finds 8 here if a setting changed during the upload. The
  // flag then stays set for that newer state.
  if (dirtyGeneration_ == generationAtStart) isDirty_ = false;
}
