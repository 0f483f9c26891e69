#pragma once

#include "formatting/formatting_run.h"
#include "formatting/smart_formatting_types.h"
#include "platform/base/log.h"
#include "text/app_context.h"

#include <QString>

#include <memory>
#include <optional>


// What the manager's three source files share about one call.
namespace SmartFormattingCall {

const Log& log();
// User-perceived characters.
qsizetype characters(const QString& text);
// The receiving application's bundle identifier, or "unknown".
QString appName(const AppContext& context);
// The account's access token, trimmed; empty when signed out.
QString accessToken();
// The error as its case and reason, the way the live path and the chunked
// run report it. Reasons never carry a credential (the formatters build
// them from the status and a body excerpt).
QString describeError(const SmartFormattingError& error);

// The on-device backend (only while the build switch lets it be chosen):
// the model check and server start, which return at once, and the formatter,
// or "bundled model not available".
void prepareLocalBackend();
SmartFormattingResult<std::shared_ptr<SmartFormatterBackendProtocol>> makeLocalFormatter();

// Writes the "last" values and, when the caller gave one, its run.
struct Recorder {
  std::shared_ptr<FormattingRun> run;

  void describe(const QString& description) const;
  void outcome(const QString& engine, const QString& provider, std::optional<QString> reason) const;
  void chunkReport(std::optional<SmartFormattingChunkDebugReport> report) const;
  QString currentDescription() const;
};

}  // namespace SmartFormattingCall
