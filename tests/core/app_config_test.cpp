#include "core/app_config.h"

#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "tests/support/test_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

AppConfig::Dict dict(const QString& key, const QVariant& value) { return QVariantMap{{key, value}}; }

}  // namespace

TEST(AppConfig, ApiBaseURLIsUsedAsWrittenAndDerivedURLsDropOneSlash) {
  struct Case {
    QVariant value;
    QString base;
    QString activate;
  };
  const QString byDefault = AppConfig::DEFAULT_API_BASE_URL;
  const Case cases[] = {
      {QString("https://h"), "https://h", "https://h/zoved/activate"},
      {QString("https://h/"), "https://h/", "https://h/zoved/activate"},
      {QString("https://h//"), "https://h//", "https://h//zoved/activate"},
      {QString("http://127.0.0.1:9/"), "http://127.0.0.1:9/", "http://127.0.0.1:9/zoved/activate"},
      {QString("http://localhost:9"), "http://localhost:9", "http://localhost:9/zoved/activate"},
      {qint64(5), byDefault, byDefault + "/zoved/activate"},
      // Not https (plain http only on loopback): the token would travel in
      // clear or elsewhere, so the built-in value holds.
      {QString("http://h"), byDefault, byDefault + "/zoved/activate"},
      {QString("http://10.0.0.1/"), byDefault, byDefault + "/zoved/activate"},
      {QString("ftp://h/"), byDefault, byDefault + "/zoved/activate"},
      // No absolute URL at all: kept, and the calls fail where they are made.
      {QString(""), "", "/zoved/activate"},
      {QString("http://bad host"), "http://bad host", "http://bad host/zoved/activate"},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    const QString base = AppConfig::readAPIBaseURL(dict("API_BASE_URL", c.value));
    EXPECT_EQ(base, c.base) << c.value.toString().toStdString();
    EXPECT_EQ(AppConfig::derivedURL(base, "/zoved/activate"), c.activate) << c.value.toString().toStdString();
    const bool refused = c.value.typeId() == QMetaType::QString && base != c.value.toString();
    EXPECT_EQ(logs.contains("API_BASE_URL refused"), refused) << c.value.toString().toStdString();
  }
  EXPECT_EQ(AppConfig::readAPIBaseURL(std::nullopt), AppConfig::DEFAULT_API_BASE_URL);
}

TEST(AppConfig, DurationsAcceptOnlyIntegersWithinTheirRule) {
  struct Case {
    QVariant value;
    double maxDuration;
    double refresh;
  };
  const Case cases[] = {
      {qint64(600), 600, 600},   {qint64(0), 300, 0},          {qint64(-5), 300, -5},
      {QString("600"), 300, 3600}, {600.0, 600, 600},          {600.5, 300, 3600},
      {true, 300, 3600},         {QVariant(), 300, 3600},
  };
  for (const Case& c : cases) {
    auto max = c.value.isValid() ? dict("MAX_DICTATION_SESSION_DURATION_SECONDS", c.value) : AppConfig::Dict{};
    auto refresh = c.value.isValid() ? dict("SESSION_REFRESH_INTERVAL_SECONDS", c.value) : AppConfig::Dict{};
    EXPECT_EQ(AppConfig::readMaxDictationDuration(max), c.maxDuration) << c.value.toString().toStdString();
    EXPECT_EQ(AppConfig::readRefreshInterval(refresh), c.refresh) << c.value.toString().toStdString();
  }
}

TEST(AppConfig, TrimmedKeysFallBackWhenEmptyOrNotText) {
  const QString key = "TRANSCRIPTION_API_BASE_URL";
  EXPECT_EQ(AppConfig::readTrimmed(dict(key, QString(" \n http://t/ \t\n")), key, "d"), "http://t/");
  EXPECT_EQ(AppConfig::readTrimmed(dict(key, QString("   ")), key, "d"), "d");
  EXPECT_EQ(AppConfig::readTrimmed(dict(key, qint64(1)), key, "d"), "d");
  EXPECT_EQ(AppConfig::readTrimmed(std::nullopt, key, "d"), "d");

  const QUrl fallback("https://fallback.test/");
  EXPECT_EQ(AppConfig::readURL(dict("HELP_CENTER_URL", QString(" https://help.test/a ")), "HELP_CENTER_URL", fallback),
            QUrl("https://help.test/a"));
  EXPECT_EQ(AppConfig::readURL(dict("HELP_CENTER_URL", QString("not a url")), "HELP_CENTER_URL", fallback), fallback);

  // Addresses opened in the browser: only https replaces the built-in one.
  const struct {
    const char* configured;
    const char* opened;
  } links[] = {
      {"https://help.test/a", "https://help.test/a"},  {"http://help.test/a", "https://fallback.test/"},
      {"file:///etc/passwd", "https://fallback.test/"}, {"javascript:alert(1)", "https://fallback.test/"},
      {"https:///no-host", "https://fallback.test/"},   {"zoved://activate", "https://fallback.test/"},
  };
  for (const auto& link : links) {
    EXPECT_EQ(AppConfig::readLinkURL(dict("HELP_CENTER_URL", QString(link.configured)), "HELP_CENTER_URL", fallback),
              QUrl(link.opened))
        << link.configured;
  }
}

