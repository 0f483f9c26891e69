#pragma once

#include "core/smart_formatting_prompt_config.h"
#include "formatting/smart_formatting_providers.h"
#include "formatting/smart_formatting_types.h"
#include "text/app_context.h"

#include <QString>

#include <optional>

class HttpClient;

// Rewrites one transcript with a remote language model in one of three wire
// forms: OpenAI-compatible chat completions (the service's router, or the
// user's own compatible provider), Anthropic messages or Gemini
// generateContent. A plain value, made for each call; it keeps nothing
// between calls and never retries. Main thread (HttpClient and the remote
// configuration live there).
//
// Every failure is a SmartFormattingError; a refused reply's reason holds the
// status and a body excerpt, which no log line shows (only its size). The key
// never appears in a reason or a log line, and no request goes to a URL the
// key may not go to. Answers are read up to HttpClient's default cap.
class CloudSmartFormatter : public SmartFormatterBackendProtocol {
 public:
  // `apiKey`: the user's provider key, or the account's access token for
  // the router. `fixedProvider`: always the compatible form for this entry
  // (the router), whatever the user's provider settings say.
  CloudSmartFormatter(QString apiKey, std::optional<SmartFormattingProviderConfig> fixedProvider,
                      FormattingMode mode);

  const QString& apiKey() const { return apiKey_; }
  const std::optional<SmartFormattingProviderConfig>& fixedProvider() const { return fixedProvider_; }
  FormattingMode mode() const { return mode_; }

  // Reads the prompts, the router URL and the time-out once, then sends the
  // fixed provider's compatible request, else the one of the user's provider.
  QCoro::Task<SmartFormattingResult<QString>> format(QString text, AppContext context) override;

  // The request paths, each with its own copy of the formatter. `timeout`
  // in seconds; `proxyBase` is the router URL (none: switched off).
  static QCoro::Task<SmartFormattingResult<QString>> formatViaOpenAICompatible(
      CloudSmartFormatter formatter, QString text, AppContext context, SmartFormattingPromptConfig prompts,
      std::optional<QString> proxyBase, double timeout);
  static QCoro::Task<SmartFormattingResult<QString>> formatViaAnthropic(CloudSmartFormatter formatter, QString text,
                                                                        AppContext context,
                                                                        SmartFormattingPromptConfig prompts,
                                                                        double timeout);
  static QCoro::Task<SmartFormattingResult<QString>> formatViaGemini(CloudSmartFormatter formatter, QString text,
                                                                     AppContext context,
                                                                     SmartFormattingPromptConfig prompts,
                                                                     double timeout);

  // The one HTTP session of every cloud formatting request.
  static HttpClient& sharedSession();

  // The transcript as the user message carries it.
  static QString wrappedTranscript(const QString& text);

  // `message` with every occurrence of `secret` (as written and
  // percent-encoded) and every URL query removed: for reasons and log lines.
  static QString redacted(QString message, const QString& secret);

 private:
  QString apiKey_;
  std::optional<SmartFormattingProviderConfig> fixedProvider_;
  FormattingMode mode_;
};
