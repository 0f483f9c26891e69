#include "formatting/smart_formatting_manager.h"

#include "formatting/smart_formatting_manager_internal.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "formatting/cloud_smart_formatter.h"
#include "formatting/smart_formatting_providers.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/base/shared_instances.h"
#include "text/icu_regex.h"
#include "text/smart_formatting_guard.h"
#include "text/text_segmentation.h"
#include "text/word_count_pre_filter.h"

#include <QUrl>

namespace SmartFormattingCall {

// One category with the settings.
const Log& log() { return smartFormattingLogger(); }

qsizetype characters(const QString& text) { return TextSegmentation::characterCount(text); }

QString appName(const AppContext& context) {
  return context.bundleID && !context.bundleID->isEmpty() ? *context.bundleID : QStringLiteral("unknown");
}

// Through the account session's telemetry face, which answers with the
// session's current token (and lets a benchmark stand in for the session).
QString accessToken() { return Telemetry::currentAccessToken().value_or(QString()).trimmed(); }

QString describeError(const SmartFormattingError& error) {
  return QStringLiteral("unavailable(reason: \"%1\")").arg(error.loggable());
}

void Recorder::describe(const QString& description) const {
  SmartFormattingManager::setLastBackendDescription(description, run.get());
}

void Recorder::outcome(const QString& engine, const QString& provider, std::optional<QString> reason) const {
  SmartFormattingManager::setLastOutcome(SmartFormattingManager::FormattingOutcome{engine, provider, std::move(reason)},
                                         run.get());
}

void Recorder::chunkReport(std::optional<SmartFormattingChunkDebugReport> report) const {
  SmartFormattingManager::setLastChunkDebugReport(std::move(report), run.get());
}

QString Recorder::currentDescription() const { return SmartFormattingManager::lastBackendDescription(run.get()); }

}  // namespace SmartFormattingCall

using namespace SmartFormattingCall;

namespace {

const QString describeDash = QStringLiteral(" \u2013 ");

// From this length a live text for the on-device model goes in chunks.
constexpr qsizetype chunkedRunMinimumWords = 200;

// What a call is fixed to before anything else happens.
struct Backend {
  QString tag;
  QString baseLabel;
  QString engine;
  QString provider;
  bool local = false;
};

Backend backendFor(FormattingMode mode) {
  if (mode != FormattingMode::live) {
    return {QStringLiteral("cerebras"), QStringLiteral("Cloud LLM (Cerebras)"), QStringLiteral("cloud"),
            SmartFormattingProviders::bundledProxy().displayName, false};
  }
  if (SmartFormattingSettings::effectiveBackend() == SmartFormattingBackend::local) {
    return {QStringLiteral("local"), QStringLiteral("Local SLM (on-device)"), QStringLiteral("local"),
            QStringLiteral("on-device (Qwen)"), true};
  }
  const QString name = SmartFormattingProviders::currentConfig().displayName;
  return {QStringLiteral("cloud"), QStringLiteral("Cloud LLM (%1)").arg(name), QStringLiteral("cloud"), name, false};
}

void track(EventType event, QVariantMap properties) { Telemetry::trackEvent(event, std::move(properties)); }

// Writes the description and outcome, sends the fallback event and gives
// the text back unchanged.
QString fallBack(const Recorder& recorder, const Backend& backend, const QString& suffix, const QString& reason,
                 QVariantMap event, const QString& text) {
  recorder.describe(backend.baseLabel + describeDash + suffix);
  recorder.outcome(QStringLiteral("raw"), backend.provider, reason);
  event.insert(QStringLiteral("backend"), backend.tag);
  track(EventType::smartFormattingFallback, std::move(event));
  return text;
}

}  // namespace

SmartFormattingManager& SmartFormattingManager::shared() { return SharedInstances::get<SmartFormattingManager>(); }

QString SmartFormattingManager::reasonCode(const QString& message, const QString& otherwise) {
  static const IcuRegex status(QStringLiteral(R"(HTTP \d+)"), false);
  const std::vector<IcuRegex::Match> found = status.matches(message);
  if (found.empty()) return otherwise;
  return message.mid(found.front().start, found.front().end - found.front().start).replace(QLatin1Char(' '), QLatin1Char('_'));
}

