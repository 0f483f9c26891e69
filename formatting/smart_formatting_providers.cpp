/*
 * Holds the table of language-model providers and picks the entry, URL and system prompt that fit
 * the user's settings. Lookups go through all(), so an origin set for tests reaches entry() and
 * currentConfig() alike, while the router is built apart from the table and keeps its configured
 * URL. The override is shared by all threads behind a mutex. Two free functions choose a mode's
 * prompt and reject empty model answers.
 */
#include "formatting/smart_formatting_providers.h"

#include "core/app_config.h"
#include "platform/base/shared_instances.h"
#include "core/remote_config.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/net/http_client.h"

#include <mutex>

namespace {

using Kind = SmartFormattingProviderConfig::Kind;

SmartFormattingProviderConfig row(const char* id, const char* name, Kind kind, std::optional<QString> url,
                                  std::optional<QString> model) {
  return {QString::fromLatin1(id), QString::fromUtf8(name), kind, std::move(url), std::move(model)};
}

// Guards originOverride; readers take a copy under the lock and work on that.
std::mutex originMutex;
std::optional<QString> originOverride;

std::optional<QString> providerOrigin() {
  const std::lock_guard lock(originMutex);
  return originOverride;
}

// `url` with its scheme, host and port replaced by `origin`.
QString withOrigin(const QString& url, const QString& origin) {
  // Only the path is carried over; a query or fragment would be lost. The OpenAI row, for example,
  // becomes the origin followed by "/v1/chat/completions", so the origin must not end with a
  // slash.
  const QUrl parsed(url);
  return origin + parsed.path(QUrl::FullyEncoded);
}

}  // namespace

QList<SmartFormattingProviderConfig> SmartFormattingProviders::all() {
  static const QList<SmartFormattingProviderConfig> table{
      row("groq", "Groq", Kind::openAICompatible, QStringLiteral("https://api.groq.com/openai/v1/chat/completions"),
          QStringLiteral("llama-3.1-8b-instant")),
      row("cerebras", "Cerebras", Kind::openAICompatible, QStringLiteral("https://api.cerebras.ai/v1/chat/completions"),
          QStringLiteral("gpt-oss-120b")),
      row("openai", "OpenAI", Kind::openAICompatible, QStringLiteral("https://api.openai.com/v1/chat/completions"),
          QStringLiteral("gpt-4o-mini")),
      row("mistral", "Mistral", Kind::openAICompatible, QStringLiteral("https://api.mistral.ai/v1/chat/completions"),
          QStringLiteral("mistral-small")),
      row("openrouter", "OpenRouter", Kind::openAICompatible,
          QStringLiteral("https://openrouter.ai/api/v1/chat/completions"), QStringLiteral("gpt-4o-mini")),
      row("anthropic", "Anthropic Claude", Kind::anthropic, QStringLiteral("https://api.anthropic.com/v1/messages"),
          QStringLiteral("claude-3-haiku-20240307")),
      row("google", "Google Gemini", Kind::gemini, QStringLiteral("https://generativelanguage.googleapis.com/v1"),
          QStringLiteral("gemini-2.5-flash")),
      row("deepgram", "Deepgram", Kind::other, std::nullopt, std::nullopt),
      row("elevenlabs", "ElevenLabs", Kind::other, std::nullopt, std::nullopt),
  };
  const std::optional<QString> origin = providerOrigin();
  if (!origin) return table;
  // The shared table is left as it is and a copy is changed, so clearing the override brings the
  // public URLs back. Rows without a URL stay without one.
  QList<SmartFormattingProviderConfig> moved = table;
  for (SmartFormattingProviderConfig& config : moved) {
    if (config.defaultBaseURL) config.defaultBaseURL = withOrigin(*config.defaultBaseURL, *origin);
  }
  return moved;
}

// A separate text, not derived from the "google" row, so a new API version has to be entered in
// both places.
QString SmartFormattingProviders::geminiModelsBaseURL() {
  const QString base = QStringLiteral("https://generativelanguage.googleapis.com/v1/models/");
  const std::optional<QString> origin = providerOrigin();
  return origin ? withOrigin(base, *origin) : base;
}