TEST(AppConfig, WithoutConfigPlistEveryAccessorGivesItsDefault) {
  TestEnvironment::removeConfigPlist();
  EXPECT_FALSE(AppConfig::loadConfig());
  EXPECT_EQ(AppConfig::apiBaseURL(), AppConfig::DEFAULT_API_BASE_URL);
  EXPECT_EQ(AppConfig::transcriptionAPIBaseURL(), AppConfig::defaultTranscriptionAPIBaseURL);
  EXPECT_EQ(AppConfig::llmRouterUrl(), AppConfig::defaultLLMRouterURL);
  EXPECT_EQ(AppConfig::sttRouterUrl(), AppConfig::defaultSTTRouterURL);
  EXPECT_EQ(AppConfig::crispWebsiteID(), AppConfig::defaultCrispWebsiteID);
  EXPECT_EQ(AppConfig::crispWebsiteID().size(), 36);
  EXPECT_EQ(AppConfig::helpCenterURL(), QUrl(AppConfig::defaultHelpCenterURL));
  EXPECT_EQ(AppConfig::maxDictationSessionDuration(), 300);
  EXPECT_EQ(AppConfig::sessionRefreshInterval(), 3600);
  for (auto channel : socialChannelAllCases()) {
    EXPECT_EQ(AppConfig::socialURL(channel), socialChannelDefaultURL(channel));
  }
}

TEST(AppConfig, ReadsTheBundlesConfigPlist) {
  TestEnvironment::writeConfigPlist({{"API_BASE_URL", "http://127.0.0.1:9/"},
                                     {"CRISP_WEBSITE_ID", " abc "},
                                     {"MAX_DICTATION_SESSION_DURATION_SECONDS", qint64(120)},
                                     {"SOCIAL_X_URL", ""},
                                     {"SOCIAL_DISCORD_URL", "https://discord.test/z"},
                                     {"SOCIAL_YOUTUBE_URL", "http://youtube.test/z"},
                                     {"SOCIAL_LINKEDIN_URL", "file:///etc/passwd"}});
  EXPECT_EQ(AppConfig::apiBaseURL(), "http://127.0.0.1:9/");
  EXPECT_EQ(AppConfig::activateURL(), "http://127.0.0.1:9/zoved/activate");
  EXPECT_EQ(AppConfig::supportURL(), "http://127.0.0.1:9/zoved/support");
  EXPECT_EQ(AppConfig::supportChatFrameURL(), "http://127.0.0.1:9/zoved/support/chat-frame");
  EXPECT_EQ(AppConfig::crispWebsiteID(), "abc");
  EXPECT_EQ(AppConfig::maxDictationSessionDuration(), 120);
  EXPECT_EQ(AppConfig::socialURL(AppConfig::SocialChannel::x), socialChannelDefaultURL(AppConfig::SocialChannel::x));
  EXPECT_EQ(AppConfig::socialURL(AppConfig::SocialChannel::discord), QUrl("https://discord.test/z"));
  // Only https leaves the built-in address behind.
  EXPECT_EQ(AppConfig::socialURL(AppConfig::SocialChannel::youtube),
            socialChannelDefaultURL(AppConfig::SocialChannel::youtube));
  EXPECT_EQ(AppConfig::socialURL(AppConfig::SocialChannel::linkedin),
            socialChannelDefaultURL(AppConfig::SocialChannel::linkedin));

  // The base URL is kept once read; the limits are read again every time.
  TestEnvironment::writeConfigPlist({{"API_BASE_URL", "http://other/"},
                                     {"MAX_DICTATION_SESSION_DURATION_SECONDS", qint64(60)}});
  EXPECT_EQ(AppConfig::apiBaseURL(), "http://127.0.0.1:9/");
  EXPECT_EQ(AppConfig::maxDictationSessionDuration(), 60);
}

TEST(AppConfig, UnreadableConfigPlistGivesDefaults) {
  TestEnvironment::writeConfigPlist({});
  QFile file(TestEnvironment::resourcesDir() + "/Config.plist");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("<plist><array><string>x</string></array></plist>");
  file.close();
  EXPECT_FALSE(AppConfig::loadConfig());
  EXPECT_EQ(AppConfig::maxDictationSessionDuration(), 300);
}

TEST(AppConfig, SocialChannelsAndTheirKeys) {
  QStringList raw;
  for (auto channel : socialChannelAllCases()) raw << socialChannelRawValue(channel);
  EXPECT_EQ(raw, QStringList({"discord", "x", "youtube", "linkedin"}));
  EXPECT_EQ(socialChannelConfigKey(AppConfig::SocialChannel::youtube), "SOCIAL_YOUTUBE_URL");
  EXPECT_EQ(socialChannelFromRawValue("linkedin"), AppConfig::SocialChannel::linkedin);
  EXPECT_FALSE(socialChannelFromRawValue("LinkedIn"));
}

TEST(AppConfig, LogSubsystemFallsBackWithoutABundleIdentifier) {
  EXPECT_EQ(logSubsystem(), "com.zoved.radodar");
  QTemporaryDir empty;
  SharedInstances::install(std::make_unique<Bundle>(empty.path()));
  EXPECT_EQ(logSubsystem(), "com.zoved.radodar");
}
