/*
 * Checks the formatting settings, the provider table, the URL rules, the prompts and the handling
 * of the API key. Most tests write raw values into the user defaults, read them through the
 * settings functions and then look at the store again, since some reads also migrate old data.
 * Reading the provider can rewrite an old Mistral choice, and reading the key can move it from the
 * user defaults to the secret store. The order of reads within a test therefore matters.
 */
#include "formatting/smart_formatting_providers.h"
#include "formatting/smart_formatting_settings.h"

#include "account/keychain_manager.h"
#include "core/core_settings.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "platform/base/app_paths.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "text/deterministic_smart_formatting_settings.h"
#include "tests/support/in_memory_secret_store.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

UserDefaults& settingsDefaults() { return UserDefaults::standard(); }

// A fresh remote configuration that starts from these cached settings.
void useRemoteSettings(const QJsonObject& settings) {
  // The payload has to be stored before the new RemoteConfig is created, because the new object
  // starts from it.
  CoreSettings::shared().setRemoteConfigPayload(
      QJsonDocument(QJsonObject{{"settings", settings}}).toJson(QJsonDocument::Compact));
  SharedInstances::install(std::make_unique<RemoteConfig>());
}

// The keys are spelled out and not taken from the settings code, so renaming one there, which
// would orphan stored values, makes these tests fail.
const QString providerKey = QStringLiteral("zoved.smartFormatting.cloudProvider");
const QString modelKey = QStringLiteral("zoved.smartFormatting.cloudModel");
const QString baseURLKey = QStringLiteral("zoved.smartFormatting.cloudBaseURL");
const QString legacyKeyKey = QStringLiteral("zoved.smartFormatting.cloudApiKey");

// Works only for an id that is in the table and has a default URL; rows of kind "other" have none.
QString rowURL(const QString& id) { return *SmartFormattingProviders::entry(id)->defaultBaseURL; }

TEST(SmartFormattingSettings, NothingStoredReadsAsTheDefaults) {
  EXPECT_FALSE(SmartFormattingSettings::isEnabled());
  EXPECT_FALSE(LiveDictationFormattingSettings::isAIEnabled());
  EXPECT_FALSE(SmartFormattingSettings::smartFormattingForAllModes());
  EXPECT_EQ(SmartFormattingSettings::backend(), SmartFormattingBackend::local);
  // The stored choice reads as local, but with the build switch off the effective backend is still
  // cloud.
  EXPECT_EQ(SmartFormattingSettings::effectiveBackend(), SmartFormattingBackend::cloud);
  EXPECT_EQ(SmartFormattingSettings::cloudProvider(), SmartFormattingCloudProvider::openAICompatible);
  EXPECT_EQ(SmartFormattingSettings::cloudModel(), std::nullopt);
  EXPECT_EQ(SmartFormattingSettings::cloudBaseURL(), std::nullopt);
  // With no base URL stored, the compatible provider resolves to the "openai" row.
  EXPECT_EQ(SmartFormattingProviders::currentConfig().id, "openai");
  EXPECT_FALSE(settingsDefaults().contains(providerKey));  // reading wrote nothing
}

