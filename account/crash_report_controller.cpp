/*
 * Keeps the reporting client in step with the usage-data consent and the user's identity.
 * applyConsent() and setUser() share one locked state: an identity that arrives while the client
 * is stopped is cached, and the next start applies it.
 */
#include "account/crash_report_controller.h"

#include "account/user_session_manager.h"
#include "core/app_config.h"
#include "platform/base/shared_instances.h"

#include <mutex>

// A placeholder host, like the other built-in service addresses: a
// deployment names its own DSN in Config.plist.
const QString CrashReportController::defaultDSN =
    QStringLiteral("https://00000000000000000000000000000000@crash-reports.zoved-deployment.invalid/0");

// Process-wide, held by SharedInstances so each test starts from scratch.
struct CrashReportController::State {
  // Not recursive: a client must not call back into applyConsent() or setUser() from its own
  // methods.
  std::mutex mutex;
  bool isStarted = false;
  std::optional<QString> cachedDeviceId;
  std::optional<QString> cachedEmail;
};

CrashReportController::State& CrashReportController::state() { return SharedInstances::get<State>(); }

CrashReportOptions CrashReportController::startOptions() {
  CrashReportOptions options;
  options.dsn = AppConfig::readTrimmed(AppConfig::loadConfig(), dsnConfigKey, defaultDSN);
  options.tracesSampleRate = 1.0;
  options.sendDefaultPii = false;
  return options;
}

void CrashReportController::applyConsent() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Read under the lock; read before it, an outdated answer could undo what a newer call has just
  // done.
  const bool consent = UserSessionManager::isUsageDataSharingEnabled();
  // Acts on a change only, so repeated calls with the same consent neither restart nor close the
  // client again.
  if (!consent && s.isStarted) {
    CrashReportClient::shared().close();
    s.isStarted = false;
  } else if (consent && !s.isStarted) {
    CrashReportClient::shared().start(startOptions());
    s.isStarted = true;
    if (s.cachedDeviceId) applyIdentity(s);
  }
}

void CrashReportController::setUser(QString deviceId, std::optional<QString> email) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.cachedDeviceId = std::move(deviceId);
  s.cachedEmail = std::move(email);
  if (s.isStarted && s.cachedDeviceId) applyIdentity(s);
}

// The caller holds the lock and has checked that cachedDeviceId is set, as it is dereferenced here
// without a test.
void CrashReportController::applyIdentity(const State& s) {
  CrashReportClient& client = CrashReportClient::shared();
  std::optional<QString> email;
  // An empty address is passed on as none.
  if (s.cachedEmail && !s.cachedEmail->isEmpty()) email = s.cachedEmail;
  client.setUser(*s.cachedDeviceId, email);
  client.setTag(QStringLiteral("device_id"), *s.cachedDeviceId);
}
