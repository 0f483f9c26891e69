/*
 * Turns the bundled Config.plist into typed settings, with a built-in value for whatever is absent
 * or of the wrong type. loadConfig() yields an optional dictionary, the read functions apply the
 * type and range rules to it, and the public getters pair each rule with a key and a default. The
 * four service addresses pass through kept(), which loads them together once, while the other
 * configured getters load the file again. The activation and support addresses are joined onto the
 * kept API base. The free functions at the end tie each social channel to its raw name, its key
 * and its default address.
 */
#include "core/app_config.h"

#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "platform/base/shared_instances.h"
#include "platform/net/http_client.h"

#include <cmath>
#include <mutex>

// The hosts of the built-in service addresses are deployment settings; this
// placeholder host makes a build without a Config.plist fail visibly
// instead of talking to a guessed server.
#define ZOVED_PLACEHOLDER_HOST "zoved-deployment.invalid"

// The host is a macro rather than a constant because adjacent literals are joined at compile time,
// and QStringLiteral accepts only a literal.
const QString AppConfig::DEFAULT_API_BASE_URL = QStringLiteral("https://api." ZOVED_PLACEHOLDER_HOST);
const QString AppConfig::defaultTranscriptionAPIBaseURL =
    QStringLiteral("https://transcription." ZOVED_PLACEHOLDER_HOST);
const QString AppConfig::defaultLLMRouterURL = QStringLiteral("https://llm-router." ZOVED_PLACEHOLDER_HOST);
const QString AppConfig::defaultSTTRouterURL = QStringLiteral("https://stt-router." ZOVED_PLACEHOLDER_HOST);
const QString AppConfig::defaultCrispWebsiteID = QStringLiteral("00000000-0000-0000-0000-000000000000");
const QString AppConfig::defaultHelpCenterURL = QStringLiteral("https://www." ZOVED_PLACEHOLDER_HOST "/help");
const QString AppConfig::defaultWebsiteURL = QStringLiteral("https://www." ZOVED_PLACEHOLDER_HOST);
const QString AppConfig::defaultUpdateFeedURL = QStringLiteral("https://updates." ZOVED_PLACEHOLDER_HOST "/appcast.xml");

namespace {

// The values kept after first use, per process (tests reset them with the
// other shared services).
struct KeptValues {
  // The flag sits beside the values it guards, so a newly made KeptValues also has an unused flag
  // and loads the file again.
  std::once_flag once;
  QString apiBaseURL;
  QString transcriptionAPIBaseURL;
  QString llmRouterUrl;
  QString sttRouterUrl;
};

// The first caller loads the file while concurrent callers wait in call_once, so nobody sees
// half-filled values. One dictionary feeds all four fields, which keeps them consistent with each
// other even if the file changes later.
const KeptValues& kept() {
  KeptValues& values = SharedInstances::get<KeptValues>();
  std::call_once(values.once, [&values] {
    const AppConfig::Dict config = AppConfig::loadConfig();
    values.apiBaseURL = AppConfig::readAPIBaseURL(config);
    values.transcriptionAPIBaseURL = AppConfig::readTrimmed(config, "TRANSCRIPTION_API_BASE_URL",
                                                            AppConfig::defaultTranscriptionAPIBaseURL);
    values.llmRouterUrl = AppConfig::readTrimmed(config, "ZOVED_LLM_ROUTER_URL", AppConfig::defaultLLMRouterURL);
    values.sttRouterUrl = AppConfig::readTrimmed(config, "ZOVED_STT_ROUTER_URL", AppConfig::defaultSTTRouterURL);
  });
  return values;
}

// A plist number that converts exactly to an integer.
std::optional<qint64> exactInteger(const QVariant& value) {
  // The type is tested before any conversion because QVariant would also convert text: the string
  // "3600" is refused here, while the integer 3600 is accepted.
  if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) return value.toLongLong();
  if (value.typeId() == QMetaType::Double) {
    double d = value.toDouble();
    // The bound lies just under 2^63 (about 9.223e18), so the cast cannot overflow. 300.0 gives
    // 300; 300.5, infinity and not-a-number give none.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<qint64>(d);
  }
  return std::nullopt;
}

}  // namespace