TEST(SmartFormattingSettings, StoredBackendCountsOnlyWhenExactlyCloudAndTheBuildSwitchDecidesTheEffectiveOne) {
  // The comparison neither trims nor ignores case, so " cloud" with its leading space counts as
  // local.
  for (const char* stored : {"Cloud", "CLOUD", " cloud", "remote"}) {
    settingsDefaults().setString("zoved.smartFormatting.backend", stored);
    EXPECT_EQ(SmartFormattingSettings::backend(), SmartFormattingBackend::local) << stored;
  }
  // An explicit choice of local does not overcome the build switch either.
  SmartFormattingSettings::setBackend(SmartFormattingBackend::local);
  EXPECT_EQ(SmartFormattingSettings::effectiveBackend(), SmartFormattingBackend::cloud);

  // With the switch forced on, the stored choice decides: local gives local, cloud gives cloud.
  SmartFormattingSettings::overrideLocalSLMEnabledForTesting(true);
  EXPECT_EQ(SmartFormattingSettings::effectiveBackend(), SmartFormattingBackend::local);
  SmartFormattingSettings::setBackend(SmartFormattingBackend::cloud);
  EXPECT_EQ(SmartFormattingSettings::effectiveBackend(), SmartFormattingBackend::cloud);
  // Passing no value ends the override and brings back the build's own setting, which is off.
  SmartFormattingSettings::overrideLocalSLMEnabledForTesting(std::nullopt);
  EXPECT_FALSE(SmartFormattingSettings::isLocalSLMEnabled());

  // The parsers return nothing for unknown text; falling back to a default is left to the getters
  // tested above.
  EXPECT_EQ(smartFormattingBackendFromRawValue("Cloud"), std::nullopt);
  EXPECT_EQ(smartFormattingCloudProviderFromRawValue("openai"), std::nullopt);
}

TEST(SmartFormattingSettings, TheAllModesSwitchSetsBothAndOnlyARealSwitchOffTurnsTheCleanUpOn) {
  LiveDictationFormattingSettings::setAIEnabled(true);
  // The combined getter is true as soon as one of the two switches is on.
  EXPECT_TRUE(SmartFormattingSettings::smartFormattingForAllModes());  // live alone counts

  // Prepares the case where Smart Formatting is already off. Setting it off again must not undo
  // the user's choice to have the clean-up off.
  DeterministicSmartFormattingSettings::setLocalCleanupEnabled(false);
  SmartFormattingSettings::setEnabled(false);  // off over off
  EXPECT_FALSE(DeterministicSmartFormattingSettings::localCleanupEnabled());

  SmartFormattingSettings::setSmartFormattingForAllModes(true);
  EXPECT_TRUE(SmartFormattingSettings::isEnabled());
  EXPECT_TRUE(LiveDictationFormattingSettings::isAIEnabled());

  // Created only now, so the posts of the earlier setters are not counted.
  PostCounter changes(NotificationName::appSettingsDidChange);
  SmartFormattingSettings::setSmartFormattingForAllModes(false);
  // Two switches go off and the clean-up comes on, yet the total is two posts.
  EXPECT_EQ(changes.count, 2);
  EXPECT_EQ(settingsDefaults().storedBool("zoved.smartFormatting.enabled"), false);
  EXPECT_EQ(settingsDefaults().storedBool("zoved.liveDictation.aiFormattingEnabled"), false);
  // This time Smart Formatting really went from on to off, so the clean-up takes over.
  EXPECT_TRUE(DeterministicSmartFormattingSettings::localCleanupEnabled());
}

TEST(SmartFormattingSettings, ChoiceSettersStoreTheRawValueOrRemoveItAndPostAChange) {
  PostCounter changes(NotificationName::appSettingsDidChange);
  SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::googleGemini);
  SmartFormattingSettings::setCloudModel(QStringLiteral("m-1"));
  SmartFormattingSettings::setCloudBaseURL(QStringLiteral("https://llm.example.com/v1/chat/completions"));
  // The stored text is the raw name of the choice and not its table id, which is "google".
  EXPECT_EQ(settingsDefaults().string(providerKey), "googleGemini");
  EXPECT_EQ(SmartFormattingSettings::cloudModel(), "m-1");
  // No value removes the key altogether, so a later read finds nothing stored and not an empty
  // text.
  SmartFormattingSettings::setCloudModel(std::nullopt);
  SmartFormattingSettings::setCloudBaseURL(std::nullopt);
  EXPECT_FALSE(settingsDefaults().contains(modelKey));
  EXPECT_FALSE(settingsDefaults().contains(baseURLKey));
  // Three settings and two removals make five posts; a removal counts as a change like any other.
  EXPECT_EQ(changes.count, 5);
}

