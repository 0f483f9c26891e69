// A finished continuous session: the router with the account's token, one
// truncation retry, and a guard against empty or runaway answers.
#include "formatting/smart_formatting_manager.h"

#include "formatting/smart_formatting_manager_internal.h"

#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "formatting/cloud_smart_formatter.h"
#include "formatting/smart_formatting_providers.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "text/smart_formatting_guard.h"

#include <QUrl>

using namespace SmartFormattingCall;

namespace {

const QString liveBackend = QStringLiteral("cerebras_live");
const QString liveLabel = QStringLiteral("Cloud LLM (Cerebras, live)");
const QString dash = QStringLiteral(" \u2013 ");

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

void SmartFormattingManager::logLiveOutcome(const QString& outcome, const QString& app, qsizetype inLen,
                                            qsizetype outLen, bool changed, qint64 latencyMs, bool retried,
                                            const QString& reason, const std::optional<QString>& sessionId) {
  const bool fallback = outcome.startsWith(QLatin1String("fallback_"));
  const QString shownReason = reason.isEmpty() ? QStringLiteral("-") : reason;
  const QString line = QStringLiteral(
                           "[ZOVED_FORMAT] session=%1 outcome=%2 app=%3 in_len=%4 out_len=%5 changed=%6 latency_ms=%7 "
                           "retried=%8 reason=%9")
                           .arg(sessionId.value_or(QStringLiteral("-")), outcome, Log::field(app), QString::number(inLen),
                                QString::number(outLen), flag(changed), QString::number(latencyMs), flag(retried),
                                Log::field(shownReason));
  if (fallback) {
    log().error(line);
  } else {
    log().debug(line);
  }
  const QString diagnostics =
      QStringLiteral("FORMAT outcome=%1 app=%2 in_len=%3 out_len=%4 changed=%5 latency_ms=%6 retried=%7 reason=%8")
          .arg(outcome, Log::field(app), QString::number(inLen), QString::number(outLen), flag(changed),
               QString::number(latencyMs), flag(retried), Log::field(shownReason));
  if (fallback) {
    DiagnosticsLog::event(diagnostics, DiagnosticsLog::Level::error);
  } else {
    DiagnosticsLog::session(diagnostics);
  }
}

QCoro::Task<QString> SmartFormattingManager::formatForLiveDictation(QString text, AppContext context,
                                                                    std::optional<QString> sessionId,
                                                                    std::shared_ptr<FormattingRun> run) {
  const std::chrono::milliseconds start = Clock::shared().monotonicNow();
  const auto latency = [start] { return qint64((Clock::shared().monotonicNow() - start).count()); };
  const Recorder recorder{run};
  const QString app = appName(context);
  const qsizetype n = characters(text);
  const QString provider = SmartFormattingProviders::bundledProxy().displayName;
  const auto preconditionFailed = [&](const QString& description, const QString& outcome) {
    recorder.describe(description);
    logLiveOutcome(outcome, app, n, n, false, latency(), false, QStringLiteral("-"), sessionId);
  };
  const auto preconditionEvent = [&](const QString& reason) {
    Telemetry::trackEvent(EventType::smartFormattingFallback,
                          {{"reason", reason}, {"backend", liveBackend}, {"app", app}, {"in_len", qint64(n)}});
  };

  if (!LiveDictationFormattingSettings::isAIEnabled()) {
    preconditionFailed(QStringLiteral("Live AI formatting disabled"), QStringLiteral("ai_disabled"));
    co_return co_await shared().formatIfEnabled(text, context, FormattingMode::live, run);
  }
  const QString token = accessToken();
  if (token.isEmpty()) {
    preconditionFailed(QStringLiteral("Live AI formatting: no login token, fell back to standard pipeline"),
                       QStringLiteral("fallback_no_token"));
    preconditionEvent(QStringLiteral("no_token"));
    co_return co_await shared().formatIfEnabled(text, context, FormattingMode::live, run);
  }
  const std::optional<QString> routerURL = SmartFormattingProviders::resolvedProxyBaseURL();
  if (!routerURL) {
    preconditionFailed(QStringLiteral("Live AI formatting: proxy disabled by remote config, fell back to standard pipeline"),
                       QStringLiteral("fallback_proxy_disabled"));
    preconditionEvent(QStringLiteral("proxy_disabled"));
    co_return co_await shared().formatIfEnabled(text, context, FormattingMode::live, run);
  }
  // The token goes only to an https router (or one on this machine).
  if (!SmartFormattingProviders::isAllowedRemoteURL(QUrl(*routerURL))) {
    preconditionFailed(QStringLiteral("Live AI formatting: router URL is not https, fell back to standard pipeline"),
                       QStringLiteral("fallback_router_url_insecure"));
    preconditionEvent(QStringLiteral("router_url_insecure"));
    co_return co_await shared().formatIfEnabled(text, context, FormattingMode::live, run);
  }

  const SmartFormattingPreVerdict verdict = SmartFormattingGuard::shared().shouldFormat(text, context);
  if (verdict.shouldSkip()) {
    recorder.describe(QStringLiteral("Live AI pre-filter: skipped") + dash + verdict.reason);
    recorder.outcome(QStringLiteral("skipped"), QStringLiteral("none"), QStringLiteral("pre_filter"));
    Telemetry::trackEvent(EventType::smartFormattingPreFilterResult,
                          {{"result", "skip"}, {"reason", verdict.reason}, {"backend", liveBackend}});
    debugLog(QStringLiteral("skip app=%1 inLen=%2 reason=%3").arg(Log::field(app), QString::number(n), verdict.reason));
    logLiveOutcome(QStringLiteral("fallback_guard_skip"), app, n, n, false, latency(), false, verdict.reason, sessionId);
    co_return text;
  }

  auto formatter = std::make_shared<CloudSmartFormatter>(token, SmartFormattingProviders::bundledProxy(),
                                                         FormattingMode::live);
  recorder.describe(liveLabel + dash + QStringLiteral("started"));
  const SmartFormattingResult<RetryResult> result = co_await formatWithTruncationRetry(formatter, text, context);

  if (!result) {
    const QString message = describeError(result.error());
    const qint64 ms = latency();
    log().error(QStringLiteral("[ZOVED_FORMAT] live: Cerebras call FAILED \u2014 %1").arg(message));
    log().error(QStringLiteral("[ZOVED_FORMAT] auth_diag session=%1 proxy=%2 %3")
                    .arg(sessionId.value_or(QStringLiteral("-")),
                         SmartFormattingProviders::bundledProxy().defaultBaseURL.value_or(QStringLiteral("?")),
                         tokenAuthDiagnostic(token)));
    const QString code = reasonCode(message, QStringLiteral("error"));
    Telemetry::trackEvent(EventType::smartFormattingFallback, {{"reason", "backend_error"},
                                                               {"backend", liveBackend},
                                                               {"error", message},
                                                               {"app", app},
                                                               {"in_len", qint64(n)},
                                                               {"latency_ms", ms}});
    debugLog(QStringLiteral("error app=%1 inLen=%2 latencyMs=%3").arg(Log::field(app), QString::number(n), QString::number(ms)));
    logLiveOutcome(QStringLiteral("fallback_error"), app, n, n, false, ms, false, code, sessionId);
    recorder.describe(liveLabel + dash + QStringLiteral("failed: ") + message);
    recorder.outcome(QStringLiteral("raw"), provider, code);
    co_return text;
  }

  const QString& answer = result->output;
  const bool retried = result->didRetry;
  const qsizetype m = characters(answer);
  const qint64 ms = latency();
  QString kind;
  if (answer.isEmpty()) {
    kind = QStringLiteral("empty");
  } else if (2 * n + 200 < m) {
    kind = QStringLiteral("too_long");
  }
  if (!kind.isEmpty()) {
    recorder.describe(liveLabel + dash + QStringLiteral("suspicious output (%1), fell back to original").arg(kind));
    recorder.outcome(QStringLiteral("raw"), provider, QStringLiteral("content_guard_") + kind);
    Telemetry::trackEvent(EventType::smartFormattingFallback, {{"reason", QStringLiteral("content_guard_") + kind},
                                                               {"backend", liveBackend},
                                                               {"app", app},
                                                               {"in_len", qint64(n)},
                                                               {"out_len", qint64(m)},
                                                               {"latency_ms", ms}});
    debugLog(QStringLiteral("fallback app=%1 inLen=%2 outLen=%3 reason=%4 retried=%5 latencyMs=%6")
                 .arg(Log::field(app), QString::number(n), QString::number(m), kind, flag(retried),
                      QString::number(ms)));
    logLiveOutcome(QStringLiteral("fallback_") + kind, app, n, m, false, ms, retried, QStringLiteral("-"), sessionId);
    co_return text;
  }

  recorder.describe(liveLabel + dash + QStringLiteral("success"));
  recorder.outcome(QStringLiteral("cloud"), provider, std::nullopt);
  debugLog(QStringLiteral("success app=%1 inLen=%2 outLen=%3 retried=%4 latencyMs=%5")
               .arg(Log::field(app), QString::number(n), QString::number(m), flag(retried), QString::number(ms)));
  logLiveOutcome(QStringLiteral("ai_success"), app, n, m, answer != text, ms, retried, QStringLiteral("-"), sessionId);
  co_return answer;
}
