#include "formatting/smart_formatting_diagnostics.h"

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/private_file.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <limits>
#include <mutex>

namespace {

constexpr auto kDebugLogDefaultsKey = "zoved.formatDebugLog";

// The process-wide "last" values, one lock for all three. A shared service,
// so each test starts from the initial values.
struct LastValues {
  std::mutex lock;
  QString backendDescription = QStringLiteral("Not run");
  FormattingRun::Outcome outcome{QStringLiteral("skipped"), QStringLiteral("none"), QStringLiteral("not_run")};
  std::optional<SmartFormattingChunkDebugReport> chunkDebugReport;
};

LastValues& lastValues() { return SharedInstances::get<LastValues>(); }

std::optional<QJsonObject> decodeJwtPiece(QByteArray piece) {
  piece.replace('-', '+').replace('_', '/');
  while (piece.size() % 4 != 0) piece.append('=');
  const auto decoded = QByteArray::fromBase64Encoding(piece, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

// A numeric claim's distance from now in whole seconds (truncated toward
// zero); a distance that does not fit 64 bits counts as absent.
std::optional<qint64> secondsFromNow(const QJsonObject& payload, const char* name, double now) {
  const QJsonValue value = payload.value(QLatin1String(name));
  if (!value.isDouble()) return std::nullopt;
  const double seconds = std::trunc(value.toDouble() - now);
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.2e18) return std::nullopt;
  return static_cast<qint64>(seconds);
}

}  // namespace

QString SmartFormattingDiagnostics::lastBackendDescription(const FormattingRun* currentRun) {
  if (currentRun && currentRun->backendDescription) return *currentRun->backendDescription;
  LastValues& values = lastValues();
  std::lock_guard guard(values.lock);
  return values.backendDescription;
}

void SmartFormattingDiagnostics::setLastBackendDescription(const QString& description, FormattingRun* currentRun) {
  {
    LastValues& values = lastValues();
    std::lock_guard guard(values.lock);
    values.backendDescription = description;
  }
  if (currentRun) currentRun->backendDescription = description;
}

SmartFormattingDiagnostics::FormattingOutcome SmartFormattingDiagnostics::lastOutcome(const FormattingRun* currentRun) {
  if (currentRun && currentRun->outcome) return *currentRun->outcome;
  LastValues& values = lastValues();
  std::lock_guard guard(values.lock);
  return values.outcome;
}

void SmartFormattingDiagnostics::setLastOutcome(const FormattingOutcome& outcome, FormattingRun* currentRun) {
  {
    LastValues& values = lastValues();
    std::lock_guard guard(values.lock);
    values.outcome = outcome;
  }
  if (currentRun) currentRun->outcome = outcome;
}

std::optional<SmartFormattingChunkDebugReport> SmartFormattingDiagnostics::lastChunkDebugReport(
    const FormattingRun* currentRun) {
  if (currentRun && currentRun->didSetChunkDebugReport) return currentRun->chunkDebugReport;
  LastValues& values = lastValues();
  std::lock_guard guard(values.lock);
  return values.chunkDebugReport;
}

void SmartFormattingDiagnostics::setLastChunkDebugReport(const std::optional<SmartFormattingChunkDebugReport>& report,
                                                         FormattingRun* currentRun) {
  {
    LastValues& values = lastValues();
    std::lock_guard guard(values.lock);
    values.chunkDebugReport = report;
  }
  if (currentRun) {
    currentRun->chunkDebugReport = report;
    currentRun->didSetChunkDebugReport = true;
  }
}

bool SmartFormattingDiagnostics::isDebugLogEnabled() {
  if (qEnvironmentVariableIsSet("ZOVED_FORMAT_DEBUG")) return true;
  return UserDefaults::standard().boolValue(QString::fromLatin1(kDebugLogDefaultsKey));
}

QString SmartFormattingDiagnostics::debugLogPath() { return QStringLiteral("/tmp/zoved_fmt.log"); }

void SmartFormattingDiagnostics::debugLog(const QString& line) {
  if (!isDebugLogEnabled()) return;
  const QByteArray bytes = (QStringLiteral("[ZOVED_FORMAT] ") + line + QLatin1Char('\n')).toUtf8();
  // /tmp is shared with every user: a link or a file planted there by
  // someone else must not receive our lines.
  appendToPrivateFile(debugLogPath(), bytes);
}

QString SmartFormattingDiagnostics::tokenAuthDiagnostic(const QString& token) {
  if (token.isEmpty()) return QStringLiteral("token=absent");
  const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
  if (pieces.size() != 3) return QStringLiteral("token=malformed parts=%1").arg(pieces.size());

  const std::optional<QJsonObject> header = decodeJwtPiece(pieces[0].toUtf8());
  const std::optional<QJsonObject> payload = decodeJwtPiece(pieces[1].toUtf8());
  QString alg = QStringLiteral("?");
  if (header && header->value(QLatin1String("alg")).isString()) alg = header->value(QLatin1String("alg")).toString();
  if (!payload) return QStringLiteral("token=undecodable alg=") + Log::field(alg);

  const double now = static_cast<double>(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0;
  QStringList items{QStringLiteral("token=present"), QStringLiteral("alg=") + Log::field(alg)};
  if (const auto remaining = secondsFromNow(*payload, "exp", now)) {
    items << (*remaining < 0 ? QStringLiteral("EXPIRED_by=%1s").arg(-*remaining)
                             : QStringLiteral("exp_in=%1s").arg(*remaining));
  } else {
    items << QStringLiteral("exp=none");
  }
  if (const auto sinceIssue = secondsFromNow(*payload, "iat", now)) items << QStringLiteral("age=%1s").arg(-*sinceIssue);
  if (payload->value(QLatin1String("sub")).isString()) items << QStringLiteral("sub=") + Log::field(payload->value(QLatin1String("sub")).toString());
  if (payload->value(QLatin1String("jti")).isString())
    items << QStringLiteral("jti=") + Log::field(payload->value(QLatin1String("jti")).toString().left(8));
  return items.join(QLatin1Char(' '));
}