// An old "mistral" choice becomes the compatible provider, and Mistral's URL and model are filled
// in only where the user had stored none.
TEST(SmartFormattingSettings, LegacyMistralMigratesOnceKeepingWhatTheUserStoredWithoutANotification) {
  struct Case {
    const char* name;
    // No value here means the key is absent from the store before the migration.
    std::optional<QString> storedURL;
    std::optional<QString> storedModel;
    QString expectedURL;
    QString expectedModel;
    QString expectedEntry;
  };
  const QString groq = rowURL("groq");
  // URL and model are judged separately. In the third row the user's Groq URL stays while the
  // missing model still becomes "mistral-small", and the entry follows the URL. A URL that matches
  // no row ends at "openai".
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, rowURL("mistral"), "mistral-small", "mistral"},
      {"user's model kept", std::nullopt, QStringLiteral("my-model"), rowURL("mistral"), "my-model", "mistral"},
      {"user's URL of a known row", groq, std::nullopt, groq, "mistral-small", "groq"},
      {"user's URL of no row", QStringLiteral("https://llm.example.com/v1"), std::nullopt,
       QStringLiteral("https://llm.example.com/v1"), "mistral-small", "openai"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one store, so what the previous row left must go first.
    for (const QString& key : {providerKey, modelKey, baseURLKey}) settingsDefaults().remove(key);
    settingsDefaults().setString(providerKey, "mistral");
    if (c.storedURL) settingsDefaults().setString(baseURLKey, *c.storedURL);
    if (c.storedModel) settingsDefaults().setString(modelKey, *c.storedModel);

    // Counts from after the preparation, so only a post caused by the read itself would show.
    PostCounter changes(NotificationName::appSettingsDidChange);
    // This read carries out the migration, so it has to come before the checks of the stored
    // values.
    EXPECT_EQ(SmartFormattingSettings::cloudProvider(), SmartFormattingCloudProvider::openAICompatible);
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(settingsDefaults().string(providerKey), "openAICompatible");
    EXPECT_EQ(SmartFormattingSettings::cloudBaseURL(), c.expectedURL);
    EXPECT_EQ(SmartFormattingSettings::cloudModel(), c.expectedModel);
    EXPECT_EQ(SmartFormattingProviders::currentConfig().id, c.expectedEntry);

    // A second read writes nothing more.
    settingsDefaults().remove(modelKey);
    // The provider is already "openAICompatible", so nothing is left to migrate. A repeated
    // migration would put "mistral-small" back under the key just removed.
    SmartFormattingSettings::cloudProvider();
    EXPECT_FALSE(settingsDefaults().contains(modelKey));
  }
}

TEST(SmartFormattingSettings, AnUnknownProviderReadsAsCompatibleAndStaysStored) {
  // "openai" is the id of a table row but not a raw provider name, so it counts as unknown.
  settingsDefaults().setString(providerKey, "openai");
  EXPECT_EQ(SmartFormattingSettings::cloudProvider(), SmartFormattingCloudProvider::openAICompatible);
  // Unlike "mistral", an unknown value is not rewritten and no URL is added for it.
  EXPECT_EQ(settingsDefaults().string(providerKey), "openai");
  EXPECT_FALSE(settingsDefaults().contains(baseURLKey));
}

TEST(SmartFormattingProviders, CurrentConfigMatchesTheTrimmedBaseURLAgainstCompatibleRowsOnly) {
  struct Case {
    const char* provider;
    std::optional<QString> baseURL;
    const char* expected;
  };
  const QString groq = rowURL("groq");
  // Surrounding white space is removed, but otherwise the match is exact: a trailing slash or
  // capital letters lead to the "openai" fallback. Anthropic's own URL does not select its row
  // under the compatible provider, and the Anthropic provider ignores a stored Groq URL.
  const Case cases[] = {
      {"openAICompatible", groq + "  \n", "groq"},
      {"openAICompatible", groq + "/", "openai"},
      {"openAICompatible", groq.toUpper(), "openai"},
      {"openAICompatible", rowURL("openrouter"), "openrouter"},
      {"openAICompatible", rowURL("anthropic"), "openai"},  // another kind
      {"openAICompatible", QStringLiteral("   "), "openai"},
      {"anthropicClaude", groq, "anthropic"},
      {"googleGemini", std::nullopt, "google"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.baseURL.value_or("<none>").toStdString());
    settingsDefaults().setString(providerKey, c.provider);
    if (c.baseURL) {
      settingsDefaults().setString(baseURLKey, *c.baseURL);
    } else {
      // Clears the URL of the row before, which would otherwise still be stored.
      settingsDefaults().remove(baseURLKey);
    }
    EXPECT_EQ(SmartFormattingProviders::currentConfig().id, c.expected);
  }
}

