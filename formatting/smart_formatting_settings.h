#pragma once

#include <QString>

#include <optional>

class Log;

// The user-defaults key of the smart-formatting switch; absent means off.
inline const QString kSmartFormattingEnabledKey = QStringLiteral("zoved.smartFormatting.enabled");

// Which model rewrites the text: on this device or in the cloud. The raw
// values are the stored ones.
enum class SmartFormattingBackend { local, cloud };
QString rawValue(SmartFormattingBackend backend);
// Exact and case-sensitive; anything else is none.
std::optional<SmartFormattingBackend> smartFormattingBackendFromRawValue(const QString& raw);

// The wire form of a request made with the user's own key.
enum class SmartFormattingCloudProvider { openAICompatible, anthropicClaude, googleGemini };
QString rawValue(SmartFormattingCloudProvider provider);
std::optional<SmartFormattingCloudProvider> smartFormattingCloudProviderFromRawValue(const QString& raw);

// The user's language-model formatting choices. Nothing is cached: every
// read goes to the user defaults (or the secret storage for the key), so a
// change in the Settings tab applies to the next formatting call. Any
// thread may read; setters post appSettingsDidChange on the caller's
// thread, except the key's.
class SmartFormattingSettings {
 public:
  SmartFormattingSettings() = delete;

  // Push-to-talk and hands-free formatting; false when unset. Switching it
  // from on to off turns the on-device clean-up on, so some formatting stays.
  static bool isEnabled();
  static void setEnabled(bool on);

  // Either switch on; the setter sets both (two notifications).
  static bool smartFormattingForAllModes();
  static void setSmartFormattingForAllModes(bool on);

  // The stored choice: cloud only when stored exactly as "cloud".
  static SmartFormattingBackend backend();
  static void setBackend(SmartFormattingBackend backend);

  // The build switch of the on-device backend: off in this build, so no
  // model is downloaded, no local server runs and every call goes to the
  // cloud. Tests of the on-device parts turn it on with the override.
  static constexpr bool localSLMBuildSwitch = false;
  static bool isLocalSLMEnabled();
  static void overrideLocalSLMEnabledForTesting(std::optional<bool> enabled);
  // The stored backend while the switch is on, else always cloud.
  static SmartFormattingBackend effectiveBackend();

  // The user's provider key, in the secret storage; none when absent or
  // unreadable. A key an earlier version left in the user defaults moves to
  // the secret storage on first read (the old value is removed only once
  // the secret storage holds it). Returned as stored; readers trim it.
  static std::optional<QString> cloudAPIKey();
  // None deletes it. Posts nothing; only the length is logged.
  static void setCloudAPIKey(const std::optional<QString>& key);

  // openAICompatible when unset or unknown. The legacy "mistral" becomes the
  // compatible provider with Mistral's endpoint and model on first read,
  // keeping a URL or model the user stored, without a notification.
  static SmartFormattingCloudProvider cloudProvider();
  static void setCloudProvider(SmartFormattingCloudProvider provider);

  // As stored; none removes the value.
  static std::optional<QString> cloudModel();
  static void setCloudModel(const std::optional<QString>& model);
  // The full request URL of an OpenAI-compatible endpoint, as stored.
  static std::optional<QString> cloudBaseURL();
  static void setCloudBaseURL(const std::optional<QString>& url);

  // The whole Gemini request URL when set (no screen writes it).
  static std::optional<QString> geminiBaseURL();
};

// Finished continuous-dictation sessions.
class LiveDictationFormattingSettings {
 public:
  LiveDictationFormattingSettings() = delete;

  // False when unset.
  static bool isAIEnabled();
  static void setAIEnabled(bool on);
};

// The log of the formatting settings and formatters.
const Log& smartFormattingLogger();
