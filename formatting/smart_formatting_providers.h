#pragma once

#include "core/smart_formatting_prompt_config.h"
#include "formatting/smart_formatting_types.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One language-model provider entry.
struct SmartFormattingProviderConfig {
  // `other`: entries without URL or model, never chosen for formatting.
  enum class Kind { openAICompatible, anthropic, gemini, other };

  QString id;
  QString displayName;
  Kind kind = Kind::other;
  // The full request URL for the compatible and Anthropic rows.
  std::optional<QString> defaultBaseURL;
  std::optional<QString> defaultModel;

  bool operator==(const SmartFormattingProviderConfig&) const = default;
};

// The provider table, the service's own router and the choice of entry for
// the user's settings.
class SmartFormattingProviders {
 public:
  SmartFormattingProviders() = delete;

  static inline const QString proxyURLSettingKey = QStringLiteral("router.llm_router_url");

  static QList<SmartFormattingProviderConfig> all();
  // The router; not a row of all(). Its URL is the configured router URL.
  static const SmartFormattingProviderConfig& bundledProxy();
  // The row with this id, or none.
  static std::optional<SmartFormattingProviderConfig> entry(const QString& id);

  // The router URL: the remote setting when present and not blank; none
  // when present but blank (the service switched the router off); the
  // configured URL when absent or not a text. Main thread.
  static std::optional<QString> resolvedProxyBaseURL();

  // The entry for the user's settings (may migrate a legacy provider): the
  // compatible row whose URL equals the trimmed stored base URL, else
  // "openai"; "anthropic" or "google" for those providers. Never the router.
  static SmartFormattingProviderConfig currentConfig();

  // Google's generateContent base: the model, ":generateContent?key=" and
  // the key follow.
  static QString geminiModelsBaseURL();

  // Tests point the providers' public hosts at the test service: every
  // default URL above (not the router's) then starts with `origin`
  // ("http://127.0.0.1:port") instead of its scheme, host and port.
  static void overrideProviderOriginForTesting(std::optional<QString> origin);

  // Where a token or key may be sent: absolute https with a host, or plain
  // http to a loopback address. Every request carrying one checks its URL
  // first and sends nothing when this is false.
  static bool isAllowedRemoteURL(const QUrl& url);
};

// The system prompt of a dictation mode: its own prompt trimmed when not
// blank, else `cloudSystemPrompt` as stored.
QString systemPrompt(const SmartFormattingPromptConfig& prompts, FormattingMode mode);

// Every model answer passes here: trimmed, or "empty output" when nothing
// is left.
SmartFormattingResult<QString> cleanedOrThrow(const QString& text);