TEST(SmartFormattingProviders, TheTableAndTheRouterEntry) {
  const QList<SmartFormattingProviderConfig>& all = SmartFormattingProviders::all();
  QStringList ids;
  for (const SmartFormattingProviderConfig& row : all) {
    ids.append(row.id);
    if (row.kind == SmartFormattingProviderConfig::Kind::other) {
      // Rows of this kind carry neither a URL nor a model, so they must be left before the URL is
      // dereferenced below.
      EXPECT_FALSE(row.defaultBaseURL || row.defaultModel) << row.id.toStdString();
      continue;
    }
    const QUrl url(*row.defaultBaseURL);
    EXPECT_EQ(url.scheme(), "https") << row.id.toStdString();
    EXPECT_FALSE(url.host().isEmpty()) << row.id.toStdString();
  }
  // The order is part of the check. The extra parentheses keep the preprocessor from splitting the
  // list at its commas.
  EXPECT_EQ(ids, (QStringList{"groq", "cerebras", "openai", "mistral", "openrouter", "anthropic", "google", "deepgram",
                              "elevenlabs"}));
  // The stored URLs are full endpoints and not just hosts, so the path at the end matters.
  EXPECT_TRUE(rowURL("openrouter").endsWith("/api/v1/chat/completions"));
  EXPECT_TRUE(rowURL("anthropic").endsWith("/v1/messages"));

  const SmartFormattingProviderConfig& proxy = SmartFormattingProviders::bundledProxy();
  EXPECT_EQ(proxy.id, "cerebras-proxy");
  EXPECT_EQ(proxy.displayName, "Cerebras (proxy)");
  EXPECT_EQ(proxy.kind, SmartFormattingProviderConfig::Kind::openAICompatible);
  EXPECT_EQ(proxy.defaultModel, "gpt-oss-120b");
  // The proxy entry is reached only through bundledProxy() and must not turn up among the rows of
  // all().
  EXPECT_FALSE(ids.contains(proxy.id));
}

TEST(SmartFormattingProviders, RouterURLFromRemoteConfiguration) {
  // The expected value is read from the entry itself, so the test does not depend on a particular
  // address.
  const std::optional<QString> configured = SmartFormattingProviders::bundledProxy().defaultBaseURL;
  ASSERT_TRUE(configured && !configured->isEmpty());
  // With no remote setting in place, the entry's own URL is used.
  EXPECT_EQ(SmartFormattingProviders::resolvedProxyBaseURL(), configured);

  struct Case {
    QJsonValue setting;
    std::optional<QString> expected;
  };
  // A text that is present always decides: it is trimmed and used, and if nothing is left the
  // result is no URL at all, not the configured one. Only a value that is not text, such as 42,
  // falls back to the configured URL.
  const Case cases[] = {
      {QJsonValue(" https://router.example.com/v1/chat/completions \n"),
       QStringLiteral("https://router.example.com/v1/chat/completions")},
      {QJsonValue(""), std::nullopt},
      {QJsonValue("   "), std::nullopt},
      {QJsonValue(42), configured},  // not a text: absent
  };
  for (const Case& c : cases) {
    // A QJsonDocument holds an object or an array, so the single value is wrapped in an object to
    // be printed.
    SCOPED_TRACE(QJsonDocument(QJsonObject{{"v", c.setting}}).toJson().toStdString());
    useRemoteSettings({{"router.llm_router_url", c.setting}});
    EXPECT_EQ(SmartFormattingProviders::resolvedProxyBaseURL(), c.expected);
  }
}

