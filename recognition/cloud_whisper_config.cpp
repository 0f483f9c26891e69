/*
 * Picks the endpoint and time-out for a cloud call, with remote settings ahead of built-in values.
 * Both functions look the setting up anew each time, so a changed setting takes effect with the
 * next call.
 */
#include "recognition/cloud_whisper_config.h"

#include "core/app_config.h"
#include "core/remote_config.h"
#include "platform/base/log.h"
#include "platform/net/http_client.h"
#include "recognition/outbound_url.h"

#include <algorithm>
#include <cmath>

namespace CloudWhisperConfig {

std::optional<QUrl> resolvedEndpoint() {
  std::optional<QUrl> url;
  if (std::optional<QString> setting = RemoteConfig::shared().settingString(proxyURLSettingKey)) {
    if (setting->isEmpty()) return std::nullopt;
    // A setting that is present decides alone; if it is no usable URL, the AppConfig address is
    // not tried instead.
    url = HttpClient::urlFromString(*setting);
  } else {
    url = HttpClient::urlFromString(AppConfig::sttRouterUrl());
  }
  // Applies to both sources, the built-in address included.
  if (url && !OutboundUrl::isAllowed(*url)) {
    Log(QStringLiteral("cloudwhisper"))
        .error(QStringLiteral("Speech-to-text router refused: only https (or http on loopback) may carry the token"));
    return std::nullopt;
  }
  return url;
}

double resolvedTimeoutSeconds() {
  std::optional<QString> setting = RemoteConfig::shared().settingString(timeoutSettingKey);
  if (!setting) return bakedTimeoutSeconds;
  QString text = *setting;
  while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) text.remove(0, 1);
  while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) text.chop(1);
  bool ok = false;
  const double value = text.toDouble(&ok);
  // toDouble also reads "inf" and "nan", which are no decimal numbers.
  if (!ok || !std::isfinite(value) || !(value >= 1)) return bakedTimeoutSeconds;
  return std::min(value, maxTimeoutSeconds);
}

}  // namespace CloudWhisperConfig