std::optional<QVariantMap> AppConfig::loadConfig() {
  auto path = Bundle::main().pathForResource("Config", "plist");
  if (!path) return std::nullopt;
  auto root = PropertyList::readFile(*path);
  if (!root || root->typeId() != QMetaType::QVariantMap) return std::nullopt;
  return root->toMap();
}

QString AppConfig::readAPIBaseURL(const Dict& config) {
  if (config) {
    QVariant v = config->value("API_BASE_URL");
    if (v.typeId() == QMetaType::QString) {
      // Account calls carry the access or refresh token: https only (plain
      // http on loopback). A value that gives no absolute URL fails where it
      // is used.
      const QString text = v.toString();
      // The test runs on a joined sample address, but the configured text itself is what gets
      // returned, since derivedURL() is applied again for each real path.
      const std::optional<QUrl> url = HttpClient::urlFromString(derivedURL(text, QStringLiteral("/zoved/config")));
      if (!url || url->isRelative() || HttpClient::isSecureOrLoopback(*url)) return text;
      Log(QStringLiteral("AppConfig"))
          .error(QStringLiteral("API_BASE_URL refused: only https (or http on loopback) may carry the token"));
    }
  }
  return DEFAULT_API_BASE_URL;
}

QString AppConfig::readTrimmed(const Dict& config, const QString& key, const QString& fallback) {
  if (!config) return fallback;
  // A missing key yields an invalid QVariant, so absence and a wrong type both leave through the
  // type test below.
  QVariant v = config->value(key);
  if (v.typeId() != QMetaType::QString) return fallback;
  QString trimmed = v.toString().trimmed();
  return trimmed.isEmpty() ? fallback : trimmed;
}

QUrl AppConfig::readURL(const Dict& config, const QString& key, const QUrl& fallback) {
  // The empty fallback serves as a marker: readTrimmed() never returns an empty text for a usable
  // value, so empty here means unset, blank or not a string.
  QString text = readTrimmed(config, key, QString());
  if (text.isEmpty()) return fallback;
  auto url = HttpClient::urlFromString(text);
  return url ? *url : fallback;
}

// Links are opened in the browser on a click: a configured address that is
// not https (a file, a script, plain http) gives way to the built-in one.
QUrl AppConfig::readLinkURL(const Dict& config, const QString& key, const QUrl& fallback) {
  const QUrl url = readURL(config, key, fallback);
  // QUrl keeps schemes in lower case, so "HTTPS" in the file passes too. The host test catches
  // text that has the right scheme but names no server.
  if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) return fallback;
  return url;
}

double AppConfig::readRefreshInterval(const Dict& config) {
  if (config) {
    if (auto i = exactInteger(config->value("SESSION_REFRESH_INTERVAL_SECONDS"))) return static_cast<double>(*i);
  }
  return 3600;
}

double AppConfig::readMaxDictationDuration(const Dict& config) {
  if (config) {
    auto i = exactInteger(config->value("MAX_DICTATION_SESSION_DURATION_SECONDS"));
    // Zero and negative limits count as unset: 600 gives 600, while 0, -1 and 600.5 all give 300.
    if (i && *i > 0) return static_cast<double>(*i);
  }
  return 300;
}

QString AppConfig::derivedURL(const QString& base, const QString& path) {
  QString trimmed = base;
  // Prevents a double slash: "base/" with "/zoved/activate" gives "base/zoved/activate". No slash
  // is inserted, so `path` has to bring its own.
  if (trimmed.endsWith('/')) trimmed.chop(1);
  return trimmed + path;
}

