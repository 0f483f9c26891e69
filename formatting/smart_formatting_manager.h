#pragma once

#include "formatting/formatting_run.h"
#include "formatting/smart_formatting_chunking.h"
#include "formatting/smart_formatting_diagnostics.h"
#include "formatting/smart_formatting_types.h"
#include "text/app_context.h"

#include <qcoro/qcorotask.h>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The one place where a dictated transcript goes to a language model. It
// never fails towards its caller: on any doubt the text comes back as it was
// given, and the cause is left as the run's outcome (reason code), its
// backend description and the "smart_formatting_fallback" event.
//
// C++ has no task-local values: the caller passes its job's `FormattingRun`
// (or none), and every description and outcome of the call goes to it as
// well as to the process-wide "last" values.
class SmartFormattingManager : public SmartFormattingDiagnostics, public SmartFormattingChunking {
 public:
  // Largest chunk handed to the on-device model.
  static constexpr qsizetype maxWordsPerChunk = 199;

  static SmartFormattingManager& shared();

  // Push-to-talk and hands-free through the service's router with the
  // account's token; `live` through the user's own provider (the fallback of
  // continuous dictation).
  QCoro::Task<QString> formatIfEnabled(QString text, AppContext context, FormattingMode mode,
                                       std::shared_ptr<FormattingRun> run = nullptr);
  // A finished continuous session: the router with one truncation retry and
  // its own guard; falls back to `formatIfEnabled` in mode `live` when live
  // formatting is off, the account has no token or the router is off.
  QCoro::Task<QString> formatForLiveDictation(QString text, AppContext context, std::optional<QString> sessionId,
                                              std::shared_ptr<FormattingRun> run = nullptr);

  // One summary line of a live session, to the log and the diagnostics log.
  static void logLiveOutcome(const QString& outcome, const QString& app, qsizetype inLen, qsizetype outLen,
                             bool changed, qint64 latencyMs, bool retried, const QString& reason,
                             const std::optional<QString>& sessionId);

  // "HTTP_401" for a message naming "HTTP 401", else `otherwise`.
  static QString reasonCode(const QString& message, const QString& otherwise);

  struct ChunkedResult {
    QString merged;
    QList<SmartFormattingChunkDebugItem> items;
  };
  // The chunks one after another with one formatter: an answer that fails,
  // is empty, longer than twice its chunk or rejected by the post-filter
  // leaves the chunk's own text. The description names the chunk in
  // progress.
  static QCoro::Task<ChunkedResult> formatChunksInOrder(std::vector<QString> chunks,
                                                        std::shared_ptr<SmartFormatterBackendProtocol> formatter,
                                                        AppContext context, QString backendBaseLabel,
                                                        std::shared_ptr<FormattingRun> run);

 private:
  // The formatter of a `live` call, by the settings.
  static SmartFormattingResult<std::shared_ptr<SmartFormatterBackendProtocol>> currentBackend(FormattingMode mode);
  // A long on-device text, chunk by chunk; an error only when no formatter
  // can be had.
  static QCoro::Task<SmartFormattingResult<ChunkedResult>> formatLongLocalTextInChunks(
      QString text, AppContext context, QString backendBaseLabel, std::shared_ptr<FormattingRun> run);
};
