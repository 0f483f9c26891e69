#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>
#include <vector>

// The deployment's static settings from Config.plist in the resources, each
// with a built-in default, so the application runs without the file.
class AppConfig {
 public:
  enum class SocialChannel { discord, x, youtube, linkedin };

  // Config.plist as a dictionary; none when missing, unreadable or not a dictionary.
  static std::optional<QVariantMap> loadConfig();

  // Kept for the life of the process after first use.
  static QString apiBaseURL();
  static QString transcriptionAPIBaseURL();
  static QString llmRouterUrl();
  static QString sttRouterUrl();

  // Read from Config.plist at every call.
  static QString crispWebsiteID();
  static QUrl helpCenterURL();
  // The maker's web site, home of the terms and privacy pages.
  static QUrl websiteURL();
  // The update feed when Info.plist names none (UPDATE_FEED_URL).
  static QUrl updateFeedURL();
  static double sessionRefreshInterval();        // seconds
  static double maxDictationSessionDuration();   // seconds
  static std::optional<QUrl> socialURL(SocialChannel channel);

  // Built from the kept apiBaseURL at every call.
  static QString activateURL();
  static QString supportURL();
  static QString supportChatFrameURL();

  // The reading rules, on a given dictionary (none = no Config.plist).
  using Dict = std::optional<QVariantMap>;
  static QString readAPIBaseURL(const Dict& config);
  static QString readTrimmed(const Dict& config, const QString& key, const QString& fallback);
  static QUrl readURL(const Dict& config, const QString& key, const QUrl& fallback);
  // readURL for addresses opened in the browser: https only, else `fallback`.
  static QUrl readLinkURL(const Dict& config, const QString& key, const QUrl& fallback);
  static double readRefreshInterval(const Dict& config);
  static double readMaxDictationDuration(const Dict& config);
  // `base` with one trailing "/" removed, then `path`.
  static QString derivedURL(const QString& base, const QString& path);

  // Built-in values of the deployment settings.
  static const QString DEFAULT_API_BASE_URL;
  static const QString defaultTranscriptionAPIBaseURL;
  static const QString defaultLLMRouterURL;
  static const QString defaultSTTRouterURL;
  static const QString defaultCrispWebsiteID;
  static const QString defaultHelpCenterURL;
  static const QString defaultWebsiteURL;
  static const QString defaultUpdateFeedURL;
};

QString socialChannelRawValue(AppConfig::SocialChannel channel);
std::optional<AppConfig::SocialChannel> socialChannelFromRawValue(const QString& raw);
// The channels in declaration order.
const std::vector<AppConfig::SocialChannel>& socialChannelAllCases();
QString socialChannelConfigKey(AppConfig::SocialChannel channel);
QUrl socialChannelDefaultURL(AppConfig::SocialChannel channel);
