/*
 * Keeps the formatting preferences in the user defaults and the cloud API key in the secret
 * storage. Getters read the store afresh on each call, and setters of plain preferences write
 * first and then post the settings change, so an observer that reads back finds the new value. Two
 * getters also write: cloudProvider() and cloudAPIKey() move values of older versions to their
 * present form when they meet them. The one setting held in memory is the test override of the
 * local model switch.
 */
#include "formatting/smart_formatting_settings.h"

#include "account/keychain_manager.h"
#include "core/notification_names.h"
#include "core/stored_setting.h"
#include "formatting/smart_formatting_providers.h"
#include "platform/base/app_paths.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"
#include "text/deterministic_smart_formatting_settings.h"

#include <atomic>

namespace {

const QString& enabledKey = kSmartFormattingEnabledKey;
const QString liveAIEnabledKey = QStringLiteral("zoved.liveDictation.aiFormattingEnabled");
const QString backendKey = QStringLiteral("zoved.smartFormatting.backend");
const QString cloudProviderKey = QStringLiteral("zoved.smartFormatting.cloudProvider");
const QString cloudModelKey = QStringLiteral("zoved.smartFormatting.cloudModel");
const QString cloudBaseURLKey = QStringLiteral("zoved.smartFormatting.cloudBaseURL");
const QString geminiBaseURLKey = QStringLiteral("zoved.smartFormatting.geminiBaseURL");
// Where versions before the secret storage kept the key.
const QString legacyCloudAPIKeyKey = QStringLiteral("zoved.smartFormatting.cloudApiKey");
const QString apiKeyAccount = QStringLiteral("smart_formatting_api_key");
const QString legacyMistralProvider = QStringLiteral("mistral");

// -1: the build switch; 0 or 1: a test's override.
std::atomic<int> localSLMOverride{-1};

UserDefaults& defaults() { return UserDefaults::standard(); }

void postChange() { NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange); }

// None removes the entry, so the next read finds nothing stored; an empty string is a value and is
// written as such.
void writeOptional(const QString& key, const std::optional<QString>& value) {
  if (value) {
    StoredSetting::write(key, *value);
  } else {
    StoredSetting::remove(key);
  }
}

// Gives none for a missing entry and also for one of another type, without converting it. An empty
// string counts as stored.
std::optional<QString> storedText(const QString& key) {
  const QVariant value = defaults().object(key);
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

}  // namespace

const Log& smartFormattingLogger() {
  static const Log log(QStringLiteral("SmartFormattingSettings"));
  return log;
}

// These strings are what lies in the settings, so changing one makes choices already stored
// unreadable.
QString rawValue(SmartFormattingBackend backend) {
  return backend == SmartFormattingBackend::cloud ? QStringLiteral("cloud") : QStringLiteral("local");
}

// The match is exact and case-sensitive: "Cloud" gives none.
std::optional<SmartFormattingBackend> smartFormattingBackendFromRawValue(const QString& raw) {
  if (raw == QLatin1String("local")) return SmartFormattingBackend::local;
  if (raw == QLatin1String("cloud")) return SmartFormattingBackend::cloud;
  return std::nullopt;
}

// The switch has no default, so a compiler can warn about a new enumerator without a case; until
// it has one, it would be stored as "openAICompatible".
QString rawValue(SmartFormattingCloudProvider provider) {
  switch (provider) {
    case SmartFormattingCloudProvider::anthropicClaude:
      return QStringLiteral("anthropicClaude");
    case SmartFormattingCloudProvider::googleGemini:
      return QStringLiteral("googleGemini");
    case SmartFormattingCloudProvider::openAICompatible:
      break;
  }
  return QStringLiteral("openAICompatible");
}

// Inverts rawValue() by trying each provider. A new provider must be added to this list too, or
// its stored name decodes to none and cloudProvider() falls back to openAICompatible.
std::optional<SmartFormattingCloudProvider> smartFormattingCloudProviderFromRawValue(const QString& raw) {
  for (auto provider : {SmartFormattingCloudProvider::openAICompatible, SmartFormattingCloudProvider::anthropicClaude,
                        SmartFormattingCloudProvider::googleGemini}) {
    if (rawValue(provider) == raw) return provider;
  }
  return std::nullopt;
}

bool SmartFormattingSettings::isEnabled() { return defaults().boolValue(enabledKey); }

void SmartFormattingSettings::setEnabled(bool on) {
  // Must be read before the write: afterwards it would equal the new value, and the hand-over
  // below would never happen.
  const bool wasOn = isEnabled();
  StoredSetting::write(enabledKey, on);
  // Only a real switch-off hands the text to the on-device clean-up; writing
  // "off" over "off" must not undo a user's choice to turn that off too.
  if (wasOn && !on) DeterministicSmartFormattingSettings::setLocalCleanupEnabled(true);
  postChange();
}

// One of the two switches is enough for true, while the setter writes both. With only live
// dictation on this reads true, and setting it to false turns both off.
bool SmartFormattingSettings::smartFormattingForAllModes() {
  return isEnabled() || LiveDictationFormattingSettings::isAIEnabled();
}

// Each call posts its own change, so an observer may run when the first switch is already new and
// the second still old.
void SmartFormattingSettings::setSmartFormattingForAllModes(bool on) {
  setEnabled(on);
  LiveDictationFormattingSettings::setAIEnabled(on);
}

// Anything but exactly "cloud", including a missing entry, means local.
SmartFormattingBackend SmartFormattingSettings::backend() {
  return defaults().string(backendKey) == QLatin1String("cloud") ? SmartFormattingBackend::cloud
                                                                  : SmartFormattingBackend::local;
}