TEST(SmartFormattingProviders, KeysGoOnlyToHttpsOrLoopbackHttp) {
  // Plain http is accepted only when the host itself is loopback. 127.0.0.1.example.com merely
  // begins like the address and is refused, so comparing prefixes would not do. A scheme in
  // capitals still counts as https, while a URL without a host or without a scheme is refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://llm.example.com/v1/chat/completions", true},
      {"HTTPS://llm.example.com/v1", true},
      {"http://127.0.0.1:8080/llm", true},
      {"http://[::1]:8080/llm", true},
      {"http://localhost/llm", true},
      {"http://llm.example.com/v1", false},
      {"http://127.0.0.1.example.com/v1", false},
      {"ftp://llm.example.com/v1", false},
      {"https:///no-host", false},
      {"/v1/chat/completions", false},
      {"llm.example.com/v1", false},
  };
  for (const auto& [text, allowed] : cases) {
    EXPECT_EQ(SmartFormattingProviders::isAllowedRemoteURL(QUrl(QString::fromLatin1(text))), allowed) << text;
  }
}

TEST(SmartFormattingPrompts, PerModePromptWhenNotBlankElseTheSharedOneAsStored) {
  // A prompt left unset and one of white space alone are both treated as blank and lead to the
  // shared prompt.
  SmartFormattingPromptConfig prompts;
  prompts.cloudSystemPrompt = QStringLiteral("  shared\n");
  prompts.cloudSystemPromptPushToTalk = QStringLiteral("\n  push  \n");
  prompts.cloudSystemPromptHandsFree = QStringLiteral(" \n\t ");
  // A prompt of its own is returned trimmed, whereas the shared one below keeps its spaces and
  // line break.
  EXPECT_EQ(systemPrompt(prompts, FormattingMode::pushToTalk), "push");
  EXPECT_EQ(systemPrompt(prompts, FormattingMode::handsFree), "  shared\n");
  EXPECT_EQ(systemPrompt(prompts, FormattingMode::live), "  shared\n");
  prompts.cloudSystemPromptLive = QStringLiteral("live");
  EXPECT_EQ(systemPrompt(prompts, FormattingMode::live), "live");
}

TEST(SmartFormattingPrompts, CleanedOrThrowTrimsOrFailsWithEmptyOutput) {
  EXPECT_EQ(cleanedOrThrow(QStringLiteral("  word \n")), "word");
  // A null string and one made only of white space must give the same error.
  for (const QString& blank : {QString(), QStringLiteral(" \n\t\r\n ")}) {
    const SmartFormattingResult<QString> result = cleanedOrThrow(blank);
    // Despite the function's name, failure comes back as an error value in the result. Checking
    // this first matters because error() may only be read when there is one.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().reason, "empty output");
  }
}

// The key in the real Secret Service of the test session.
class SmartFormattingKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
    // Starts without an item, so one left by an earlier run cannot pass for the result of the
    // test.
    KeychainManager::shared().remove(AppPaths::bundleIdentifier(), QStringLiteral("smart_formatting_api_key"));
  }
  void TearDown() override {
    KeychainManager::shared().remove(AppPaths::bundleIdentifier(), QStringLiteral("smart_formatting_api_key"));
  }

  // Reads the secret store directly, past the settings functions, so a test can tell where a key
  // is kept and not just that it can be read.
  static std::expected<QString, KeychainManager::KeychainError> item() {
    return KeychainManager::shared().get(AppPaths::bundleIdentifier(), QStringLiteral("smart_formatting_api_key"));
  }
};