QCoro::Task<QString> SmartFormattingManager::formatIfEnabled(QString text, AppContext context, FormattingMode mode,
                                                             std::shared_ptr<FormattingRun> run) {
  const Recorder recorder{run};
  const Backend backend = backendFor(mode);
  recorder.chunkReport(std::nullopt);

  if (!SmartFormattingSettings::isEnabled()) {
    recorder.describe(QStringLiteral("Smart Formatting disabled"));
    recorder.outcome(QStringLiteral("skipped"), QStringLiteral("none"), QStringLiteral("disabled"));
    track(EventType::smartFormattingFallback, {{"reason", "disabled"}, {"backend", backend.tag}});
    co_return text;
  }

  const bool chunked = backend.local && WordCountPreFilter::wordCount(text) >= chunkedRunMinimumWords;
  if (!chunked) {
    const SmartFormattingPreVerdict verdict = SmartFormattingGuard::shared().shouldFormat(text, context);
    if (verdict.shouldSkip()) {
      recorder.describe(QStringLiteral("Pre-filter: skipped") + describeDash + verdict.reason);
      recorder.outcome(QStringLiteral("skipped"), QStringLiteral("none"), QStringLiteral("pre_filter"));
      track(EventType::smartFormattingPreFilterResult,
            {{"result", "skip"}, {"reason", verdict.reason}, {"backend", backend.tag}});
      track(EventType::smartFormattingFallback, {{"reason", "pre_filter_skip"}, {"backend", backend.tag}});
      co_return text;
    }
  }
  track(EventType::smartFormattingPreFilterResult, {{"result", "proceed"}, {"backend", backend.tag}});

  if (chunked) {
    const SmartFormattingResult<ChunkedResult> result =
        co_await formatLongLocalTextInChunks(text, context, backend.baseLabel, run);
    if (!result) {
      const QString message = describeError(result.error());
      co_return fallBack(recorder, backend, QStringLiteral("chunked formatting failed: ") + message,
                         QStringLiteral("chunked_backend_error"),
                         {{"reason", "chunked_backend_error"}, {"error", message}}, text);
    }
    recorder.describe(backend.baseLabel + describeDash + QStringLiteral("success (chunked)"));
    recorder.outcome(backend.engine, backend.provider, std::nullopt);
    SmartFormattingChunkDebugReport report;
    report.sourceText = text;
    report.mergedText = result->merged;
    report.sourceWordCount = static_cast<int>(WordCountPreFilter::wordCount(text));
    report.mergedWordCount = static_cast<int>(WordCountPreFilter::wordCount(result->merged));
    report.maxWordsPerChunk = static_cast<int>(maxWordsPerChunk);
    report.chunks = result->items;
    report.backendDescription = recorder.currentDescription();
    report.timestamp = QDateTime::currentDateTimeUtc();
    recorder.chunkReport(std::move(report));
    co_return result->merged;
  }

  std::shared_ptr<SmartFormatterBackendProtocol> formatter;
  if (mode != FormattingMode::live) {
    const QVariantMap where{{"app", appName(context)}, {"in_len", qint64(characters(text))}};
    const std::optional<QString> routerURL = SmartFormattingProviders::resolvedProxyBaseURL();
    if (!routerURL) {
      QVariantMap event = where;
      event.insert(QStringLiteral("reason"), QStringLiteral("proxy_disabled"));
      co_return fallBack(recorder, backend, QStringLiteral("proxy disabled by remote config, inserted raw transcript"),
                         QStringLiteral("proxy_disabled"), event, text);
    }
    // The token goes only to an https router (or one on this machine).
    if (!SmartFormattingProviders::isAllowedRemoteURL(QUrl(*routerURL))) {
      QVariantMap event = where;
      event.insert(QStringLiteral("reason"), QStringLiteral("router_url_insecure"));
      co_return fallBack(recorder, backend, QStringLiteral("router URL is not https, inserted raw transcript"),
                         QStringLiteral("router_url_insecure"), event, text);
    }
    const QString token = accessToken();
    if (token.isEmpty()) {
      QVariantMap event = where;
      event.insert(QStringLiteral("reason"), QStringLiteral("no_token"));
      co_return fallBack(recorder, backend, QStringLiteral("no login token, inserted raw transcript"),
                         QStringLiteral("no_token"), event, text);
    }
    formatter = std::make_shared<CloudSmartFormatter>(token, SmartFormattingProviders::bundledProxy(), mode);
  } else {
    if (backend.local) prepareLocalBackend();
    SmartFormattingResult<std::shared_ptr<SmartFormatterBackendProtocol>> made = currentBackend(mode);
    if (!made) {
      const QString message = made.error().loggable();
      log().error(QStringLiteral("SmartFormattingManager: backend failed (%1), returning original text").arg(message));
      co_return fallBack(recorder, backend, QStringLiteral("failed: ") + message,
                         reasonCode(message, QStringLiteral("backend_error")),
                         {{"reason", "backend_error"}, {"error", message}}, text);
    }
    formatter = std::move(*made);
  }

  recorder.describe(backend.baseLabel + describeDash + QStringLiteral("started"));
  const SmartFormattingResult<QString> answer = co_await formatter->format(text, context);
  if (!answer) {
    const QString message = answer.error().loggable();
    log().error(QStringLiteral("SmartFormattingManager: backend failed (%1), returning original text").arg(message));
    co_return fallBack(recorder, backend, QStringLiteral("failed: ") + message,
                       reasonCode(message, QStringLiteral("backend_error")),
                       {{"reason", "backend_error"}, {"error", message}}, text);
  }

  const QString out = answer->trimmed();
  if (out.isEmpty()) {
    co_return fallBack(recorder, backend, QStringLiteral("empty output, fell back to original"),
                       QStringLiteral("empty_output"), {{"reason", "empty_output"}}, text);
  }
  const qsizetype originalLength = characters(text.trimmed());
  const qsizetype formattedLength = characters(out);
  if (2 * originalLength < formattedLength) {
    co_return fallBack(recorder, backend, QStringLiteral("too long output (>2×), fell back to Whisper"),
                       QStringLiteral("too_long"),
                       {{"reason", "too_long"},
                        {"original_length", qint64(originalLength)},
                        {"formatted_length", qint64(formattedLength)}},
                       text);
  }
  const SmartFormattingPostVerdict verdict = SmartFormattingGuard::shared().validateOutput(text, out);
  if (verdict.shouldReject()) {
    track(EventType::smartFormattingPostFilterResult,
          {{"result", "reject"}, {"reason", verdict.reason}, {"backend", backend.tag}});
    co_return fallBack(recorder, backend, QStringLiteral("post-filter rejected: ") + verdict.reason,
                       QStringLiteral("post_filter_reject"), {{"reason", "post_filter_reject"}}, text);
  }
  track(EventType::smartFormattingPostFilterResult, {{"result", "accept"}, {"backend", backend.tag}});
  recorder.describe(backend.baseLabel + describeDash + QStringLiteral("success"));
  recorder.outcome(backend.engine, backend.provider, std::nullopt);
  co_return out;
}

SmartFormattingResult<std::shared_ptr<SmartFormatterBackendProtocol>> SmartFormattingManager::currentBackend(
    FormattingMode mode) {
  if (SmartFormattingSettings::effectiveBackend() == SmartFormattingBackend::local) {
    return makeLocalFormatter();
  }
  const QString key = SmartFormattingSettings::cloudAPIKey().value_or(QString()).trimmed();
  if (!key.isEmpty()) return std::make_shared<CloudSmartFormatter>(key, std::nullopt, mode);
  const QString token = accessToken();
  if (SmartFormattingProviders::currentConfig().id == QLatin1String("cerebras") && !token.isEmpty()) {
    return std::make_shared<CloudSmartFormatter>(token, SmartFormattingProviders::bundledProxy(), mode);
  }
  return std::unexpected(SmartFormattingError::unavailable(QStringLiteral("no API key")));
}
