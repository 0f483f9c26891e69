#include "meetings/config/meet_config.h"

#include "account/user_session_manager.h"
#include "core/app_config.h"
#include "meetings/config/meet_config_settings.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/policy/meet_policy.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "platform/net/http_client.h"

#include <mutex>
#include <set>

namespace {

const Log& meetConfigLog() {
  static const Log l(QStringLiteral("meet.config"));
  return l;
}

#ifdef NDEBUG
constexpr bool isDebugBuild = false;
#else
constexpr bool isDebugBuild = true;
#endif

std::optional<QUrl> joinedURL(const QString& base, const QString& path) {
  return HttpClient::urlFromString(MeetURL::joined(base, path));
}

// Router overrides already reported as refused, so each is logged once.
struct RefusedOverrides {
  std::mutex mutex;
  std::set<QString> seen;
};

void noteRefusedOverride(const QString& text) {
  RefusedOverrides& refused = SharedInstances::get<RefusedOverrides>();
  {
    std::lock_guard lock(refused.mutex);
    if (!refused.seen.insert(text).second) return;
  }
  // The query, fragment and user info may carry a key: never logged.
  const QUrl url(text, QUrl::TolerantMode);
  const QString shown = url.isValid() ? url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                      : QStringLiteral("(not a URL)");
  meetConfigLog().notice(QStringLiteral("meet config: router override %1 refused: https only, or http to this device").arg(shown));
}

}  // namespace

bool MeetConfig::isFeatureEnabled() { return MeetConfigStore::snapshot().feature.enabled; }

bool MeetConfig::isTranscriberEnabled() { return MeetConfigStore::snapshot().feature.transcriberEnabled; }

bool MeetConfig::isMeetingMCPEnabled() {
  return isFeatureEnabled() && MeetConfigStore::snapshot().feature.meetingMCPEnabled;
}

bool MeetConfig::mayFinishStartedWork() {
  const MeetConfigSnapshot::Feature feature = MeetConfigStore::snapshot().feature;
  return feature.enabled || feature.transcriberEnabled;
}

bool MeetConfig::mayPlayBackAudio() {
  const bool debugFlag = MeetConfigSettings::meetDebugEnabled() || MeetConfigSettings::transcriberDebugEnabled();
  return MeetPlaybackPolicy::mayPlayBack(isDebugBuild, debugFlag, UserSessionManager::shared().isAdmin());
}

std::optional<QUrl> MeetConfig::ticketURL() { return joinedURL(AppConfig::apiBaseURL(), ticketPath); }

std::optional<QUrl> MeetConfig::balanceURL() { return joinedURL(AppConfig::apiBaseURL(), balancePath); }

std::optional<QUrl> MeetConfig::createJobURL() { return joinedURL(AppConfig::transcriptionAPIBaseURL(), createJobPath); }

std::optional<QUrl> MeetConfig::jobResultURL(const QString& jobID) {
  // An id from the service must not step out of its path or start a query.
  if (jobID.contains(QLatin1String("..")) || jobID.contains(QLatin1Char('?')) || jobID.contains(QLatin1Char('#'))) {
    return std::nullopt;
  }
  // The characters a URL path allows stay as they are, "/" among them.
  const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(jobID, "!$&'()*+,/:;=@"));
  if (encoded.isEmpty()) return std::nullopt;
  return joinedURL(AppConfig::transcriptionAPIBaseURL(), jobResultPathPrefix + encoded);
}

std::optional<QUrl> MeetConfig::liveMeetingURL(const QString& suffix) {
  return joinedURL(AppConfig::transcriptionAPIBaseURL(), liveMeetingsPath + suffix);
}

std::optional<QUrl> MeetConfig::configURL() { return joinedURL(AppConfig::apiBaseURL(), configPath); }

std::optional<QUrl> MeetConfig::llmRouterURL() {
  const QString override = MeetConfigStore::snapshot().chat.routerURLOverride;
  if (!override.isEmpty()) {
    // The router is sent meeting text: a served address is used only
    // where it cannot leave an encrypted or local connection.
    const std::optional<QUrl> url = HttpClient::urlFromString(override);
    if (url && HttpClient::isSecureOrLoopback(*url)) return url;
    noteRefusedOverride(override);
  }
  return HttpClient::urlFromString(AppConfig::llmRouterUrl());
}