TEST_F(SmartFormattingKeyTest, AKeyOfAnEarlierVersionMovesToTheSecretServiceOnFirstRead) {
  settingsDefaults().setString(legacyKeyKey, "sk-legacy-123");
  // The read returns the old value and moves it in the same call; the next two checks look at both
  // ends of that move.
  EXPECT_EQ(SmartFormattingSettings::cloudAPIKey(), "sk-legacy-123");
  EXPECT_EQ(item(), "sk-legacy-123");
  EXPECT_FALSE(settingsDefaults().contains(legacyKeyKey));
  // The file on disk is searched as well, because removing the key in memory would not prove that
  // the secret has left the file. If the file cannot be opened, there is no text to search.
  QFile file(settingsDefaults().filePath());
  if (file.open(QIODevice::ReadOnly)) {
    EXPECT_FALSE(file.readAll().contains("sk-legacy-123"));
  }
  // The old entry is gone, so this second read can only be answered by the stored item.
  EXPECT_EQ(SmartFormattingSettings::cloudAPIKey(), "sk-legacy-123");

  // A stored item wins over a leftover legacy value, which goes.
  settingsDefaults().setString(legacyKeyKey, "sk-stale");
  EXPECT_EQ(SmartFormattingSettings::cloudAPIKey(), "sk-legacy-123");
  EXPECT_FALSE(settingsDefaults().contains(legacyKeyKey));
}

TEST_F(SmartFormattingKeyTest, SettingLogsTheLengthOnlyAndNoneDeletesTheItemForGood) {
  // 51 characters give a length that is easy to recognise in the log line.
  const QString key(51, QLatin1Char('k'));
  LogCapture logs;
  SmartFormattingSettings::setCloudAPIKey(key);
  EXPECT_TRUE(logs.contains("SmartFormattingSettings: setting cloudAPIKey length=51"));
  // The log may contain the length but not the key itself.
  EXPECT_FALSE(logs.contains(key));
  EXPECT_EQ(SmartFormattingSettings::cloudAPIKey(), key);
  EXPECT_FALSE(settingsDefaults().contains(legacyKeyKey));

  // A legacy value left next to an item would come back after a delete.
  settingsDefaults().setString(legacyKeyKey, "sk-old");
  PostCounter changes(NotificationName::appSettingsDidChange);
  // Has to remove both the item and the old value next to it.
  SmartFormattingSettings::setCloudAPIKey(std::nullopt);
  // Removing the key posts no change, unlike removing the model or base URL.
  EXPECT_EQ(changes.count, 0);
  EXPECT_EQ(item().error().kind, KeychainManager::KeychainError::Kind::itemNotFound);
  // Had the old value survived, this read would move it back into the store and return "sk-old".
  EXPECT_EQ(SmartFormattingSettings::cloudAPIKey(), std::nullopt);
}

// The Secret Service cannot be made to refuse a save; the in-memory store can.
TEST(SmartFormattingKeyMove, AFailedSaveKeepsTheOldValueAndAFailedReadIsNoKey) {
  // Replaces the secret store for this test, so failures can be switched on and off.
  InMemorySecretStore& store = installInMemorySecretStore();
  settingsDefaults().setString(legacyKeyKey, "sk-legacy-123");
  store.refuseSaves(-1);
  // The caller still gets the key although the move could not be completed.
  EXPECT_EQ(SmartFormattingSettings::cloudAPIKey(), "sk-legacy-123");
  // The old entry may go only after a successful save; removing it earlier would lose the user's
  // only copy.
  EXPECT_EQ(settingsDefaults().string(legacyKeyKey), "sk-legacy-123");

  // Once saves work again, the next read completes the move without further action.
  store.refuseSaves(std::nullopt);
  EXPECT_EQ(SmartFormattingSettings::cloudAPIKey(), "sk-legacy-123");
  EXPECT_FALSE(settingsDefaults().contains(legacyKeyKey));

  // The item is stored by now and the old value is gone, so a refused lookup has nothing to fall
  // back on and reads as no key.
  store.refuseLookups(-1);
  EXPECT_EQ(SmartFormattingSettings::cloudAPIKey(), std::nullopt);
}

}  // namespace