void SmartFormattingProviders::overrideProviderOriginForTesting(std::optional<QString> origin) {
  const std::lock_guard lock(originMutex);
  originOverride = std::move(origin);
}

namespace {

// Built from the configuration at first use and kept with the shared
// services, so that it follows a new configuration after their reset.
struct BundledProxy {
  SmartFormattingProviderConfig config = row("cerebras-proxy", "Cerebras (proxy)", Kind::openAICompatible,
                                             AppConfig::llmRouterUrl(), QStringLiteral("gpt-oss-120b"));
};

}  // namespace

// The reference points into the shared instance, so do not keep it across a reset of the shared
// services.
const SmartFormattingProviderConfig& SmartFormattingProviders::bundledProxy() {
  return SharedInstances::get<BundledProxy>().config;
}

std::optional<SmartFormattingProviderConfig> SmartFormattingProviders::entry(const QString& id) {
  for (const SmartFormattingProviderConfig& config : all()) {
    if (config.id == id) return config;
  }
  return std::nullopt;
}

std::optional<QString> SmartFormattingProviders::resolvedProxyBaseURL() {
  const std::optional<QString> remote = RemoteConfig::shared().settingString(proxyURLSettingKey);
  // An absent setting and an empty one must stay apart: the first falls back to the configured
  // URL, the second gives none.
  if (!remote) return bundledProxy().defaultBaseURL;
  if (remote->isEmpty()) return std::nullopt;
  return remote;
}

// The entries named here are dereferenced unchecked, so the rows "anthropic", "google" and
// "openai" must stay in the table.
SmartFormattingProviderConfig SmartFormattingProviders::currentConfig() {
  const QString baseURL = SmartFormattingSettings::cloudBaseURL().value_or(QString()).trimmed();
  switch (SmartFormattingSettings::cloudProvider()) {
    case SmartFormattingCloudProvider::anthropicClaude:
      return *entry(QStringLiteral("anthropic"));
    case SmartFormattingCloudProvider::googleGemini:
      return *entry(QStringLiteral("google"));
    case SmartFormattingCloudProvider::openAICompatible:
      break;
  }
  if (!baseURL.isEmpty()) {
    for (const SmartFormattingProviderConfig& config : all()) {
      // The match is exact after trimming: the stored Groq URL gives the "groq" row, but the same
      // URL with a slash added falls through to "openai". Under a test origin the moved URLs are
      // the ones compared.
      if (config.kind == Kind::openAICompatible && config.defaultBaseURL == baseURL) return config;
    }
  }
  return *entry(QStringLiteral("openai"));
}

bool SmartFormattingProviders::isAllowedRemoteURL(const QUrl& url) {
  return !url.isRelative() && HttpClient::isSecureOrLoopback(url);
}

// A mode's own prompt of "  Fix commas. " gives "Fix commas.", while one of blanks only counts as
// not set and gives the general prompt untrimmed.
QString systemPrompt(const SmartFormattingPromptConfig& prompts, FormattingMode mode) {
  const std::optional<QString>* own = nullptr;
  switch (mode) {
    case FormattingMode::pushToTalk:
      own = &prompts.cloudSystemPromptPushToTalk;
      break;
    case FormattingMode::handsFree:
      own = &prompts.cloudSystemPromptHandsFree;
      break;
    case FormattingMode::live:
      own = &prompts.cloudSystemPromptLive;
      break;
  }
  // The pointer is null for a mode outside the three cases, and the optional behind it may be
  // empty, so both are tested.
  if (own && *own) {
    const QString trimmed = (*own)->trimmed();
    if (!trimmed.isEmpty()) return trimmed;
  }
  return prompts.cloudSystemPrompt;
}

// Nothing is thrown despite the name; the error comes back in the result. "\n Hello. \n" gives
// "Hello.", and white space inside the text is kept.
SmartFormattingResult<QString> cleanedOrThrow(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::unexpected(SmartFormattingError::unavailable(QStringLiteral("empty output")));
  return trimmed;
}