void SmartFormattingSettings::setBackend(SmartFormattingBackend backend) {
  StoredSetting::write(backendKey, rawValue(backend));
  postChange();
}

bool SmartFormattingSettings::isLocalSLMEnabled() {
  // Loaded once, so both tests below see the same value even if another thread changes the
  // override in between.
  const int override = localSLMOverride.load();
  return override < 0 ? localSLMBuildSwitch : override == 1;
}

void SmartFormattingSettings::overrideLocalSLMEnabledForTesting(std::optional<bool> enabled) {
  localSLMOverride.store(enabled ? (*enabled ? 1 : 0) : -1);
}

// With the local model disabled, a stored "local" is answered as cloud but stays in the settings,
// and it applies again once the model is enabled.
SmartFormattingBackend SmartFormattingSettings::effectiveBackend() {
  return isLocalSLMEnabled() ? backend() : SmartFormattingBackend::cloud;
}

// Looks in the secret storage first and turns to the old settings entry only if no key is there.
// An old key is returned even when moving it fails, and the next read tries the move again.
std::optional<QString> SmartFormattingSettings::cloudAPIKey() {
  KeychainManager& keychain = KeychainManager::shared();
  const QString service = AppPaths::bundleIdentifier();
  auto stored = keychain.get(service, apiKeyAccount);
  if (stored) {
    // A copy an interrupted move left behind has no business in the file.
    if (defaults().contains(legacyCloudAPIKeyKey)) defaults().remove(legacyCloudAPIKeyKey);
    return *stored;
  }
  // Any other error means that a key may exist but could not be read. Going on would risk
  // overwriting it with the old copy.
  if (stored.error().kind != KeychainManager::KeychainError::Kind::itemNotFound) return std::nullopt;
  const std::optional<QString> legacy = storedText(legacyCloudAPIKeyKey);
  if (!legacy) return std::nullopt;
  // The old copy goes only once the secret storage holds the key, so a
  // failed save loses nothing.
  if (keychain.save(*legacy, service, apiKeyAccount)) {
    defaults().remove(legacyCloudAPIKeyKey);
  } else {
    smartFormattingLogger().error(QStringLiteral("SmartFormattingSettings: moving the stored key failed; kept"));
  }
  return legacy;
}

void SmartFormattingSettings::setCloudAPIKey(const std::optional<QString>& key) {
  // Logs the length only; the key itself must not reach the log.
  smartFormattingLogger().debug(
      QStringLiteral("SmartFormattingSettings: setting cloudAPIKey length=%1").arg(key ? key->size() : 0));
  KeychainManager& keychain = KeychainManager::shared();
  const QString service = AppPaths::bundleIdentifier();
  // None deletes the stored key, whereas an empty string is saved like any other. If the storage
  // call fails, the old settings entry is left as it was.
  const bool done = key ? keychain.save(*key, service, apiKeyAccount).has_value()
                        : keychain.remove(service, apiKeyAccount).has_value();
  // A key left by an earlier version would otherwise come back on the next
  // read, or sit in the settings file next to the new one.
  if (done) defaults().remove(legacyCloudAPIKeyKey);
}

// An unknown name gives openAICompatible and leaves the store alone. A stored "mistral" is
// rewritten as an openAICompatible provider, with model "mistral-small" unless a model is already
// stored.
SmartFormattingCloudProvider SmartFormattingSettings::cloudProvider() {
  const std::optional<QString> stored = defaults().string(cloudProviderKey);
  if (!stored) return SmartFormattingCloudProvider::openAICompatible;
  if (auto provider = smartFormattingCloudProviderFromRawValue(*stored)) return *provider;
  if (*stored == legacyMistralProvider) {
    // Straight to the defaults: the migration is not a user's change.
    const std::optional<SmartFormattingProviderConfig> mistral = SmartFormattingProviders::entry(legacyMistralProvider);
    // A base URL the user has stored is kept; the default fills in only where there is none.
    if (!storedText(cloudBaseURLKey) && mistral && mistral->defaultBaseURL) {
      defaults().setString(cloudBaseURLKey, *mistral->defaultBaseURL);
    }
    if (!storedText(cloudModelKey)) defaults().setString(cloudModelKey, QStringLiteral("mistral-small"));
    // Written last: if the migration is cut short, the old name is still there and the next read
    // finishes the job, keeping what was already filled in.
    defaults().setString(cloudProviderKey, rawValue(SmartFormattingCloudProvider::openAICompatible));
  }
  return SmartFormattingCloudProvider::openAICompatible;
}

void SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider provider) {
  StoredSetting::write(cloudProviderKey, rawValue(provider));
  postChange();
}

// A stored "mistral" provider gets its default model only when cloudProvider() runs, so a read
// before that can still give none.
std::optional<QString> SmartFormattingSettings::cloudModel() { return defaults().string(cloudModelKey); }

void SmartFormattingSettings::setCloudModel(const std::optional<QString>& model) {
  writeOptional(cloudModelKey, model);
  postChange();
}

std::optional<QString> SmartFormattingSettings::cloudBaseURL() { return defaults().string(cloudBaseURLKey); }

void SmartFormattingSettings::setCloudBaseURL(const std::optional<QString>& url) {
  writeOptional(cloudBaseURLKey, url);
  postChange();
}

std::optional<QString> SmartFormattingSettings::geminiBaseURL() { return defaults().string(geminiBaseURLKey); }

bool LiveDictationFormattingSettings::isAIEnabled() { return defaults().boolValue(liveAIEnabledKey); }

// Touches only its own switch: unlike setEnabled(), turning this off does not turn on the local
// clean-up.
void LiveDictationFormattingSettings::setAIEnabled(bool on) {
  StoredSetting::write(liveAIEnabledKey, on);
  postChange();
}