QString AppConfig::apiBaseURL() { return kept().apiBaseURL; }
QString AppConfig::transcriptionAPIBaseURL() { return kept().transcriptionAPIBaseURL; }
QString AppConfig::llmRouterUrl() { return kept().llmRouterUrl; }
QString AppConfig::sttRouterUrl() { return kept().sttRouterUrl; }

QString AppConfig::crispWebsiteID() { return readTrimmed(loadConfig(), "CRISP_WEBSITE_ID", defaultCrispWebsiteID); }

QUrl AppConfig::helpCenterURL() { return readLinkURL(loadConfig(), "HELP_CENTER_URL", QUrl(defaultHelpCenterURL)); }

QUrl AppConfig::websiteURL() { return readLinkURL(loadConfig(), "WEBSITE_URL", QUrl(defaultWebsiteURL)); }

QUrl AppConfig::updateFeedURL() { return readURL(loadConfig(), "UPDATE_FEED_URL", QUrl(defaultUpdateFeedURL)); }

double AppConfig::sessionRefreshInterval() { return readRefreshInterval(loadConfig()); }

double AppConfig::maxDictationSessionDuration() { return readMaxDictationDuration(loadConfig()); }

// The result always holds a URL, because readLinkURL() falls back to the channel's default.
std::optional<QUrl> AppConfig::socialURL(SocialChannel channel) {
  return readLinkURL(loadConfig(), socialChannelConfigKey(channel), socialChannelDefaultURL(channel));
}

QString AppConfig::activateURL() { return derivedURL(apiBaseURL(), "/zoved/activate"); }
QString AppConfig::supportURL() { return derivedURL(apiBaseURL(), "/zoved/support"); }
QString AppConfig::supportChatFrameURL() { return derivedURL(apiBaseURL(), "/zoved/support/chat-frame"); }

// These names are also the last path segment of the default addresses and the input of
// socialChannelFromRawValue(), so changing one changes both.
QString socialChannelRawValue(AppConfig::SocialChannel channel) {
  switch (channel) {
    case AppConfig::SocialChannel::discord: return QStringLiteral("discord");
    case AppConfig::SocialChannel::x: return QStringLiteral("x");
    case AppConfig::SocialChannel::youtube: return QStringLiteral("youtube");
    case AppConfig::SocialChannel::linkedin: return QStringLiteral("linkedin");
  }
  // Reached only by a value outside the enumeration. With no default label in the switch,
  // compilers can warn when a new channel is not handled.
  return {};
}

std::optional<AppConfig::SocialChannel> socialChannelFromRawValue(const QString& raw) {
  for (auto channel : socialChannelAllCases()) {
    // The comparison is exact and case-sensitive: "discord" is found, "Discord" gives none.
    if (socialChannelRawValue(channel) == raw) return channel;
  }
  return std::nullopt;
}

const std::vector<AppConfig::SocialChannel>& socialChannelAllCases() {
  // A new channel has to be added here as well, or socialChannelFromRawValue() will not find it.
  static const std::vector<AppConfig::SocialChannel> all = {
      AppConfig::SocialChannel::discord, AppConfig::SocialChannel::x, AppConfig::SocialChannel::youtube,
      AppConfig::SocialChannel::linkedin};
  return all;
}

QString socialChannelConfigKey(AppConfig::SocialChannel channel) {
  switch (channel) {
    case AppConfig::SocialChannel::discord: return QStringLiteral("SOCIAL_DISCORD_URL");
    case AppConfig::SocialChannel::x: return QStringLiteral("SOCIAL_X_URL");
    case AppConfig::SocialChannel::youtube: return QStringLiteral("SOCIAL_YOUTUBE_URL");
    case AppConfig::SocialChannel::linkedin: return QStringLiteral("SOCIAL_LINKEDIN_URL");
  }
  return {};
}

QUrl socialChannelDefaultURL(AppConfig::SocialChannel channel) {
  return QUrl(QStringLiteral("https://www." ZOVED_PLACEHOLDER_HOST "/social/") + socialChannelRawValue(channel));
}
